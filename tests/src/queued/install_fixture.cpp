#include "tests/src/queued/install_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>


namespace installtest {

void InstallTest::SetUp()
{
    // The base class goes first because everything below places its files in the sandbox.
    SandboxTest::SetUp();
    sandbox->pointCommandsAt(oxutest::Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    staging = sandbox->path(QStringLiteral("staging"));
    work = sandbox->path(QStringLiteral("work"));
    QDir().mkpath(staging);
    QDir().mkpath(work);
    m_savedWorkFolder = CGlobal::g_engineTmpDir;
    CGlobal::g_engineTmpDir = QDir(work);
    log = std::make_unique<oxutest::LogCapture>(sandbox->path(QStringLiteral("test.log")));
    m_previousSink = CHealthLogSink::install(&audit);
}

void InstallTest::TearDown()
{
    // The earlier sink returns first, and the log is closed before the base teardown because its
    // file lies inside the sandbox.
    CHealthLogSink::install(m_previousSink);
    log.reset();
    CGlobal::g_engineTmpDir = m_savedWorkFolder;
    SandboxTest::TearDown();
}

bool InstallTest::makeZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    return ziptest::writeZip(path, entries);
}

QByteArray InstallTest::zipBytes(const std::vector<ZipEntry>& entries)
{
    return ziptest::zipBytes(entries);
}

QByteArray InstallTest::bundleBytes()
{
    return zipBytes({{"index.xml", "<index/>"},
                     {"metadata.zip", zipBytes({{"vmware.xml", "<meta/>"}})},
                     {"vib20/sim-component/sim-component.vib", QByteArray(2048, 'v')}});
}

QByteArray InstallTest::installerBytes()
{
    return readFile(oxutest::Sandbox::binaryDir() + QStringLiteral("/sim/vmexe/fakevmexe"));
}

void InstallTest::makeComponent(const QString& name, const std::vector<ZipEntry>& entries, int depth)
{
    std::vector<ZipEntry> level = entries;
    // Wraps from the innermost level outwards. With depth 3 the entries go into inner2.zip, that
    // goes into inner1.zip, and the named file holds inner1.zip. With depth 1 the loop does not
    // run and the entries sit directly in the named file.
    for (int n = depth - 1; n >= 1; --n)
        level = {{"inner" + QByteArray::number(n) + ".zip", zipBytes(level)}, {"readme.txt", "not a bundle"}};
    ASSERT_TRUE(makeZip(QDir(staging).filePath(name), level));
}

void InstallTest::writeFile(const QString& path, const QByteArray& content) const
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

QByteArray InstallTest::readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty one, without failing
    // the test.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QStringList InstallTest::esxcliCalls(const QString& prefix) const
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(readFile(sim(QStringLiteral("esxcli.log")))).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            out << line;
    return out;
}

QList<InstallerRun> InstallTest::installerRuns() const
{
    QList<InstallerRun> out;
    InstallerRun r;
    for (const QString& line : QString::fromUtf8(readFile(sim(QStringLiteral("vmexe.log")))).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign, so "arg=a=b" yields the argument "a=b".
        const QString value = line.section(QLatin1Char('='), 1);
        // A run is collected between "run" and "end" and added only at "end", so one that was cut
        // short does not appear in the list.
        if (line == QLatin1String("run"))
            r = InstallerRun();
        else if (line == QLatin1String("end"))
            out << r;
        else if (key == QLatin1String("name"))
            r.name = value;
        else if (key == QLatin1String("cwd"))
            r.cwd = value;
        else if (key == QLatin1String("arg"))
            r.args << value;
        else if (key == QLatin1String("code"))
            r.code = value.toInt();
    }
    return out;
}

QStringList InstallTest::stagingContent() const
{
    QStringList out;
    // Hidden and system entries are included so that leftovers of any kind show up. The iterator
    // promises no order, so callers should not rely on one.
    QDirIterator it(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(staging).relativeFilePath(it.next());
    return out;
}

}  // namespace installtest
