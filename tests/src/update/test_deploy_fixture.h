// The deploy command's shared fixture: kelsim with the program's namespaces,
// a staging tree whose engine is fakepux, the host-tool stand-ins (uptime,
// process listing), a work folder for the deploy report and the settings
// backup, step executors for stage, reboot, register and verify, and a
// security utility whose answers the test sets.
#pragma once

#include "tests/src/engine/engine_fixture.h"
#include "tests/src/namespaces/namespaces_fixture.h"
#include "tests/support/engine_process.h"
#include "tests/support/step_executor.h"

#include "common/src/constants.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/zqpuxadapter.h"
#include "src/update/installcommandexecutor.h"
#include "src/verify/securityutility.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace oxutest {

// Answers every check with the result set for it and notes what it was asked.
class FakeSecurityUtility : public CSecurityUtility {
public:
    int verifyComponents(QString stagingDir) override
    {
        asked << QStringLiteral("components ") + stagingDir;
        return componentsResult;
    }
    int verifyComponent(QString package) override
    {
        asked << QStringLiteral("package ") + package;
        return packageResult;
    }
    int verifyZQPUXFiles(QString stagingDir) override
    {
        asked << QStringLiteral("engine ") + stagingDir;
        return engineResult;
    }
    int importKnownComponentKeys() override { return 0; }
    int checkComponentForKnownKey(QString) override { return 0; }

    int componentsResult = 0;
    int packageResult = 0;
    int engineResult = 0;
    QStringList asked;
};

class DeployTest : public enginetest::EngineFixture<NamespacesTest> {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
        QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
        // A boot time well in the past, so the uptime is positive.
        writeFile(sandbox->path(QStringLiteral("hosttools/boottime")), "1700000000\n");
        setEngineRunning(false);
        work = sandbox->path(QStringLiteral("work/oxu"));
        QDir().mkpath(work);  // its "logs" folder is the deploy's to make
        QDir().mkpath(sandbox->path(QStringLiteral("work/config")));
        CGlobal::g_engineTmpDir = QDir(work);
        makeTree(false);
        seedRoot({{"StagingDirectory", staging},
                  {"Verify", "autoVerify"},
                  {"Mode", "OnDemand"},
                  {"IsSelfUpdate", false},
                  {"SelfUpdateStatus", ""},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"}});
        seedSettings({{"RequestStatus", "Staged"}, {"UriBaselineVersion", "2026.12.0"}});
        setInventory({"a.rpm"});
        security = QSharedPointer<FakeSecurityUtility>::create();
    }
    void TearDown() override
    {
        deploy.reset();
        engine.reset();
        EngineFixture::TearDown();
    }

    // A whole inventory record as a stage leaves it, listing these component
    // files, which are put in the staging folder.
    void setInventory(const QStringList& files, bool staged = true)
    {
        make();
        CZQToolsSystemInventoryNS inventory;
        inventory.amm(QStringLiteral("HasFailedDependencies"), false);
        inventory.amm(QStringLiteral("FailedDependencyComponents"), QList<QSharedPointer<CHIntent> >(), false);
        QList<QSharedPointer<CHIntent> > list;
        for (const QString& f : files) {
            auto c = QSharedPointer<CHIntent>::create();
            c->amm(QStringLiteral("ComponentFileName"), f);
            list << c;
            if (staged)
                writeFile(staging + QLatin1Char('/') + f, "rpm");
        }
        inventory.amm(QStringLiteral("ComponentInventory"), list, false);
        ASSERT_EQ(RC_OK, ris->setZQToolsSystemInventoryNS(inventory));
    }
    void writeScript(const QString& path, const QByteArray& body)
    {
        writeFile(path, body);
        ASSERT_EQ(0, chmod(QFile::encodeName(path).constData(), 0755));
    }
    // The process listing shows an engine service process, or only others.
    void setEngineRunning(bool running)
    {
        showEngineRunning(*sandbox, sandbox->path(QStringLiteral("ps-standin")), running, engine);
    }
    std::unique_ptr<EngineLookAlike> engine;
    // The engine's deploy run writes an install-details report of this result.
    void engineResult(int result, const QString& extra = QString())
    {
        scenario(QStringLiteral("version=Puxware 8.1.0\ninstall_result=%1\ninstall_details_dir=%2\n%3")
                     .arg(result)
                     .arg(CHostSettings::text(HostKey::EngineInstallDetailsFolder), extra));
    }
    int deployRuns() const
    {
        int n = 0;
        for (const enginetest::FakepuxRun& r : runs())
            n += r.mode == QLatin1String("Deploy");
        return n;
    }

    // A deploy over a fresh interface; `offline` is the environment.
    CInstallCommandExecutor& makeDeploy(bool offline = false, bool rebootAfterDeploy = false, bool autoMode = false)
    {
        deploy.reset();
        CRISInterface& r = make(true, offline);
        order.clear();
        stage = QSharedPointer<StepExecutor>::create(r, 33, QStringLiteral("stage"), &order);
        reboot = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("reboot"), &order);
        registrar = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("register"), &order);
        verify = QSharedPointer<StepExecutor>::create(r, 33, QStringLiteral("verify"), &order);
        deploy = std::make_unique<CInstallCommandExecutor>(autoMode, false, r, *kel, stage, reboot, registrar, verify,
                                                           security, rebootAfterDeploy, offline);
        return *deploy;
    }
    // Runs the deploy and gives its result; the console text lands in `printed`.
    int run(CInstallCommandExecutor& d)
    {
        ::testing::internal::CaptureStdout();
        int result = -1;
        std::string thrown;
        try {
            result = d.execute();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        EXPECT_EQ("", thrown);
        return result;
    }

    QString state() { return settingsDoc().value("RequestStatus").toString(); }
    QString messageId() { return settingsDoc().value("MessageID").toString(); }
    QJsonObject rootDoc() { return resource(paths::root); }
    // Marks the request log and the state now, for statesWritten.
    int begin()
    {
        stateAtBegin = state();
        return mark();
    }
    // Every change of the request state sent to Settings since `from`, in
    // order (writes send the whole record, so unchanged states repeat).
    QStringList statesWritten(int from)
    {
        QStringList out;
        const QString want = normal(QString::fromLatin1(paths::settings));
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            const QString method = r.value("method").toString();
            if ((method != QLatin1String("PATCH") && method != QLatin1String("PUT"))
                || normal(r.value("path").toString()) != want)
                continue;
            const QJsonObject body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
            if (!body.contains("RequestStatus"))
                continue;
            const QString written = body.value("RequestStatus").toString();
            if (written != (out.isEmpty() ? stateAtBegin : out.last()))
                out << written;
        }
        return out;
    }
    QString backupFile() const { return CHostSettings::text(HostKey::InstallingBackupFile); }

    QString work;
    QString printed;
    QString stateAtBegin;
    QStringList order;
    QSharedPointer<FakeSecurityUtility> security;
    QSharedPointer<StepExecutor> stage, reboot, registrar, verify;
    std::unique_ptr<CInstallCommandExecutor> deploy;
};

}  // namespace oxutest
