/*
 * Keeps the installed sink in one atomic pointer, so lookup and replacement need no lock; nothing
 * here deletes a sink.
 */
#include "common/src/healthlogsink.h"

#include <atomic>

namespace {

std::atomic<CHealthLogSink*> s_installed{nullptr};

}  // namespace

CHealthLogSink* CHealthLogSink::current()
{
    return s_installed.load();
}

CHealthLogSink* CHealthLogSink::install(CHealthLogSink* sink)
{
    return s_installed.exchange(sink);
}
