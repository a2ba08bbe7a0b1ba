// Helpers for tests that run the toolbox against the host-tool stand-ins.
#pragma once

#include "tests/support/printers.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace oxutest {

// Writes a file, making its folder first.
inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
    file.close();
}

// Runs a shell command as another local user (uid and gid 65534, no groups)
// and returns its exit status; -1 when it could not be run. Needs root.
inline int asOtherUser(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                                        command});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// Every entry below root (hidden ones too), as sorted relative paths.
inline QStringList tree(const QString& root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next().mid(root.size() + 1);
    names.sort();
    return names;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixture whose commands run the stand-ins of sim/hosttools.
class HostToolsTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    }
    // A file of the stand-ins' folder in the sandbox.
    QString sim(const QString& name) const { return sandbox->path(QStringLiteral("hosttools/") + name); }
    void answer(const QString& file, const QByteArray& content) { writeFile(sim(file), content); }
    // The argument lists a stand-in was called with, one per call.
    QStringList calls(const QString& tool) const
    {
        const QString text = QString::fromUtf8(readFile(sim(tool + QStringLiteral(".log"))));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

}  // namespace oxutest
