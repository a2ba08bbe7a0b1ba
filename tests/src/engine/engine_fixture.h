// Shared by the engine tests: a sandbox with a staging tree whose engine is
// fakepux (laid out by sim/fakepux/make-staging-tree.sh), short engine waits,
// the real libcrypto and random device, and readers for what fakepux recorded.
#pragma once

#include "tests/support/sandbox.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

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

class EngineTest : public oxutest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static QString fakepux();
    // Lays out the staging tree (and the bundle description) for a build.
    void makeTree(bool debranded);
    // Writes the scenario; "record=" is added so every run is recorded.
    void scenario(const QString& lines);
    QList<FakepuxRun> runs() const;
    QString recordFile() const { return sandbox->path(QStringLiteral("fakepux.record")); }
    void writeFile(const QString& path, const QByteArray& content) const;
    QByteArray readFile(const QString& path) const;
    // Sets a file's modification time to now plus the seconds given.
    static void setModified(const QString& path, int secondsFromNow);
    // Every regular file below the sandbox root holding the text.
    QStringList filesContaining(const QByteArray& text) const;

    QString staging;
    QString bundle;
    bool debranded = false;
    QDir savedTmpDir;
    QDir savedEngineTmpDir;
};

}  // namespace enginetest
