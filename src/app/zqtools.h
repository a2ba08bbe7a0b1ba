// The program's entry: chooses the service or the on-demand role from the
// first argument, runs the start-up checks, builds the application object and
// hands over; the result is the process's exit status. src/main.cpp calls it.
#pragma once

int zqtoolsMain(int argc, char** argv);

// MORAINE read as a decimal integer equals 1.
bool offlineEnvironmentFromEnvironment();
