// The reader of the offline install set: whatever the floppy holds, reading
// it ends, and every entry taken has its wait turned into milliseconds
// without overflow.
#include "src/queued/highsecurityofflinedeploycommandexecutor.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QList<InstallSetEntry> entries;
    CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(text, entries);
    for (const InstallSetEntry& e : entries) {
        const qint64 ms = CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(e.waitTimeSeconds);
        if (ms < 0 || (e.waitTimeSeconds > 0 && ms != static_cast<qint64>(e.waitTimeSeconds) * 1000)) {
            std::fprintf(stderr, "wait %d gave %lld ms\n", e.waitTimeSeconds, static_cast<long long>(ms));
            std::abort();
        }
    }
    return 0;
}
