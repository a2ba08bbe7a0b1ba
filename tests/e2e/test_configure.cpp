// CONFIGURE of the built oxu, typed as a user would in the offline update
// environment: the console's BIOS task, its program in kelsim's BLOB store in
// three chunks, the keys and signature left by a stage run; the real gpg
// checks it and the real python runs it. Also CONFIGURE killed by kill -9
// (at each of its writes, which kelsim then never answers, and while its
// program runs) and run again.
#include "tests/e2e/oxu_fixture.h"
#include "tests/src/settings/test_configure_material.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QUrl>

#include <functional>

namespace oxutest {
namespace {

const QByteArray kOwnTasks = "/redfish/v1/systems/1/zqoxu/tasksettings/";

class Configure : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        ASSERT_TRUE(ConfigureMaterial::get().ok) << qPrintable(ConfigureMaterial::get().error);
        sandbox->set(HostKey::ConfigurePythonCommand, ConfigureMaterial::python());
        probe = sandbox->path(QStringLiteral("probe"));
        QDir().mkpath(probe);
        write(probe + QStringLiteral("/code"), "0");
        qputenv("OXU_TEST_CONFIGURE", QFile::encodeName(probe));
        qputenv("MORAINE", "1");
        startKelsim();
        storeCredentials();
    }
    void TearDown() override
    {
        if (m_cut.state() != QProcess::NotRunning) {
            m_cut.kill();
            m_cut.waitForFinished(10000);
        }
        // A held program's child ends by itself; none outlives the test.
        waitUntil([this] { return childEnds().size() >= heldChildren; }, 30000);
        qunsetenv("OXU_TEST_CONFIGURE");
        qunsetenv("MORAINE");
        OxuTest::TearDown();
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void seed(const QByteArray& stored)
    {
        ASSERT_NO_FATAL_FAILURE(seedPendingBiosTask());
        const int size = (stored.size() + 2) / 3;
        for (int n = 1; n <= 3; ++n) {
            int status = 0;
            kelsim->request("POST", "/blob?namespace=tmp&key=biosActuatorZIP" + QByteArray::number(n),
                            QJsonObject{{"data", QString::fromLatin1(stored.mid((n - 1) * size, size).toBase64())}},
                            &status);
            ASSERT_EQ(200, status);
        }
        const QString signatures = CHostSettings::text(HostKey::ConfigureSignatureFolder);
        write(signatures + QStringLiteral("/biosActuatorZIP.sig"), ConfigureMaterial::get().signature);
        write(signatures + QStringLiteral("/signer.pub"), ConfigureMaterial::get().signerKey);
    }
    QJsonObject results(const QByteArray& path)
    {
        return resource(path)
            .value("TaskSettings").toArray().at(0).toObject()
            .value("Properties").toObject().value("TaskResults").toObject();
    }
    // The console's task back to "Pending", as a console asking again leaves it.
    void askAgain()
    {
        QJsonObject doc = resource(kConsoleTasks);
        QJsonArray tasks = doc.value("TaskSettings").toArray();
        QJsonObject task = tasks.at(0).toObject();
        QJsonObject properties = task.value("Properties").toObject();
        properties.insert("TaskResults", QJsonObject{{"TaskState", "Pending"}, {"MessageID", ""}});
        task.insert("Properties", properties);
        tasks.replace(0, task);
        doc.insert("TaskSettings", tasks);
        ASSERT_EQ(200, put(kConsoleTasks, doc));
    }
    bool waitUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            if (m_cut.state() != QProcess::NotRunning)
                m_cut.waitForFinished(20);
            else
                QThread::msleep(20);
        }
        return true;
    }
    // Starts CONFIGURE in the background, waits until `reached` holds, then
    // kills it with SIGKILL; false when the run ended first.
    bool killWhen(const std::function<bool()>& reached)
    {
        m_cut.setWorkingDirectory(sandbox->root());
        m_cut.start(binary, {QStringLiteral("/configure"), QStringLiteral("options=BIOS")});
        EXPECT_TRUE(m_cut.waitForStarted(10000));
        const bool there = waitUntil([&] { return reached() || m_cut.state() == QProcess::NotRunning; }, 60000) &&
                           m_cut.state() != QProcess::NotRunning;
        m_cut.kill();
        m_cut.waitForFinished(10000);
        kelsim->request("DELETE", "/redfishfaults");
        return there;
    }
    QList<QJsonObject> programRuns()
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : read(probe + QStringLiteral("/runs.jsonl")).split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QList<double> childEnds()
    {
        QList<double> out;
        for (const QByteArray& line : read(probe + QStringLiteral("/child-ends")).split('\n'))
            if (!line.isEmpty())
                out << line.toDouble();
        return out;
    }
    int heldRuns() { return programRuns().size(); }
    int heldChildren = 0;  // children started by held programs
    QString workFile(const char* name) const
    {
        return QDir(CHostSettings::text(HostKey::WorkFolderRoot))
            .absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName) + QLatin1Char('/') + QLatin1String(name));
    }

    QString probe;
    QProcess m_cut;
};

