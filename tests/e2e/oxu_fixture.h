// Whole-binary runs: a sandbox with an install tree (<root>/opt/oxu/bin/oxu,
// schemas/ and doc/ beside it), the host-tool stand-ins of an Mk10 server,
// kelsim playing the management processor, and helpers that run the real
// oxu as a user would and read kelsim's request log. Every process started
// here is ended before the test ends.
#pragma once

#include "tests/zqsrv/kelsim_fixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace oxutest {

constexpr const char* kKelUser = "admin";
constexpr const char* kKelPassword = "s3cret-pass";
// The console's task settings (the configure command's tasks).
inline const QByteArray kConsoleTasks = "/redfish/v1/systems/1/zqserversettings/tasksettings/";

struct OxuRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

class OxuTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts kelsim; the profile's members replace the defaults.
    void startKelsim(const QJsonObject& extra = QJsonObject());
    // kelsim whose virtual floppy the host mounts at floppyFolder as soon as
    // it is inserted; mountTable (root and proc only) is the host's mount list.
    void startKelsimWithFloppy(const QString& mountTable, const QString& floppyFolder);
    // Runs the installed oxu to its end, with `input` on its stdin; a run
    // still going after limitMs is killed (finished false).
    OxuRun run(const QStringList& arguments, const QByteArray& input = QByteArray(), int limitMs = 60000);
    // Stores the test user's credentials through the set command.
    void storeCredentials();
    // Starts "oxu /svc" in the background; stopService() ends it.
    void startService();
    // SIGUSR1, then waits (bounded) for the end; the exit status.
    int stopService();
    QProcess* service() { return m_service.get(); }
    // Every log file oxu wrote in the sandbox's work folder, joined.
    QString logText() const;

    // "METHOD path" of each Redfish request kelsim served.
    QStringList requests();
    QJsonObject resource(const QByteArray& path) { return kelsim->request("GET", path); }
    int put(const QByteArray& path, const QJsonObject& doc);
    // GET, the members replaced or added, PUT back.
    void merge(const QByteArray& path, const QJsonObject& members);
    // The console's task settings hold one BIOS configure task, Pending.
    void seedPendingBiosTask();
    // The program's request state on the processor.
    QString state();
    // The installed root namespace, its staging folder in the sandbox, with
    // some members replaced (the staging folder too, if `over` names it).
    void seedRoot(const QJsonObject& over);
    // Waits (bounded) until the service's log holds the text after `from`;
    // the text's place, or -1 (also when the service has ended).
    int logged(const QString& text, int from = 0);
    // A file of the sandbox with its folders made.
    static void write(const QString& path, const QByteArray& content);
    // A file's content, empty when it can't be read.
    static QByteArray read(const QString& path);
    // The first of the floppy tools (mtools) that is not installed, or empty.
    static QString missingFloppyTool();
    // A 1.44 MB FAT image holding files at its top; what failed, or empty.
    static QString makeFloppyImage(const QString& image, const QStringList& files);

    QString installRoot;
    QString binary;
    std::unique_ptr<Kelsim> kelsim;

private:
    std::unique_ptr<QProcess> m_service;
};

}  // namespace oxutest
