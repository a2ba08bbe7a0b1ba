// The installed stop test; see walkstop.h. Read by the queue walk, installed
// by the service loop.
#include "src/queued/walkstop.h"

#include <atomic>

namespace {

std::atomic<walkstop::Test> g_test{nullptr};

}  // namespace

namespace walkstop {

void install(Test test)
{
    g_test.store(test);
}

bool requested()
{
    const Test test = g_test.load();
    return test && test();
}

}  // namespace walkstop
