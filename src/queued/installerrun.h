// CInstallerRun: the component installer this program has running, recorded
// in the program's own work folder (0700) so that a later process finds it.
// A service killed during an install leaves its installer's children
// running; before the next install starts, settleEarlier() waits for such a
// group until the time limit it was started with, then ends it, and logs
// which. Used by CInstall around every run it starts and by the queue walk
// before its first item.
#pragma once

#include <QString>
#include <QtGlobal>

class CInstallerRun {
public:
    enum class Settled {
        Nothing,   // no earlier installer recorded, or it had ended
        Ended,     // it ended while this process waited
        Stopped,   // it ran past its time limit and was ended here
        Interrupted  // a stop arrived first: it still runs, start nothing
    };

    // Records the started installer's process group and the time limit it runs under.
    static void record(long pid, qint64 timeoutMs);
    // The installer ended while this process watched it.
    static void forget();
    static Settled settleEarlier();
    // The recorded installer's group still has members, whoever started it.
    static bool runs();

    static QString recordPath();
    // Pids whose process group is pgid (read from /proc).
    static QList<long> groupMembers(long pgid);
};
