// Zip extraction: whatever the archive holds, nothing is written outside the
// destination folder.
#include "common/src/global.h"
#include "tests/fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdio>
#include <cstdlib>

namespace {

// Lists one level of a folder. Hidden and System are needed for dot files, broken links and
// special files, which a plain listing would leave out.
QSet<QString> entriesOf(const QString& folder)
{
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return QSet<QString>(names.begin(), names.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = oxufuzz::emptyFolder(QStringLiteral("zip"));
    const QString archive = work + QStringLiteral("/in.zip");
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(oxufuzz::bytes(data, size));
    file.close();
    // The destination sits one level below the listed folder, so an archive entry named "../x"
    // would land beside in.zip and show up in the listing.
    const QString dest = work + QStringLiteral("/out");
    (void)CGlobal::unzipComponent(archive, dest);
    const QSet<QString> after = entriesOf(work);
    for (const QString& name : after) {
        // These two names are the archive written above and the destination; anything else came
        // from the extraction.
        if (name != QLatin1String("in.zip") && name != QLatin1String("out")) {
            std::fprintf(stderr, "extraction wrote outside its destination: %s\n", qPrintable(name));
            std::abort();
        }
    }
    return 0;
}
