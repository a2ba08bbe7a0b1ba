// The standard descriptors at program start: main() calls this first.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a start
// with <&- >&- 2>&-), as daemons do: otherwise the next file the program
// opens (a log, a lock, a record) would take that number and become its
// console, and a prompt would read from it.
void openMissingStandardDescriptors();
