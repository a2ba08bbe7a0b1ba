#include "tests/e2e/oxu_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>

namespace oxutest {

namespace {

void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            copyTree(entry.filePath(), target);
        else
            QFile::copy(entry.filePath(), target);
    }
}

}  // namespace

void OxuTest::SetUp()
{
    SandboxTest::SetUp();
    useShortChannelPauses(*sandbox);
    sandbox->set(HostKey::RisRetryPause, 20);
    sandbox->set(HostKey::RisRestToolRetryPause, 20);
    // One wait cycle of the service takes a fraction of a second.
    sandbox->set(HostKey::ServiceWaitEvents, 10);
    sandbox->set(HostKey::ServiceWaitSleep, 200);
    sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
    sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
    QFile generation(sandbox->path(QStringLiteral("hosttools/generation")));
    ASSERT_TRUE(generation.open(QIODevice::WriteOnly));
    generation.write("Mk10\n");
    generation.close();

    installRoot = sandbox->path(QStringLiteral("opt/oxu"));
    binary = installRoot + QStringLiteral("/bin/oxu");
    QDir().mkpath(installRoot + QStringLiteral("/bin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_PROGRAM), binary));
    QFile::setPermissions(binary, QFile::permissions(binary) | QFileDevice::ExeOwner);
    // As the install rule lays it beside the program.
    const QString script = installRoot + QStringLiteral("/bin/gatherlogs.sh");
    ASSERT_TRUE(QFile::copy(Sandbox::sourceDir() + QStringLiteral("/scripts/logs/gatherlogs.sh"), script));
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    copyTree(Sandbox::sourceDir() + QStringLiteral("/doc"), installRoot + QStringLiteral("/doc"));
    copyTree(Sandbox::binaryDir() + QStringLiteral("/stage/schemas"), installRoot + QStringLiteral("/schemas"));
}

void OxuTest::TearDown()
{
    if (m_service && m_service->state() != QProcess::NotRunning) {
        m_service->kill();
        m_service->waitForFinished(10000);
    }
    m_service.reset();
    kelsim.reset();
    SandboxTest::TearDown();
}

void OxuTest::startKelsim(const QJsonObject& extra)
{
    QJsonObject profile{
        {"generation", 4},
        {"firmware", QJsonObject{{"major", 2}, {"minor", 30}}},
        {"channels", 8},  // a service and an on-demand command each hold two
        {"users", QJsonArray{QJsonObject{{"name", kKelUser}, {"password", kKelPassword}}}},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        profile.insert(it.key(), it.value());
    kelsim = std::make_unique<Kelsim>(*sandbox);
    ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
    // As after a registration: the provider's namespaces exist, still empty.
    ASSERT_EQ(201, kelsim->addProgramProvider());
}

void OxuTest::startKelsimWithFloppy(const QString& mountTable, const QString& floppyFolder)
{
    write(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\nproc on /proc type proc (rw)\n");
    startKelsim(QJsonObject{
        {"virtualMediaHost",
         virtualMediaHost(mountTable, {{"floppyAutoMount", floppyFolder}, {"autoMount", true}})}});
}

OxuRun OxuTest::run(const QStringList& arguments, const QByteArray& input, int limitMs)
{
    QProcess process;
    process.setWorkingDirectory(sandbox->root());
    process.start(binary, arguments);
    OxuRun result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(limitMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void OxuTest::seedPendingBiosTask()
{
    const QJsonArray tasks{QJsonObject{
        {"Properties",
         QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"},
                                                      {"Order", 1},
                                                      {"ProgramName", "/tmp/biosActuatorZIP"}}},
                     {"TaskResults", QJsonObject{{"TaskState", "Pending"}, {"MessageID", ""}}}}}}};
    ASSERT_EQ(200, put(kConsoleTasks, QJsonObject{{"TaskSettings", tasks}}));
}

void OxuTest::storeCredentials()
{
    const OxuRun r = run({QStringLiteral("/set"), QStringLiteral("kelusername=") + QLatin1String(kKelUser),
                          QStringLiteral("kelpassword=") + QLatin1String(kKelPassword)});
    ASSERT_TRUE(r.out.startsWith("Successfully saved Kel credentials.")) << r.out.constData();
}

void OxuTest::startService()
{
    m_service = std::make_unique<QProcess>();
    m_service->setWorkingDirectory(sandbox->root());
    m_service->setProcessChannelMode(QProcess::MergedChannels);
    m_service->start(binary, QStringList{QStringLiteral("/svc")});
    ASSERT_TRUE(m_service->waitForStarted(10000));
}

int OxuTest::stopService()
{
    if (!m_service || m_service->state() == QProcess::NotRunning)
        return m_service ? m_service->exitCode() : -1;
    ::kill(static_cast<pid_t>(m_service->processId()), SIGUSR1);
    if (!m_service->waitForFinished(60000))
        return -1;
    return m_service->exitStatus() == QProcess::NormalExit ? m_service->exitCode() : -1;
}

QStringList OxuTest::requests()
{
    QStringList out;
    for (const QJsonValue& v : kelsim->get("/redfishlog").value(QStringLiteral("entries")).toArray()) {
        const QJsonObject r = v.toObject();
        out.append(r.value(QStringLiteral("method")).toString() + QLatin1Char(' ') +
                   r.value(QStringLiteral("path")).toString());
    }
    return out;
}

QString OxuTest::logText() const
{
    QString text;
    const QDir folder(sandbox->sandboxed(QStringLiteral("/var/tmp/oxu")));
    for (const QFileInfo& log : folder.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile f(log.filePath());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

int OxuTest::put(const QByteArray& path, const QJsonObject& doc)
{
    int status = 0;
    kelsim->request("PUT", path, doc, &status);
    return status;
}

void OxuTest::seedRoot(const QJsonObject& over)
{
    QFile f(installRoot + QStringLiteral("/schemas/OXU.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    doc.insert(QStringLiteral("StagingDirectory"), sandbox->path(QStringLiteral("staging")));
    for (auto it = over.begin(); it != over.end(); ++it)
        doc.insert(it.key(), it.value());
    ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/", doc));
}

int OxuTest::logged(const QString& text, int from)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        const int at = logText().indexOf(text, from);
        if (at >= 0 || !service() || service()->state() == QProcess::NotRunning)
            return at;
        service()->waitForFinished(50);
    }
    return -1;
}

void OxuTest::merge(const QByteArray& path, const QJsonObject& members)
{
    QJsonObject doc = resource(path);
    for (auto it = members.begin(); it != members.end(); ++it)
        doc.insert(it.key(), it.value());
    ASSERT_EQ(200, put(path, doc));
}

QString OxuTest::state()
{
    return resource("/redfish/v1/systems/1/zqoxu/settings/").value(QStringLiteral("RequestStatus")).toString();
}

QByteArray OxuTest::read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString OxuTest::missingFloppyTool()
{
    for (const char* tool : {"mformat", "mcopy", "mdir"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    }
    return QString();
}

namespace {

QString runFloppyTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromUtf8(p.readAll());
    return QString();
}

}  // namespace

QString OxuTest::makeFloppyImage(const QString& image, const QStringList& files)
{
    QString failed = runFloppyTool(QStringLiteral("mformat"), {"-C", "-f", "1440", "-i", image, "::"});
    if (failed.isEmpty())
        failed = runFloppyTool(QStringLiteral("mcopy"), QStringList{"-i", image} + files + QStringList{"::/"});
    return failed;
}

void OxuTest::write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
}

}  // namespace oxutest
