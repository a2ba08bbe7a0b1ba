// Whether the process has been asked to stop (the service's SIGUSR1), for the
// waits of the layers below the application: a retry pause or a wait for a
// reply that would sit out the stop ends early instead. The application
// installs the query that reads its stop flag; with none installed no stop is
// ever seen. Asked from any thread, also right after a signal interrupted a
// wait, so a query must be cheap and take no lock.
#pragma once

#include <QtGlobal>

class CStopQuery {
public:
    virtual ~CStopQuery() = default;
    virtual bool stopRequested() const = 0;

    // The installed query, or null.
    static CStopQuery* current();
    // Installs a query (null takes it away) and gives the previous one.
    static CStopQuery* install(CStopQuery* query);
    // Whether a stop was asked for; false without a query.
    static bool requested();
    // Sleeps ms, in short slices so a stop asked for meanwhile is seen; false
    // when a stop cut it short (or was asked for before it began).
    static bool pause(qint64 ms);

    // While one lives on this thread, pause() sits out its time despite a
    // stop: a write that records work already done keeps its usual, bounded
    // retries. Waits that could last (a lock, a reply) still end at a stop.
    class RetriesThroughStop {
    public:
        RetriesThroughStop();
        ~RetriesThroughStop();
        RetriesThroughStop(const RetriesThroughStop&) = delete;
        RetriesThroughStop& operator=(const RetriesThroughStop&) = delete;
    };
};
