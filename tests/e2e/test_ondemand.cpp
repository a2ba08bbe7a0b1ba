// The on-demand role of the built oxu: help, refusals with their exact texts
// and exit status 1, and credentials given on the command line.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace oxutest {
namespace {

const QByteArray kInvalid =
    "Command or parameter(s) is invalid or out-of-range. Use oxu /help to get available commands and syntax.\n";

class OnDemand : public OxuTest {};

TEST_F(OnDemand, HelpPrintsTheInstalledHelpTextFromAnyWorkingDirectory)
{
    QFile help(installRoot + QStringLiteral("/doc/OnDemandHelp.txt"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QByteArray text = help.readAll();
    for (const char* word : {"/help", "-HELP", "/?"}) {
        const OxuRun r = run({QString::fromLatin1(word)});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << word;
        EXPECT_EQ(r.out, text + "\n") << word;
    }
}

TEST_F(OnDemand, AMissingHelpFileIsReportedWithItsRelativeName)
{
    ASSERT_TRUE(QFile::remove(installRoot + QStringLiteral("/doc/OnDemandHelp.txt")));
    const OxuRun r = run({QStringLiteral("/help")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QByteArray("Failed to read the ../doc/OnDemandHelp.txt content\n"));
}

TEST_F(OnDemand, InvalidLinesAndCommandsNotInThisBuildAreRefusedWithTheInvalidCommandText)
{
    startKelsim();
    storeCredentials();
    struct Case {
        QStringList arguments;
    } cases[] = {
        {{QStringLiteral("/frobnicate")}},
        {{}},
        {{QStringLiteral("/help"), QStringLiteral("extra")}},
        {{QStringLiteral("status")}},  // no prefix character
        // Known words whose executors come later: refused by the factory.
        {{QStringLiteral("/clearstaging")}},
    };
    for (const Case& c : cases) {
        const OxuRun r = run(c.arguments);
        ASSERT_TRUE(r.finished) << qPrintable(c.arguments.join(' ')) << qPrintable(logText().right(3000));
        EXPECT_EQ(r.exitCode, 1) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(r.out.endsWith(kInvalid)) << qPrintable(c.arguments.join(' ')) << r.out.constData() << qPrintable(logText().right(6000));
    }
}

TEST_F(OnDemand, TheRecoveryMarkerRefusesCommandsWhileTheServiceFinishesTheInitialisation)
{
    startKelsim();
    const QString marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
    QDir().mkpath(QFileInfo(marker).path());
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The service's pid file names a live process: this test's.
    QFile pid(CHostSettings::text(HostKey::ServicePidFile));
    QDir().mkpath(QFileInfo(pid).path());
    ASSERT_TRUE(pid.open(QIODevice::WriteOnly));
    pid.write(QByteArray::number(static_cast<qint64>(getpid())));
    pid.close();

    const OxuRun refused = run({QStringLiteral("/clearstaging")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, QByteArray("OXU initialization is in progress, please retry the command later.\n"));

    // Help is not held back by the marker.
    const OxuRun help = run({QStringLiteral("/help")});
    EXPECT_EQ(help.exitCode, 0);
}

TEST_F(OnDemand, TheInstallerLockHoldsBackCommandsUnlessTheInstallerRunsThem)
{
    QFile lock(CHostSettings::text(HostKey::TempFolder) + QStringLiteral("/installer.lock"));
    QDir().mkpath(QFileInfo(lock).path());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    const OxuRun held = run({QStringLiteral("/help")});
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_EQ(held.out, QByteArray("OXU installation is in progress, please retry the command later.\n"));
    const OxuRun installer = run({QStringLiteral("-installer"), QStringLiteral("/help")});
    EXPECT_EQ(installer.exitCode, 0);

    // A link of that name is not the installer's file.
    ASSERT_TRUE(lock.remove());
    ASSERT_TRUE(QFile::link(sandbox->hostIni(), lock.fileName()));
    EXPECT_EQ(run({QStringLiteral("/help")}).exitCode, 0);
}

TEST_F(OnDemand, CredentialsGivenToTheSetCommandAreCheckedStoredAndUsedByLaterRuns)
{
    startKelsim();
    // Wrong password: not stored.
    OxuRun wrong = run({QStringLiteral("/set"), QStringLiteral("kelusername=admin"), QStringLiteral("KelPassword=nope")});
    EXPECT_TRUE(wrong.out.startsWith("Kel cannot be accessed with the username and password supplied.\n"))
        << wrong.out.constData();
    EXPECT_EQ(wrong.exitCode, 1);

    OxuRun stored = run({QStringLiteral("/set"), QStringLiteral("KELUSERNAME=admin"),
                         QStringLiteral("kelpassword=") + QLatin1String(kKelPassword)});
    EXPECT_TRUE(stored.out.startsWith("Successfully saved Kel credentials. Use the command oxu -clearkelcreds to clear "
                                      "stored Kel credentials.\n"))
        << stored.out.constData();
    EXPECT_FALSE(stored.out.contains(kKelPassword));

    // The password never lands in clear in the database or a log.
    QFile database(CHostSettings::text(HostKey::DatabaseFile));
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    EXPECT_FALSE(database.readAll().contains(kKelPassword));
    for (const QFileInfo& log : QDir(sandbox->sandboxed(QStringLiteral("/var/tmp/oxu"))).entryInfoList({"*.log"})) {
        QFile f(log.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(kKelPassword)) << qPrintable(log.fileName());
    }

    // A later run without credentials reads the program's namespace with the stored ones.
    const int before = requests().size();
    const OxuRun later = run({QStringLiteral("/clearstaging")});
    EXPECT_EQ(later.exitCode, 1);
    EXPECT_TRUE(later.out.endsWith(kInvalid));
    const QStringList after = requests().mid(before);
    // The environment block names the processor, one 100-character box row each.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("|          KEL Type: Kel4") + QString(99 - 25, QLatin1Char(' ')) + '|'))
        << qPrintable(log.right(3000));
    EXPECT_TRUE(log.contains(QStringLiteral("|          Firmware Version: 2.30")));
    EXPECT_TRUE(after.filter(QStringLiteral("GET /redfish/v1/systems/1/zqoxu")).size() > 0 ||
                after.filter(QStringLiteral("zqoxu"), Qt::CaseInsensitive).size() > 0)
        << qPrintable(after.join('\n'));
}

}  // namespace
}  // namespace oxutest
