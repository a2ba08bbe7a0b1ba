#include "tests/common/test_crypto_support.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"

#include <QFile>
#include <QProcess>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {
cryptotest::LogCapture* g_capture = nullptr;
}

// The test binary is linked with --wrap for CLogger::postLog: every log call of
// the library comes here first and then goes on to the logger.
void wrappedPostLog(CLogger* self, const QString& logFile, CLogger::LogType level, const QByteArray& sourceFile,
                    int line, const QString& message, int category, int unused)
    __asm__("__wrap__ZN7CLogger7postLogERK7QStringNS_7LogTypeERK10QByteArrayiS2_ii");
void realPostLog(CLogger* self, const QString& logFile, CLogger::LogType level, const QByteArray& sourceFile,
                 int line, const QString& message, int category, int unused)
    __asm__("__real__ZN7CLogger7postLogERK7QStringNS_7LogTypeERK10QByteArrayiS2_ii");

void wrappedPostLog(CLogger* self, const QString& logFile, CLogger::LogType level, const QByteArray& sourceFile,
                    int line, const QString& message, int category, int unused)
{
    if (g_capture)
        g_capture->add(level, message);
    realPostLog(self, logFile, level, sourceFile, line, message, category, unused);
}

namespace cryptotest {

LogCapture::LogCapture() : m_previous(g_capture), m_previousLogger(CGlobal::gp_logger)
{
    static CLogger* standIn = new CLogger;
    if (!CGlobal::gp_logger)
        CGlobal::gp_logger = standIn;
    g_capture = this;
}

LogCapture::~LogCapture()
{
    g_capture = m_previous;
    CGlobal::gp_logger = m_previousLogger;
}

QStringList LogCapture::texts(CLogger::LogType level) const
{
    QStringList out;
    for (const LogLine& l : m_lines)
        if (l.level == level)
            out << l.text;
    return out;
}

bool LogCapture::has(CLogger::LogType level, const QString& text) const
{
    return texts(level).contains(text);
}

int LogCapture::countStarting(CLogger::LogType level, const QString& prefix) const
{
    int n = 0;
    for (const QString& t : texts(level))
        n += t.startsWith(prefix) ? 1 : 0;
    return n;
}

bool LogCapture::anyContains(const QString& fragment) const
{
    for (const LogLine& l : m_lines)
        if (l.text.contains(fragment, Qt::CaseInsensitive))
            return true;
    return false;
}

void ensureRealCrypto()
{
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
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "openssl did not finish";
        return QByteArray();
    }
    const QByteArray out = p.readAllStandardOutput();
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
