// Shared by the engine tests: a sandbox with a staging tree whose engine is
// fakepux (laid out by sim/fakepux/make-staging-tree.sh), short engine waits,
// the real libcrypto and random device, and readers for what fakepux recorded.
// EngineFixture takes the base fixture, so the adapter's tests can put it on
// top of the namespace fixture (kelsim) and the units' tests on the sandbox.
#pragma once

#include "common/src/global.h"
#include "src/engine/engineinput.h"
#include "src/engine/engineoperations.h"
#include "src/engine/enginerun.h"
#include "tests/support/sandbox.h"
#include "tests/support/staging_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/time.h>

namespace enginetest {

// One engine run as fakepux recorded it.
struct FakepuxRun {
    QStringList args;
    QString cwd;
    QStringList env;
    QString key;
    QString mode;
    QString text;  // the decoded input text
    QString decode;
};

template <class Base>
class EngineFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        this->sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
        this->sandbox->set(HostKey::EnginePostRunPause, 20);
        this->sandbox->set(HostKey::EngineWatcherPoll, 40);
        if (!CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc) {
            ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
        }
        savedTmpDir = CGlobal::g_tmpDir;
        savedEngineTmpDir = CGlobal::g_engineTmpDir;
        staging = this->sandbox->path(QStringLiteral("staging"));
        bundle = this->sandbox->path(QStringLiteral("bundle"));
    }
    void TearDown() override
    {
        CGlobal::g_tmpDir = savedTmpDir;
        CGlobal::g_engineTmpDir = savedEngineTmpDir;
        Base::TearDown();
    }

    static QString fakepux() { return oxutest::Sandbox::binaryDir() + QStringLiteral("/sim/fakepux/fakepux"); }

    // Lays out the staging tree (and the bundle description) for a build.
    void makeTree(bool isDebranded)
    {
        debranded = isDebranded;
        oxutest::layOutStagingTree(staging, debranded ? QStringLiteral("debranded") : QStringLiteral("standard"),
                                   bundle);
    }

    // The adapter's context for the tree made last.
    EngineContext context() const
    {
        EngineContext c;
        c.stagingDir = staging;
        c.sourcePath = bundle;
        c.debranded = debranded;
        c.zqpuxVersion = QStringLiteral("8.1");
        return c;
    }

    // The encrypted input file of o in the staging tree and a run of fakepux
    // that reads it, as the adapter sets one up.
    void prepareRun(const EngineInputOptions& o, EngineRun& run)
    {
        QString key;
        const QString path = inputFilePath(staging, o.mode);
        ASSERT_EQ(createEncryptedInputFile(prepareInputFileContents(o), path, key), 0);
        run.stagingDir = staging;
        getCommandArgList(run.args, path, o.mode, false);
        run.timeoutMs = 30000;
        run.stdinText = key;
    }

    // Writes the scenario; "record=" is added so every run is recorded.
    void scenario(const QString& lines)
    {
        writeFile(staging + QStringLiteral("/x64/fakepux.scenario"),
                  (lines + QStringLiteral("\nrecord=") + recordFile() + QLatin1Char('\n')).toUtf8());
    }

    QList<FakepuxRun> runs() const
    {
        QList<FakepuxRun> out;
        const QStringList lines = QString::fromUtf8(readFile(recordFile())).split(QLatin1Char('\n'));
        FakepuxRun r;
        for (const QString& line : lines) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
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

    QString recordFile() const { return this->sandbox->path(QStringLiteral("fakepux.record")); }

    void writeFile(const QString& path, const QByteArray& content) const
    {
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(content), content.size());
    }

    QByteArray readFile(const QString& path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return f.readAll();
    }

    // Sets a file's modification time to now plus the seconds given.
    static void setModified(const QString& path, int secondsFromNow)
    {
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec += secondsFromNow;
        times[1] = times[0];
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
    }

    // Every regular file below the sandbox root holding the text, except
    // below the folders given.
    QStringList filesContaining(const QByteArray& text, const QStringList& skip = QStringList()) const
    {
        QStringList out;
        QDirIterator it(this->sandbox->root(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            bool skipped = false;
            for (const QString& folder : skip)
                skipped = skipped || path.startsWith(folder + QLatin1Char('/'));
            if (!skipped && readFile(path).contains(text))
                out << path;
        }
        return out;
    }

    QString staging;
    QString bundle;
    bool debranded = false;
    QDir savedTmpDir;
    QDir savedEngineTmpDir;
};

using EngineTest = EngineFixture<oxutest::SandboxTest>;

}  // namespace enginetest
