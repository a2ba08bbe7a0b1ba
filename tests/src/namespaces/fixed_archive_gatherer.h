// A log gatherer of the tests' own: leaves a fixed archive in the staging
// folder, as the engine's script would, and counts its calls, so a test of
// the gathered-log upload sees whether anything was gathered into the folder.
#pragma once

#include "src/namespaces/loggatherer.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace oxutest {

class FixedArchive : public CLogGatherer {
public:
    QByteArray bytes = QByteArray(20000, 'g');
    int calls = 0;
    bool gatherEngineLogs(const QString& stagingDir, const QString& prefix, QString& archivePath) override
    {
        ++calls;
        archivePath = stagingDir + "/" + prefix + "_logs.tar.gz";
        QFile f(archivePath);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
};

}  // namespace oxutest
