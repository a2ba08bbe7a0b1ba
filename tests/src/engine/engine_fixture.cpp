/*
 * Gives each engine test a sandbox whose engine is fakepux, and reads back what that program
 * recorded. SetUp fixes the staging and bundle paths, which makeTree then fills through a shell
 * script. scenario writes the engine's instructions into that tree along with the path of the
 * record file, and runs parses that file once the engine has run. The work folders in CGlobal
 * outlive a test, so they are saved before it and put back after it.
 */
#include "tests/src/engine/engine_fixture.h"

#include "common/src/global.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <sys/time.h>

namespace enginetest {

void EngineTest::SetUp()
{
    SandboxTest::SetUp();
    sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
    sandbox->set(HostKey::EnginePostRunPause, 20);
    sandbox->set(HostKey::EngineWatcherPoll, 40);
    // The function pointers are global to the process, so a later test that finds them set skips
    // the lookup.
    if (!CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc) {
        ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    }
    savedTmpDir = CGlobal::g_tmpDir;
    savedEngineTmpDir = CGlobal::g_engineTmpDir;
    staging = sandbox->path(QStringLiteral("staging"));
    bundle = sandbox->path(QStringLiteral("bundle"));
}

void EngineTest::TearDown()
{
    CGlobal::g_tmpDir = savedTmpDir;
    CGlobal::g_engineTmpDir = savedEngineTmpDir;
    SandboxTest::TearDown();
}

QString EngineTest::fakepux()
{
    return oxutest::Sandbox::binaryDir() + QStringLiteral("/sim/fakepux/fakepux");
}

void EngineTest::makeTree(bool isDebranded)
{
    debranded = isDebranded;
    QProcess p;
    p.start(QStringLiteral("sh"), {oxutest::Sandbox::sourceDir() + QStringLiteral("/sim/fakepux/make-staging-tree.sh"),
                                   fakepux(), staging, debranded ? QStringLiteral("debranded") : QStringLiteral("standard"),
                                   bundle});
    // This is also false when the shell could not be started, so the exit code is read only for a
    // script that ended within 30 seconds.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

void EngineTest::scenario(const QString& lines)
{
    // The newline before "record=" ends the caller's last line, so lines needs none of its own and
    // may be empty.
    writeFile(staging + QStringLiteral("/x64/fakepux.scenario"),
              (lines + QStringLiteral("\nrecord=") + recordFile() + QLatin1Char('\n')).toUtf8());
}

// A run is added only at its "end" line, so a record cut off in the middle is dropped. With no
// record file the list is empty.
QList<FakepuxRun> EngineTest::runs() const
{
    QList<FakepuxRun> out;
    const QStringList lines = QString::fromUtf8(readFile(recordFile())).split(QLatin1Char('\n'));
    FakepuxRun r;
    for (const QString& line : lines) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first '=', so "env=A=b" gives the key "env" and the value
        // "A=b".
        const QString value = line.section(QLatin1Char('='), 1);
        if (line == QLatin1String("run"))
            r = FakepuxRun();
        else if (line == QLatin1String("end"))
            out.append(r);
        else if (key == QLatin1String("arg"))
            r.args << value;
        else if (key == QLatin1String("cwd"))
            r.cwd = value;
        else if (key == QLatin1String("env"))
            r.env << value;
        else if (key == QLatin1String("key"))
            r.key = value;
        else if (key == QLatin1String("mode"))
            r.mode = value;
        else if (key == QLatin1String("text_hex"))
            r.text = QString::fromLatin1(QByteArray::fromHex(value.toLatin1()));
        else if (key == QLatin1String("decode"))
            r.decode = value;
    }
    return out;
}

void EngineTest::writeFile(const QString& path, const QByteArray& content) const
{
    // Drops the last part of the path: for "/a/b/c.txt" the folder "/a/b" is made.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

QByteArray EngineTest::readFile(const QString& path) const
{
    // A file that can't be opened reads the same as an empty one.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void EngineTest::setModified(const QString& path, int secondsFromNow)
{
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    // A negative number of seconds puts the file in the past. Access and modification time get the
    // same value.
    times[0].tv_sec += secondsFromNow;
    times[1] = times[0];
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

QStringList EngineTest::filesContaining(const QByteArray& text) const
{
    QStringList out;
    QDirIterator it(sandbox->root(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(text))
            out << path;
    }
    return out;
}

}  // namespace enginetest
