// Shared by the component-install tests: a sandbox whose commands are the
// host-tool stand-ins, a staging folder, a private work folder, a captured log
// and audit sink, and component fixtures made at test time (nested zips, an
// offline bundle, a ".vmexe" installer that is the compiled fakevmexe).
#pragma once

#include "common/src/global.h"
#include "common/src/healthlogsink.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"
#include "tests/support/zip_writer.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace installtest {

using ZipEntry = ziptest::ZipItem;

// One fakevmexe run as it recorded it.
struct InstallerRun {
    QString name;
    QString cwd;
    QStringList args;
    int code = 0;
};

struct AuditEvent {
    QString message;
    int code;
    QString component;
    bool isInstall;
    int mode;
    int logTo;
};

class AuditSink : public CHealthLogSink {
public:
    void open() override {}
    bool isReady() const override { return true; }
    bool writeLogger(const QString&, int) override { return true; }
    bool write(const QString& message, int code, const QString& component, bool isInstall, int mode,
               int logTo) override
    {
        events.append(AuditEvent{message, code, component, isInstall, mode, logTo});
        return true;
    }
    QList<AuditEvent> events;
};

class InstallTest : public oxutest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static bool makeZip(const QString& path, const std::vector<ZipEntry>& entries);
    static QByteArray zipBytes(const std::vector<ZipEntry>& entries);
    // An offline bundle as the esxcli stand-in knows one (it holds "metadata.zip").
    static QByteArray bundleBytes();
    static QByteArray installerBytes();
    // Writes staging/<name>: the entries wrapped in (depth - 1) further zips
    // named "inner<n>.zip", so the entries lie depth archives deep.
    void makeComponent(const QString& name, const std::vector<ZipEntry>& entries, int depth = 1);

    QString sim(const QString& file) const { return sandbox->path(QStringLiteral("hosttools/") + file); }
    void writeFile(const QString& path, const QByteArray& content) const;
    static QByteArray readFile(const QString& path);
    // The esxcli stand-in's calls whose arguments start with the words.
    QStringList esxcliCalls(const QString& prefix) const;
    QList<InstallerRun> installerRuns() const;
    // Every entry below staging (relative paths).
    QStringList stagingContent() const;

    QString staging;
    QString work;
    std::unique_ptr<oxutest::LogCapture> log;
    AuditSink audit;

private:
    CHealthLogSink* m_previousSink = nullptr;
    QDir m_savedWorkFolder;
};

}  // namespace installtest
