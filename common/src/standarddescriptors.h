// What a program start inherits that it must not keep: main() calls these first.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a start
// with <&- >&- 2>&-), as daemons do: otherwise the next file the program
// opens (a log, a lock, a record) would take that number and become its
// console, and a prompt would read from it.
void openMissingStandardDescriptors();

// Puts SIGCHLD back to its default disposition. An ignored one survives exec:
// a parent that left it so would have every child reaped by the kernel at
// once, and no run could learn how its program ended.
void restoreDefaultChildSignal();
