// The on-demand flow of the built oxu around the command: the password asked
// for before any refusal, the commands that never talk to the processor, and
// the installer word reaching the deregister command.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/service_process.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <unistd.h>

namespace oxutest {
namespace {

const QByteArray kPrompt = "Provide Kel password for Kel username: ";

class OnDemandFlow : public OxuTest {};

TEST_F(OnDemandFlow, AUserNameWithoutAPasswordIsAskedForBeforeTheCommandIsJudged)
{
    startKelsim();
    // Refused by the recovery marker while the service finishes the
    // initialisation: the password is asked for all the same.
    const QString marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
    writeFile(marker, "");
    auto service = std::make_unique<oxutest::ServiceLookAlike>(*sandbox);
    const OxuRun refused =
        run({QStringLiteral("/stage"), QStringLiteral("KelUserName=admin")}, QByteArray(kKelPassword) + "\n");
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_TRUE(refused.out.startsWith(kPrompt)) << refused.out.constData();
    EXPECT_TRUE(refused.out.endsWith("\nOXU initialization is in progress, please retry the command later.\n"))
        << refused.out.constData();
    EXPECT_FALSE(refused.out.contains(kKelPassword));
    ASSERT_TRUE(QFile::remove(marker));
    service.reset();

    // Nothing is stored: the typed password is what reaches the processor.
    const OxuRun verify =
        run({QStringLiteral("/verify"), QStringLiteral("kelusername=admin")}, QByteArray(kKelPassword) + "\n");
    EXPECT_EQ(1, verify.exitCode);
    EXPECT_TRUE(verify.out.startsWith(kPrompt)) << verify.out.constData();
    EXPECT_TRUE(verify.out.endsWith("Verify command is not allowed\n")) << verify.out.constData();
    EXPECT_FALSE(verify.out.contains(kKelPassword));
    EXPECT_FALSE(logText().contains(QLatin1String(kKelPassword)));
}

// The set command writes a configuration backup and the export a file of
// its own: the password given beside the keys reaches neither, nor any other
// file of the program (kelsim's profile holds it, being the processor).
TEST_F(OnDemandFlow, ThePasswordOfTheCommandLineIsInNoFileInTheClear)
{
    startKelsim();
    QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());
    const OxuRun set = run({QStringLiteral("/set"), QStringLiteral("kelusername=admin"),
                            QStringLiteral("KELPASSWORD=") + QLatin1String(kKelPassword), QStringLiteral("savelogs=true")});
    EXPECT_EQ(0, set.exitCode) << set.out.constData();
    ASSERT_TRUE(QFileInfo::exists(CHostSettings::text(HostKey::ConfigBackupFile)));
    const QString exported = sandbox->path(QStringLiteral("exported/settings.dat"));
    EXPECT_EQ(0, run({QStringLiteral("/exportconfig"), exported}).exitCode);
    ASSERT_TRUE(QFileInfo::exists(exported));
    int files = 0;
    for (const QString& name : tree(sandbox->root())) {
        const QString path = sandbox->root() + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile() || name == QLatin1String("kelsim-profile.json") || name.startsWith("kelsim/"))
            continue;
        ++files;
        EXPECT_FALSE(readFile(path).contains(kKelPassword)) << qPrintable(name);
    }
    EXPECT_GT(files, 10);
}

// The login that loading the stored credentials makes is all they do there:
// no namespace step, no other request.
TEST_F(OnDemandFlow, HelpVersionAndClearingCredentialsDoNotReadTheProcessor)
{
    startKelsim();
    storeCredentials();
    for (const QStringList& args : {QStringList{"/help"}, QStringList{"/version"}, QStringList{"/clearkelcreds"}}) {
        SCOPED_TRACE(qPrintable(args.join(' ')));
        const int before = requests().size();
        const OxuRun r = run(args);
        EXPECT_EQ(0, r.exitCode);
        for (const QString& request : requests().mid(before))
            EXPECT_TRUE(request.contains(QLatin1String("/SessionService/Sessions/"))) << qPrintable(request);
    }
}

TEST_F(OnDemandFlow, OnlyTheInstallersDeregisterDeletesTheLockFiles)
{
    startKelsim();
    storeCredentials();
    const QStringList locks{installRoot + QStringLiteral("/kelrest.lock"),
                            installRoot + QLatin1Char('/') + CHostSettings::text(HostKey::OnDemandLockFile),
                            installRoot + QLatin1Char('/') + CHostSettings::text(HostKey::ServiceLockFile)};
    for (const QStringList& args : {QStringList{"/deregister"}, QStringList{"/deregister", "-INSTALLER"}}) {
        SCOPED_TRACE(qPrintable(args.join(' ')));
        const bool installer = args.size() > 1;
        for (const QString& lock : locks)
            writeFile(lock, "");
        const int logged = logText().count(QStringLiteral("Deleted "));
        const OxuRun r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.out.constData();
        EXPECT_TRUE(r.out.startsWith("Service deregistration successful\n")) << r.out.constData();
        for (const QString& lock : locks)
            EXPECT_EQ(installer, logText().contains(QStringLiteral("Deleted ") + lock)) << qPrintable(lock);
        EXPECT_EQ(installer ? 3 : 0, logText().count(QStringLiteral("Deleted ")) - logged);
        if (!installer) {
            for (const QString& lock : locks)
                EXPECT_TRUE(QFileInfo::exists(lock)) << qPrintable(lock);
        }
    }
}

}  // namespace
}  // namespace oxutest
