// Shared by the verification tests: a sandbox whose rpm is the stand-in on a
// sandbox database, the test trust set made at configure time (its private
// halves, engine files and packages), staging trees laid out per test, and
// the reference tools (sha512sum, the signing tool) as oracles.
#pragma once

#include "tests/common/hosttools_util.h"
#include "tests/support/log_capture.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "src/verify/securityutilitylinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <gtest/gtest.h>

namespace verifytest {

#ifdef OXU_TEST_TRUST_DIR
inline QString trustDir()
{
    return QStringLiteral(OXU_TEST_TRUST_DIR);
}
#else
inline QString trustDir()
{
    return QString();
}
#endif

inline QString trust(const QString& relative)
{
    return trustDir() + QLatin1Char('/') + relative;
}

inline const QStringList& otherBuildFiles()
{
    static const QStringList f{"gatherlogs.sh",         "x64/zqoncfg",          "x64/zqpux_bin_x64",
                               "x64/zqpux_service_x64", "x64/zqpux_drop_table_x64", "x64/libzqoncfg64.so",
                               "x64/zqpux_migration_x64"};
    return f;
}

inline const QStringList& debrandedFiles()
{
    static const QStringList f{"gatherlogs.sh",       "x64/zqoncfg",         "x64/pux_bin_x64", "x64/pux_service_x64",
                               "x64/pux_drop_table_x64", "x64/libzqoncfg64.so", "x64/pux_migration_x64"};
    return f;
}

// "<role> <short id> <full id>" lines written by the trust-set generator.
struct KeyId {
    QString shortId, fullId;
};
inline QMap<QString, KeyId> keyIds()
{
    QMap<QString, KeyId> ids;
    for (const QString& line : QString::fromUtf8(oxutest::readFile(trust("keyids"))).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ');
        if (f.size() == 3)
            ids.insert(f[0], {f[1].toLower(), f[2].toLower()});
    }
    return ids;
}

// Runs a program to its end; returns its standard output, or fails the test.
inline QByteArray tool(const QString& program, const QStringList& args, const QString& workDir = QString(),
                       int* exitCode = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
    if (exitCode)
        *exitCode = p.exitCode();
    else
        EXPECT_EQ(p.exitCode(), 0) << qPrintable(program + ' ' + args.join(' ')) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

class VerifyTest : public oxutest::HostToolsTest {
public:
    void SetUp() override
    {
        if (trustDir().isEmpty())
            GTEST_SKIP() << "built with trust data of its own: the test trust set is not there";
        HostToolsTest::SetUp();
        if (!CGlobal::g_openSSLHandle) {
            ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0) << "libcrypto of the host cannot be loaded";
        }
        QDir().mkpath(CHostSettings::text(HostKey::TempFolder));
        prepareStaging();
        startFolder = QDir::currentPath();
    }
    void TearDown() override
    {
        if (!trustDir().isEmpty()) {
            // No verification moves the process's working folder, and none
            // leaves a private folder behind.
            EXPECT_EQ(QDir::currentPath(), startFolder);
            EXPECT_TRUE(QDir(CHostSettings::text(HostKey::TempFolder))
                            .entryList(QStringList{"oxu-verify-*"}, QDir::AllEntries | QDir::Hidden)
                            .isEmpty());
        }
        HostToolsTest::TearDown();
    }

    QString staging(const QString& relative = QString()) const
    {
        return sandbox->path(relative.isEmpty() ? QStringLiteral("staging") : QStringLiteral("staging/") + relative);
    }
    // The staging folder as the program makes it (0700, marked), again after
    // a test removed it.
    void prepareStaging() { ASSERT_EQ(CStagingFolder::prepare(staging()), CStagingFolder::Outcome::Ready); }
    void put(const QString& relative, const QByteArray& content)
    {
        if (!QFileInfo::exists(staging()))
            prepareStaging();
        oxutest::writeFile(staging(relative), content);
    }
    QByteArray staged(const QString& relative) const { return oxutest::readFile(staging(relative)); }

    // Copies the test engine files of one build ("740", ..., or "debranded").
    void stageEngine(const QString& build)
    {
        const QString from = trust("engine/" + build);
        for (const QString& f : build == "debranded" ? debrandedFiles() : otherBuildFiles())
            put(f, oxutest::readFile(from + '/' + f));
    }
    void flipByte(const QString& relative)
    {
        QByteArray data = staged(relative);
        ASSERT_FALSE(data.isEmpty());
        data[0] = static_cast<char>(data.at(0) ^ 0x01);
        put(relative, data);
    }
    // Signs a staged list with one of the engine-list keys ("newkel5", "kel5").
    void sign(const QString& signer, const QString& list, const QString& signature)
    {
        tool(QDir(oxutest::Sandbox::sourceDir()).filePath("sim/compsign/compsign"),
             {trust("private/" + signer + ".key"), staging(list), staging(signature)});
    }
    void stagePackage(const QString& name, const QString& as = QString())
    {
        ASSERT_TRUE(QFile::copy(trust("components/" + name), staging(as.isEmpty() ? name : as)));
    }

    // Points the digest tool at a wrapper that first lays the given files into
    // the staging folder on every call: lists changed after their check.
    void forgeOnEveryDigest(const QMap<QString, QByteArray>& files)
    {
        const QString forged = sandbox->path("forged");
        for (auto it = files.begin(); it != files.end(); ++it)
            oxutest::writeFile(forged + '/' + it.key(), it.value());
        const QString real = QStandardPaths::findExecutable("sha512sum");
        ASSERT_FALSE(real.isEmpty());
        const QString wrapper = sandbox->path("forging-sha512sum");
        oxutest::writeFile(wrapper, ("#!/bin/sh\ncp -f '" + forged + "'/* '" + staging() + "'/ || exit 99\nexec '" + real +
                                     "' \"$@\"\n")
                                        .toUtf8());
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        sandbox->set(HostKey::Sha512SumCommand, wrapper);
    }

    // Host's rpm on the sandbox database, through the stand-in.
    QByteArray rpm(const QStringList& args, int* exitCode = nullptr)
    {
        return tool(CHostSettings::text(HostKey::RpmCommand), args, QString(), exitCode);
    }
    QStringList installedKeys()
    {
        int rc = 0;
        const QString out = QString::fromUtf8(rpm({"-q", "gpg-pubkey"}, &rc));
        return rc == 0 ? out.split('\n', Qt::SkipEmptyParts) : QStringList();
    }
    // rpm's own name of an installed key, from its own listing.
    QString packageName(const QString& role)
    {
        for (const QString& name : installedKeys()) {
            if (name.startsWith("gpg-pubkey-" + keyIds()[role].shortId + "-"))
                return name;
        }
        return QString();
    }
    QString gpgKeyFile() const { return CHostSettings::text(HostKey::GpgKeyFile); }

    CSecurityUtilityLinux utility;
    QString startFolder;
};

}  // namespace verifytest
