/*
 * Gives crypto tests a loaded libcrypto, runs of the openssl tool and file access, recording
 * failures in the running gtest test instead of returning a status. A fatal assertion here leaves
 * only the helper, so the caller carries on unless it checks for failure.
 */
#include "tests/common/test_crypto_support.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"

#include <QFile>
#include <QProcess>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace cryptotest {

void ensureRealCrypto()
{
    // An open handle is not enough: it must export this symbol and the AES pointer must be set,
    // otherwise setup runs again.
    if (CGlobal::g_openSSLHandle && dlsym(CGlobal::g_openSSLHandle, "OpenSSL_version_num") &&
        CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc)
        return;
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0) << "libcrypto of the host cannot be loaded";
}

QByteArray openssl(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << "openssl does not start";
        return QByteArray();
    }
    p.write(input);
    // Signals end of input; a command reading standard input would otherwise wait until the
    // timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "openssl did not finish";
        return QByteArray();
    }
    const QByteArray out = p.readAllStandardOutput();
    // A crash or non-zero exit is recorded, but the output is still returned.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
    return out;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return QByteArray();
    }
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
    f.close();
}

}  // namespace cryptotest
