// The activate command against kelsim and the esxcli stand-in: admission by
// request state and boot time, the reboot action and the user's answer, the
// reboot's exact arguments, and the states written when the host refuses.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "intent/hintent.h"
#include "src/app/staleengineruns.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/update/rebootcommandexecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace oxutest;

namespace {

const char* kBootFormat = "yyyyMMddhhmmss";

class ActivateTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
        savedWork = CGlobal::g_engineTmpDir;
        const QString work = sandbox->path(QStringLiteral("var/tmp/oxu"));
        QDir().mkpath(work);
        CGlobal::g_engineTmpDir = QDir(work);
        staging = sandbox->path(QStringLiteral("staging"));
        ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
        QDir().mkpath(sim());
        // The channel driver counts as installed.
        writeSim("esxcli.vibs", "kel\n");
        boot = QDateTime::currentDateTime().addSecs(-3600);
        setBootTime(boot);
        seedRoot({{"StagingDirectory", staging}, {"OperationRequestor", "ZQSkyloom"},
                  {"LastBootUptime", boot.toString(kBootFormat)}});
        seedSettings({{"RequestStatus", "InstalledPendingReboot"}});
        ASSERT_EQ(200, put(paths::inventory, QJsonObject{{"HasFailedDependencies", false},
                                                         {"FailedDependencyComponents", QJsonArray()}}));
    }
    void TearDown() override
    {
        CGlobal::g_engineTmpDir = savedWork;
        NamespacesTest::TearDown();
    }
    QString sim() const { return sandbox->path(QStringLiteral("hosttools")); }
    void writeSim(const QString& name, const QByteArray& content)
    {
        QFile f(sim() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
    }
    QByteArray readSim(const QString& name)
    {
        QFile f(sim() + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The host's boot time as the uptime query reports it.
    void setBootTime(const QDateTime& t) { writeSim("boottime", QByteArray::number(t.toSecsSinceEpoch())); }
    // The reboot's arguments after "system shutdown reboot", as recorded.
    QStringList rebootArguments()
    {
        QByteArray raw = readSim("reboot.argv");
        if (raw.isEmpty())
            return QStringList();
        raw.chop(1);
        QStringList out;
        for (const QByteArray& a : raw.split('\0'))
            out << QString::fromUtf8(a);
        return out;
    }
    // The MessageID values written to "Settings", in order.
    QStringList messageIds(int from)
    {
        QStringList out;
        for (const QJsonObject& b : bodies("PATCH", paths::settings, from))
            if (b.contains("MessageID"))
                out << b.value("MessageID").toString();
        return out;
    }
    // Runs an executor with the given standard input; returns what it printed.
    QString runWith(CRebootCommandExecutor& e, const QByteArray& input, int& result)
    {
        const QString in = sandbox->path(QStringLiteral("stdin.txt"));
        QFile f(in);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(input);
        f.close();
        std::fflush(stdin);
        const int saved = ::dup(0);
        const int fd = ::open(QFile::encodeName(in).constData(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
        std::clearerr(stdin);
        ::testing::internal::CaptureStdout();
        try {
            result = e.execute();
        } catch (const std::exception& ex) {
            ADD_FAILURE() << "execute() threw " << ex.what() << qPrintable(logs->text().right(2500));
        }
        const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        ::dup2(saved, 0);
        ::close(saved);
        std::clearerr(stdin);
        return printed;
    }
    int run(bool askConfirmation = false, bool kestrel = false, const QByteArray& input = QByteArray(),
            QString* printed = nullptr, bool autoMode = false)
    {
        ::unlink(QFile::encodeName(sim() + QStringLiteral("/reboot.argv")).constData());
        CRebootCommandExecutor e(autoMode, false, make(), askConfirmation, kestrel);
        int result = -1;
        const QString out = runWith(e, input, result);
        if (printed)
            *printed = out;
        return result;
    }
    QString state() { return settingsDoc().value("RequestStatus").toString(); }

    QDateTime boot;
    QString staging;
    QDir savedWork;
};

}  // namespace

TEST_F(ActivateTest, AdmissionNeedsThePendingRebootStateAndTheSameBoot)
{
    const QString refusedState = QStringLiteral("Current deploy status is %1. Activation cannot be performed.\n");
    const QString rebooted = QStringLiteral("Reboot detected. Use -verify command to move the state to activated\n");
    struct Case {
        const char* state;
        const char* requestor;
        bool kestrel;
        int bootShift;       // seconds the host's boot time lies after LastBootUptime
        const char* saved;   // LastBootUptime, nullptr for the saved boot time
        bool bootKnown;
        bool allowed;
        QString printed;
    } cases[] = {
        {"InstalledPendingReboot", "ZQSkyloom", false, 0, nullptr, true, true, ""},
        {"installedpendingreboot", "ZQSkyloom", false, 3, nullptr, true, true, ""},
        {"InstalledPendingReboot", "ZQSkyloom", false, -60, nullptr, true, true, ""},
        {"InstalledPendingReboot", "ZQSkyloom", false, 10, nullptr, true, false, rebooted},
        {"InstalledPendingReboot", "ZQSkyloom", false, 1800, nullptr, true, false, rebooted},
        // Unknown times are never compared.
        {"InstalledPendingReboot", "ZQSkyloom", false, 1800, "", true, true, ""},
        {"InstalledPendingReboot", "ZQSkyloom", false, 1800, "not a time", true, true, ""},
        {"InstalledPendingReboot", "ZQSkyloom", false, 0, nullptr, false, true, ""},
        {"Activating", "ZQSkyloom", false, 0, nullptr, true, false, refusedState.arg("Activating")},
        {"Staged", "ZQSkyloom", false, 0, nullptr, true, false, refusedState.arg("Staged")},
        {"Idle", "OS Administrator", false, 0, nullptr, true, false, refusedState.arg("Idle")},
        // A refused state is shown as written.
        {"activating", "ZQSkyloom", false, 0, nullptr, true, false, refusedState.arg("activating")},
        // The managed mode's own request needs no state.
        {"Idle", "os administrator", true, 1800, nullptr, true, true, ""},
        {"Idle", "ZQSkyloom", true, 0, nullptr, true, false, refusedState.arg("Idle")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.requestor + " shift " + std::to_string(c.bootShift));
        seedSettings({{"RequestStatus", c.state}});
        seedRoot({{"StagingDirectory", staging}, {"OperationRequestor", c.requestor},
                  {"LastBootUptime", c.saved ? QString::fromLatin1(c.saved) : boot.toString(kBootFormat)}});
        if (c.bootKnown)
            setBootTime(boot.addSecs(c.bootShift));
        else
            writeSim("boottime", "unknown");
        CRebootCommandExecutor e(false, false, make(), false, c.kestrel);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.allowed, e.isCommandAllowed());
        EXPECT_EQ(c.printed, QString::fromStdString(::testing::internal::GetCapturedStdout()));
    }
}

TEST_F(ActivateTest, TheRebootGoesToTheHostWithTenSecondsAndTheReasonAsOneArgument)
{
    const QString reason = QStringLiteral("Update \"firmware\"; rm -rf / && echo $HOME");
    seedSettings({{"RequestStatus", "InstalledPendingReboot"},
                  {"RebootOptions", QJsonObject{{"Action", "Always"}, {"DelaySeconds", 60}, {"RebootMessage", reason}}}});
    const int from = mark();
    QString printed;
    EXPECT_EQ(RC_SUCCESS, run(false, false, QByteArray(), &printed));
    EXPECT_EQ("System is going to be rebooted in 10 seconds\n", printed);
    EXPECT_EQ((QStringList{"-d", "10", "-r", reason}), rebootArguments());
    EXPECT_EQ("Activating", state());
    EXPECT_EQ(QStringList{"Success"}, messageIds(from));
    // Progress shows the reboot, and the log names the command as typed.
    // Long log lines are cut into pieces: compared without white space.
    const auto bare = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
    EXPECT_TRUE(bare(logs->text()).contains(
        bare(QStringLiteral("reboot -d 10 -r \"%1\" >& %2/oxusystemreboot.log").arg(reason, staging))));
}

TEST_F(ActivateTest, OnlyTheHonouredActionsReboot)
{
    const QString manual = QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot\n");
    struct Case {
        QJsonValue action;
        bool reboots;
    } cases[] = {
        {"Always", true}, {"IfNeeded", true}, {"Yes", true}, {"No", true},
        {"yes", false},   {"Never", false},   {"NEVER", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toString().toStdString());
        QJsonObject options{{"DelaySeconds", 60}, {"RebootMessage", "r"}};
        if (!c.action.isNull())
            options.insert("Action", c.action);
        seedSettings({{"RequestStatus", "InstalledPendingReboot"}, {"RebootOptions", options}});
        QString printed;
        const int result = run(false, false, QByteArray(), &printed);
        EXPECT_EQ(c.reboots ? 33 : 1, result);
        EXPECT_EQ(c.reboots, !rebootArguments().isEmpty());
        EXPECT_EQ(c.reboots ? QStringLiteral("Activating") : QStringLiteral("InstalledPendingReboot"), state());
        if (!c.reboots) {
            EXPECT_EQ(manual, printed);
        }
    }
}

TEST_F(ActivateTest, TheUsersAnswerMustHoldYes)
{
    const QString prompt = QStringLiteral("Ready to activate need to reboot the server proceed with reboot?[yes/no]:");
    struct Case {
        QByteArray input;
        bool autoMode;
        bool reboots;
    } cases[] = {
        {"yes\n", false, true},        {"YES\n", false, true},  {"Yes please\n", false, true},
        {"ohyes\n", false, true},      {"y\n", false, false},   {"\n", false, false},
        {"", false, false},            {"no\nyes\n", false, false},
        {"", true, true},  // automatic mode never asks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString() + (c.autoMode ? " auto" : ""));
        seedSettings({{"RequestStatus", "InstalledPendingReboot"}});
        QString printed;
        const int result = run(true, false, c.input, &printed, c.autoMode);
        EXPECT_EQ(c.reboots ? 33 : 1, result);
        EXPECT_EQ(c.reboots, !rebootArguments().isEmpty());
        if (!c.autoMode) {
            EXPECT_TRUE(printed.startsWith(prompt)) << qPrintable(printed);
        }
        if (!c.reboots) {
            EXPECT_TRUE(printed.endsWith("Activate aborted\n")) << qPrintable(printed);
        }
    }
}

TEST_F(ActivateTest, ARefusedRebootRecordsActivateFailedAfterTheMaintenanceModeHint)
{
    struct Case {
        bool kestrel;
        QByteArray maintenance;  // the query's answer
        QStringList ids;         // MessageID writes, in order
        const char* state;
    } cases[] = {
        {false, "disabled\n", {"Success", "SystemNotInMaintenanceMode", "RebootError"}, "ActivateFailed"},
        {false, "Enabled\n", {"Success", "RebootError"}, "ActivateFailed"},
        // Managed mode writes no state, only the hint.
        {true, "Disabled\n", {"SystemNotInMaintenanceMode"}, "InstalledPendingReboot"},
    };
    writeSim("reboot.status", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maintenance.toStdString() + (c.kestrel ? " managed" : ""));
        seedSettings({{"RequestStatus", "InstalledPendingReboot"}});
        seedRoot({{"StagingDirectory", staging}, {"OperationRequestor", c.kestrel ? "OS Administrator" : "ZQSkyloom"},
                  {"LastBootUptime", boot.toString(kBootFormat)}});
        writeSim("maintenancemode", c.maintenance);
        const int from = mark();
        QString printed;
        EXPECT_EQ(RC_REBOOT_ERROR, run(false, c.kestrel, QByteArray(), &printed));
        EXPECT_TRUE(printed.endsWith("Reboot Failed\n")) << qPrintable(printed);
        EXPECT_EQ(c.ids, messageIds(from));
        EXPECT_EQ(c.state, state());
        // Both tools' output lands in the staging folder.
        QFile rebootLog(staging + QStringLiteral("/oxusystemreboot.log"));
        ASSERT_TRUE(rebootLog.open(QIODevice::ReadOnly));
        EXPECT_TRUE(rebootLog.readAll().contains("not in maintenance mode"));
        QFile maintenanceLog(staging + QStringLiteral("/oxumaintenancemode.log"));
        ASSERT_TRUE(maintenanceLog.open(QIODevice::ReadOnly));
        EXPECT_EQ(c.maintenance, maintenanceLog.readAll());
    }
}

TEST_F(ActivateTest, TheFactoryAsksUnlessForceStandsFirst)
{
    const auto parameter = [](const char* name) {
        auto p = QSharedPointer<CHIntent>::create();
        p->amm(QStringLiteral("parameter_name"), QString::fromLatin1(name));
        return p;
    };
    struct Case {
        QList<QSharedPointer<CHIntent> > parameters;
        bool asks;
    } cases[] = {
        {{}, true},
        {{parameter("FORCE")}, false},
        {{parameter("force"), parameter("KELUSERNAME")}, false},
        {{parameter("KELUSERNAME"), parameter("force")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.size());
        seedSettings({{"RequestStatus", "InstalledPendingReboot"}});
        CRISInterface& r = make();  // makes the adapter too
        CCommandExecutorFactory factory(*kel, r, false, false, false, false);
        QSharedPointer<CCommandExecutor> built;
        ASSERT_TRUE(factory.create(CMD_ACTIVATE, c.parameters, built, false));
        auto* activate = dynamic_cast<CRebootCommandExecutor*>(built.data());
        ASSERT_NE(nullptr, activate);
        // No input: a question reads the end of input and aborts.
        int result = -1;
        const QString printed = runWith(*activate, QByteArray(), result);
        EXPECT_EQ(c.asks ? 1 : 33, result);
        EXPECT_EQ(c.asks, printed.contains("proceed with reboot?")) << qPrintable(printed);
    }
}

// A cut-off activation: "Activating" goes back to "InstalledPendingReboot"
// only when its record says no reboot was asked and the host has not booted
// since it began; once a reboot was asked no second one can follow, and after
// a boot the verification goes on.
TEST_F(ActivateTest, ACutOffActivationIsSetBackOnlyWhenNoRebootWasAskedAndNoBootFollowed)
{
    const QString record = QDir(CHostSettings::text(HostKey::WorkFolderRoot))
                               .absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName) + QStringLiteral("/") +
                                                 CHostSettings::text(HostKey::ActivateRecord));
    QDir().mkpath(QFileInfo(record).absolutePath());
    struct Case {
        const char* what;
        const char* state;
        int asked;  // -1: no record
        int bootShift;
        const char* after;
        bool recordKept;
    } cases[] = {
        {"cut off before the reboot was asked", "Activating", 0, 0, "InstalledPendingReboot", false},
        {"cut off once the reboot was asked", "Activating", 1, 0, "Activating", true},
        {"the host booted after the reboot was asked", "Activating", 1, 600, "Activating", false},
        {"the host booted although none was asked", "Activating", 0, 600, "Activating", false},
        {"the boot time a few seconds off", "Activating", 0, 4, "InstalledPendingReboot", false},
        {"no record: an activating of another road", "Activating", -1, 0, "Activating", false},
        {"the request moved on", "Activated", 0, 0, "Activated", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setBootTime(boot);
        seedRoot({{"StagingDirectory", staging}, {"OperationRequestor", "OS Administrator"},
                  {"LastBootUptime", boot.toString(kBootFormat)}});
        seedSettings({{"RequestStatus", c.state}, {"MessageID", "Success"}});
        QFile::remove(record);
        if (c.asked >= 0) {
            QFile f(record);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("boot=%1\nasked=%2\n").arg(boot.toSecsSinceEpoch()).arg(c.asked).toUtf8());
        }
        setBootTime(boot.addSecs(c.bootShift));
        ::unlink(QFile::encodeName(sim() + QStringLiteral("/reboot.argv")).constData());
        CRebootCommandExecutor e(true, true, make(), false, false);
        const QString told = e.settleInterruptedActivation();
        EXPECT_EQ(c.after, state());
        EXPECT_EQ(QLatin1String(c.after) == QLatin1String("InstalledPendingReboot"), !told.isEmpty())
            << qPrintable(logs->text().right(3000));
        EXPECT_EQ(c.recordKept, QFile::exists(record));
        EXPECT_TRUE(rebootArguments().isEmpty());
    }
}

