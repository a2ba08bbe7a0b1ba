// The deploy-finish command's shared fixture: kelsim with the program's
// namespaces, the step executors it holds as stand-ins, an application that
// records the imports and the hand-over to the queued walk, and the files a
// new installation leaves in the sandbox.
#pragma once

#include "common/src/stagingfolder.h"
#include "tests/src/namespaces/namespaces_fixture.h"
#include "tests/support/step_executor.h"

#include "common/src/global.h"
#include "src/update/installfinishcommandexecutor.h"

#include <QFile>
#include <QMap>
#include <memory>

namespace oxutest {

// Records what deploy-finish asks of the application; an import answers by
// file name (0 when none is set) and leaves the file in place.
class RecordingApplication : public CInstallFinishApplication {
public:
    int importSettingsFromBackup(bool, CRISInterface&, CRISAdapter&, bool, QString file,
                                 bool importEverything) override
    {
        // The suffix makes a full import differ from a plain one, so a test that expects the bare
        // path also checks that importEverything was false.
        imports << file + (importEverything ? QStringLiteral(" everything") : QString());
        return importResults.value(file, 0);
    }
    int deployFinishForKestrel(bool kestrelMode, CRISInterface&, CRISAdapter&, bool, QString returnCode) override
    {
        // The flag is written as 1 or 0, so a hand-over in queued mode with return code 3 is
        // recorded as "1 3".
        handOvers << QStringLiteral("%1 %2").arg(kestrelMode).arg(returnCode);
        return handOverResult;
    }
    QStringList imports;
    QMap<QString, int> importResults;
    QStringList handOvers;
    int handOverResult = 0;
};

// The recording application stays installed for the whole test, while the command and its steps
// are rebuilt by each makeFinish(). Answers set on a step are therefore lost at the next call, but
// recorded imports and hand-overs pile up until a test clears them.
class DeployFinishTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        staging = sandbox->path(QStringLiteral("staging"));
        ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
        seedRoot({{"StagingDirectory", staging}, {"OXUCompName", "oxu-2.6.0-1.linux.x86_64.rpm"}});
        seedSettings();
        // The application replaced here is remembered and installed again in TearDown().
        previous = CInstallFinishApplication::install(&application);
        // The program's work folder, where the put-back file lives.
        work = sandbox->path(QStringLiteral("work"));
        QDir().mkpath(work);
        // Owner-only access matters: a put-back file in a folder that others can write is not
        // written back.
        QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        savedWork = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir = QDir(work);
    }
    void TearDown() override
    {
        // The work folder is a global that outlives the test, so it must not keep pointing into
        // this sandbox.
        CGlobal::g_engineTmpDir = savedWork;
        finish.reset();
        steps.clear();
        CInstallFinishApplication::install(previous);
        NamespacesTest::TearDown();
    }

    // Creates no folders, so the parent must exist already. A failure ends this helper and marks
    // the test as failed, but does not stop the caller.
    void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
    }
    QString backupFile() const { return CHostSettings::text(HostKey::BackupConfigFile); }
    QString userFile() const { return CHostSettings::text(HostKey::UserConfigFile); }
    QString markerFile() const { return CHostSettings::text(HostKey::RecoveryMarkerFile); }
    void placeInstallationFiles(bool backup, bool user, bool marker)
    {
        // All three files are removed first, so the arguments describe the whole state and nothing
        // is left over from an earlier case.
        for (const QString& f : {backupFile(), userFile(), markerFile()}) {
            QFile::remove(f);
            QDir().mkpath(QFileInfo(f).absolutePath());
        }
        if (backup)
            touch(backupFile());
        if (user)
            touch(userFile());
        if (marker)
            touch(markerFile());
    }

    // A step executor by name: "reboot", "register", "verify", "provider", "deploy".
    QSharedPointer<StepExecutor> step(const char* name) { return steps.value(QLatin1String(name)); }

    // The returned reference is valid until the next call, which destroys the command behind it.
    CInstallFinishCommandExecutor& makeFinish(QString selfUpdateResult = QStringLiteral("1"),
                                              bool runInitialization = false, bool autoMode = false,
                                              bool offline = false, bool rebootAfterDeploy = false)
    {
        finish.reset();
        steps.clear();
        CRISInterface& r = make(true, offline);
        // A name missing from this list makes step() return a null pointer, so the names must
        // match those handed to the constructor below.
        for (const char* name : {"reboot", "register", "verify", "provider", "deploy"})
            steps.insert(QLatin1String(name), QSharedPointer<StepExecutor>::create(r, 0, QLatin1String(name), &order));
        finish = std::make_unique<CInstallFinishCommandExecutor>(
            autoMode, false, r, *kel, step("reboot"), step("register"), step("verify"), step("provider"),
            step("deploy"), selfUpdateResult, runInitialization, rebootAfterDeploy, offline);
        return *finish;
    }
    QJsonObject rootDoc() { return resource(paths::root); }

    QString staging;
    QString work;
    QDir savedWork;
    RecordingApplication application;
    CInstallFinishApplication* previous = nullptr;
    // Shared with the command, so an answer or action set after makeFinish() acts on the very
    // object the command runs.
    QMap<QString, QSharedPointer<StepExecutor> > steps;
    QStringList order;
    std::unique_ptr<CInstallFinishCommandExecutor> finish;
};

}  // namespace oxutest
