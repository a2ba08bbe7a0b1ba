// The program's own answers to what lower layers need of the layers above
// them (the deploy's settings backup, restore and report; the engine's log
// gathering for the offline log copy; the service's stop for their waits). zqtoolsMain installs them before any
// command runs; the unit tests' main does the same.
#pragma once

// Installs them for the rest of the process.
void installProgramHooks();
