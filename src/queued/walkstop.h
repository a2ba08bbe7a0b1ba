// The service's stop as the queue walk sees it. The service loop installs its
// stop test here when it installs its SIGUSR1 handler; the walk asks at every
// point where it may end early (between items, in its sleeps and polls). A
// process that installs nothing (an on-demand command) is never stopped.
#pragma once

namespace walkstop {

using Test = bool (*)();

void install(Test test);
// True once a stop has arrived.
bool requested();

}  // namespace walkstop