// The activation's own record: a reboot the host took leaves it saying so,
// and the start of the next run leaves that request alone; a refused reboot
// leaves none, and the next run then leaves "ActivateFailed" as it is.
TEST_F(ActivateTest, TheNextRunNeverUndoesAnActivationWhoseRebootWasAsked)
{
    seedSettings({{"RequestStatus", "InstalledPendingReboot"},
                  {"RebootOptions", QJsonObject{{"Action", "Always"}, {"DelaySeconds", 60}, {"RebootMessage", "r"}}}});
    ASSERT_EQ(RC_SUCCESS, run()) << qPrintable(logs->text().right(3000));
    ASSERT_EQ("Activating", state());
    ::unlink(QFile::encodeName(sim() + QStringLiteral("/reboot.argv")).constData());
    {
        const CStaleEngineRuns next(*kel, make(), true, false);
    }
    EXPECT_EQ("Activating", state());
    EXPECT_TRUE(rebootArguments().isEmpty());

    seedSettings({{"RequestStatus", "InstalledPendingReboot"}});
    writeSim("reboot.status", "1");
    EXPECT_EQ(RC_REBOOT_ERROR, run());
    EXPECT_EQ("ActivateFailed", state());
    {
        const CStaleEngineRuns next(*kel, make(), true, false);
    }
    EXPECT_EQ("ActivateFailed", state());
}