TEST_F(Configure, ASignedProgramRunsAndTheConsoleSeesTheTaskActivated)
{
    seed(ConfigureMaterial::get().program);
    const OxuRun r = run({QStringLiteral("/configure"), QStringLiteral("options=BIOS")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(3000));
    QFile runs(probe + QStringLiteral("/runs.jsonl"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QJsonObject run = QJsonDocument::fromJson(runs.readAll().split('\n').value(0)).object();
    EXPECT_TRUE(run.value("argv").toArray().at(0).toString().endsWith(
        QStringLiteral("/var/tmp/oxu/stagingdirectory/configure/biosActuatorZIP")))
        << qPrintable(QJsonDocument(run).toJson());
    EXPECT_EQ("Activated", results(kOwnTasks).value("TaskState").toString());
    EXPECT_EQ("Success", results(kConsoleTasks).value("MessageID").toString());
    EXPECT_EQ("Activated", results(kConsoleTasks).value("TaskState").toString());
}

TEST_F(Configure, AnAlteredProgramIsNotRunAndTheCommandFails)
{
    QByteArray altered = ConfigureMaterial::get().program;
    altered[10] = static_cast<char>(altered[10] ^ 0x20);
    seed(altered);
    const OxuRun r = run({QStringLiteral("/configure"), QStringLiteral("options=bios")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(r.out.contains("SignatureValidationFailed")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(probe + QStringLiteral("/runs.jsonl")));
    EXPECT_EQ("SignatureValidationFailed", results(kConsoleTasks).value("MessageID").toString());
    EXPECT_EQ("Failed", results(kConsoleTasks).value("TaskState").toString());
}

// Killed at each of its writes in turn (the processor never answers that
// one), then run again: the program has run once in all, both task settings
// end with its true outcome, and nothing of the cut-off run is left. The cut
// that matters most comes after the program: its outcome stands in the
// program's own task settings while the console's copy still says "Running".
TEST_F(Configure, ACommandKilledAtEachOfItsWritesReportsTheProgramsTrueOutcomeOnce)
{
    int cuts = 0;
    for (int writes = 0; writes < 40 && !HasFatalFailure(); ++writes) {
        SCOPED_TRACE(QStringLiteral("killed at write %1").arg(writes).toStdString());
        seed(ConfigureMaterial::get().program);
        ASSERT_EQ(200, put(kOwnTasks, resource(kConsoleTasks)));
        QFile::remove(probe + QStringLiteral("/runs.jsonl"));
        kelsim->post("/redfishfaults", QJsonObject{{"drop", true}, {"writes", true}, {"after", writes}});
        if (!killWhen([this] { return kelsim->get("/redfishfaults").isEmpty(); }))
            break;  // past the last write: the run ended whole
        ++cuts;

        const OxuRun again = run({QStringLiteral("/configure"), QStringLiteral("options=BIOS")});
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(0, again.exitCode) << again.out.constData() << qPrintable(logText().right(3000));
        EXPECT_EQ(1, programRuns().size());
        for (const QByteArray& path : {kOwnTasks, kConsoleTasks}) {
            EXPECT_EQ("Activated", results(path).value("TaskState").toString()) << path.constData();
            EXPECT_EQ("Success", results(path).value("MessageID").toString()) << path.constData();
        }
        EXPECT_FALSE(QFileInfo::exists(workFile("configure.outcome")));
        EXPECT_FALSE(QFileInfo::exists(workFile("installer.run")));
    }
    // The first read's copy, then "Running" and the outcome into each task settings.
    EXPECT_GE(cuts, 5);
}

// Killed while its program runs, whose own child lives on: the next
// CONFIGURE of the task the console asks again runs no second program until
// that child has ended, and the cut-off task is not reported a success.
TEST_F(Configure, AProgramsChildThatOutlivesAKillIsWaitedForBeforeTheNextProgramRuns)
{
    seed(ConfigureMaterial::get().program);
    write(probe + QStringLiteral("/hold"), "1 4");
    ASSERT_TRUE(killWhen([this] { return heldRuns() >= 1; }));
    heldChildren = 1;
    QFile::remove(probe + QStringLiteral("/hold"));
    EXPECT_TRUE(childEnds().isEmpty());

    const OxuRun next = run({QStringLiteral("/configure"), QStringLiteral("options=BIOS")});
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(1, next.exitCode) << next.out.constData();
    EXPECT_EQ("Failed", results(kConsoleTasks).value("TaskState").toString());
    EXPECT_EQ("UnableToRunScript", results(kConsoleTasks).value("MessageID").toString());
    ASSERT_EQ(1, childEnds().size()) << qPrintable(logText().right(3000));

    askAgain();
    const OxuRun asked = run({QStringLiteral("/configure"), QStringLiteral("options=BIOS")});
    EXPECT_EQ(0, asked.exitCode) << asked.out.constData();
    const QList<QJsonObject> runs = programRuns();
    ASSERT_EQ(2, runs.size());
    EXPECT_GT(runs[1].value("start").toDouble(), childEnds()[0]);
    EXPECT_EQ("Activated", results(kConsoleTasks).value("TaskState").toString());
}

}  // namespace
}  // namespace oxutest
