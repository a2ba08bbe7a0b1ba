// The two builds of the update engine (standard and debranded) and what each
// selects: program and service names, required files, report names and
// folders, the root variable. Used by every engine unit and the adapter.
#pragma once

#include "common/src/retcode.h"

#include <QString>
#include <QStringList>

struct EngineBuild {
    bool debranded = false;

    explicit EngineBuild(bool isDebranded) : debranded(isDebranded) {}

    // File names inside the staging directory's "x64" folder.
    QString programFile() const;
    QString serviceFile() const;
    // The files compareZQPUXFiles requires, in the order they are checked.
    QStringList requiredFiles() const;
    // What a version query that cannot run the engine gives.
    RetCode versionFailureCode() const;
    // Combined-report name pattern (wildcard, any case).
    QString combinedReportPattern() const;
    // Install-details report: folder (host setting) and file name.
    QString installDetailsFolder() const;
    QString installDetailsFileName() const;

    // True when a build file in engineDir carries a build number above 799.
    static bool isPUXDebranded(const QString& engineDir);
};

// The engine folder of a staging directory.
QString engineFolder(const QString& stagingDir);
