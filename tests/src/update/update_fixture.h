// The stage executor's shared fixture: kelsim with the program's namespaces,
// a stage executor over a fresh namespace interface, and a `ps` stand-in that
// says whether an engine process runs.
#pragma once

#include "tests/src/namespaces/namespaces_fixture.h"

#include "intent/hintent.h"
#include "src/update/stagecommandexecutor.h"

#include "tests/common/hosttools_util.h"
#include "tests/support/engine_process.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <sys/stat.h>

namespace oxutest {

// Stands in for the clear-staging executor: counts its runs.
class ClearStagingProbe : public CCommandExecutor {
public:
    ClearStagingProbe(CRISInterface& ris, int result) : CCommandExecutor(true, true, ris), result(result) {}
    int execute() override
    {
        ++runs;
        return result;
    }
    bool isCommandAllowed() override { return true; }
    int result;
    int runs = 0;
};

class StageTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        setEngineRunning(false);
    }
    void TearDown() override
    {
        stage.reset();
        engine.reset();
        NamespacesTest::TearDown();
    }

    void writeScript(const QString& path, const QByteArray& body)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(body.size(), f.write(body));
        f.close();
        ASSERT_EQ(0, chmod(QFile::encodeName(path).constData(), 0755));
    }
    // The process listing shows an engine service process, or only others.
    void setEngineRunning(bool running)
    {
        showEngineRunning(*sandbox, sandbox->path(QStringLiteral("ps")), running, engine);
    }
    std::unique_ptr<EngineLookAlike> engine;
    // clearResult < 0 builds the stage without a clear-staging step.
    CStageCommandExecutor& makeStage(bool offline = false, bool kelQueued = false, int clearResult = 0,
                                     bool autoMode = false,
                                     QSharedPointer<CSecurityUtility> security = QSharedPointer<CSecurityUtility>())
    {
        stage.reset();
        CRISInterface& r = make(true, offline);
        clear = QSharedPointer<ClearStagingProbe>::create(r, clearResult);
        QSharedPointer<CCommandExecutor> step;
        if (clearResult >= 0)
            step = clear;
        stage = std::make_unique<CStageCommandExecutor>(autoMode, false, *kel, r, step, security, offline, kelQueued);
        return *stage;
    }

    // The bundle fixture (sim/bundle/make-bundle.sh) built from description
    // lines into the sandbox: its output folder, or empty when the test trust
    // set or a tool it needs is not there.
    QString buildBundle(const QString& name, const QByteArray& description = QByteArray())
    {
#ifdef OXU_TEST_TRUST_DIR
        for (const char* tool : {"xorriso", "sqlite3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QString();
        }
        const QString out = sandbox->path("bundles/" + name);
        const QString file = out + ".description";
        writeFile(file, description + "\n");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("sh", {Sandbox::sourceDir() + "/sim/bundle/make-bundle.sh",
                       Sandbox::binaryDir() + "/sim/fakepux/fakepux", QStringLiteral(OXU_TEST_TRUST_DIR), file, out});
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(0, p.exitCode()) << p.readAll().toStdString();
        return out;
#else
        Q_UNUSED(name);
        Q_UNUSED(description);
        return QString();
#endif
    }
    // The bundle's manifest lines as key -> blank-separated words.
    static QMap<QString, QStringList> manifest(const QString& out)
    {
        QMap<QString, QStringList> m;
        for (const QString& line : QString::fromUtf8(readFile(out + "/manifest")).split('\n', Qt::SkipEmptyParts))
            m.insert(line.section('=', 0, 0), line.section('=', 1).split(' ', Qt::SkipEmptyParts));
        return m;
    }
    static QSharedPointer<CHIntent> record(const QString& fileName, const QString& name = QString())
    {
        QSharedPointer<CHIntent> c(new CHIntent());
        c->addModifyMember(QStringLiteral("filename"), fileName);
        c->addModifyMember(QStringLiteral("name"), name);
        return c;
    }

    QSharedPointer<ClearStagingProbe> clear;
    std::unique_ptr<CStageCommandExecutor> stage;
};

}  // namespace oxutest
