// The installed stop query and the pause that honours it. Used by the
// channel layer's reply waits, the access layer's retry pauses and the task
// queue's record retries; installed by the application (src/app/programhooks).
#include "common/src/stopquery.h"

#include <QThread>
#include <QElapsedTimer>
#include <atomic>

namespace {

std::atomic<CStopQuery*> g_query{nullptr};
constexpr qint64 kSliceMs = 100;
thread_local int t_retriesThroughStop = 0;

}  // namespace

CStopQuery* CStopQuery::current()
{
    return g_query.load();
}

CStopQuery* CStopQuery::install(CStopQuery* query)
{
    return g_query.exchange(query);
}

bool CStopQuery::requested()
{
    const CStopQuery* query = g_query.load();
    return query && query->stopRequested();
}

bool CStopQuery::pause(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (t_retriesThroughStop == 0 && requested())
            return false;
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(static_cast<unsigned long>(qMin(left, kSliceMs)));
    }
}

CStopQuery::RetriesThroughStop::RetriesThroughStop()
{
    ++t_retriesThroughStop;
}

CStopQuery::RetriesThroughStop::~RetriesThroughStop()
{
    --t_retriesThroughStop;
}
