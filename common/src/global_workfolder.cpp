#include "common/src/global.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kShutDownEventType = 192;

QString workFolderRoot()
{
    return CHostSettings::text(HostKey::WorkFolderRoot);
}

QString workFolderName()
{
    return CHostSettings::text(HostKey::WorkFolderName);
}

// Makes <root>/<name> (and missing parents). The folder itself is created
// 0700; an existing one is used only when it is a real folder of this user,
// since logs and work files are written into it.
bool makeWorkFolder(const QString& root, QString& made)
{
    if (!QDir().mkpath(root))
        return false;
    const QString path = QDir(root).absoluteFilePath(workFolderName());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    made = path;
    return true;
}

void printNoFolder(const QString& root)
{
    CGlobal::printOnConsole(
        QStringLiteral("ERROR :: Not able to create the OXU directory in %1\n").arg(QFileInfo(root).canonicalFilePath()),
        true);
}

}  // namespace

void CGlobal::setAppSettings(QString appName)
{
    if (setTempDir(QString()))
        initializeOXULogger(appName);
}

bool CGlobal::setTempDir(QString root)
{
    QString made;
    if (!root.isEmpty()) {
        if (makeWorkFolder(root, made)) {
            g_engineTmpDir = QDir(made);
            return true;
        }
        printNoFolder(root);
    }
    const QString defaultRoot = workFolderRoot();
    g_engineTmpDir = QDir(defaultRoot);
    if (!makeWorkFolder(defaultRoot, made)) {
        printNoFolder(defaultRoot);
        return false;
    }
    getOldZQOXUDir();
    g_engineTmpDir = QDir(made);
    QString ignored;
    getTempDir(ignored);
    return true;
}

bool CGlobal::getTempDir(QString& dir)
{
    g_tmpDir = QDir(QDir(workFolderRoot()).absoluteFilePath(workFolderName()));
    dir = g_tmpDir.absolutePath();
    return true;
}

bool CGlobal::getTempPath(QString& path)
{
    path = CHostSettings::text(HostKey::TempFolder);
    return true;
}

bool CGlobal::getZQPUXTempDir(QString& dir)
{
    dir = CHostSettings::text(HostKey::TempFolder);
    return true;
}

bool CGlobal::getOldZQOXUDir()
{
    g_oldZQOXUDir = QDir(CHostSettings::text(HostKey::OldInstallRoot));
    g_oldZQOXUDir = QDir(g_oldZQOXUDir.absoluteFilePath(CHostSettings::text(HostKey::OldInstallName)));
    return true;
}

bool CGlobal::isAutoMode()
{
    return isAuto;
}

void CGlobal::resetOXURewriteFlag()
{
    g_oxuRewriteFlag = false;
    g_oxuRewriteCalculated = false;
}

int CGlobal::sleep(int ms)
{
    if (ms < 0)
        return -1;
    timespec wanted{};
    wanted.tv_sec = ms / 1000;
    wanted.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return ::nanosleep(&wanted, nullptr) == 0 ? 0 : -1;
}

namespace {

QString textWithinTags(const QString& text, const QString& startTag, const QString& endTag)
{
    const int s = text.indexOf(startTag);
    const int e = text.lastIndexOf(endTag);
    QString rest = text;
    if (e >= 0)
        rest.remove(e, endTag.size());
    if (s >= 0)
        rest.remove(s, startTag.size());
    return rest.trimmed();
}

}  // namespace

bool CGlobal::checkStringWithinSubstrings(QString text, QString startTag, QString endTag)
{
    return !textWithinTags(text, startTag, endTag).isEmpty();
}

QString CGlobal::extractStringWithinSubstrings(QString text, QString startTag, QString endTag)
{
    return textWithinTags(text, startTag, endTag);
}

QString CGlobal::extractQPKPathFromURI(QString uri)
{
    return uri.split(QLatin1Char('/')).last();
}

void CGlobal::maskUsernameAndPassword(QString& uri)
{
    // Schemes are case-insensitive: "HTTPS://user:pw@host" carries credentials too.
    static const QRegularExpression withCredentials(REGEX_URI_CHECK, QRegularExpression::CaseInsensitiveOption);
    if (!withCredentials.match(uri).hasMatch())
        return;
    const bool https = uri.contains(QLatin1String("https"), Qt::CaseInsensitive) ||
                       !uri.contains(QLatin1String("http"), Qt::CaseInsensitive);
    const QString scheme = https ? QStringLiteral("https://") : QStringLiteral("http://");
    uri = scheme + REPLACINGSTRING + uri.mid(uri.lastIndexOf(QLatin1Char('@')) + 1);
    OXU_LOG_TAG(LOG_INFO, kToolboxLogTag, QStringLiteral("the masked uri is : %1").arg(uri));
}

bool CGlobal::closeStandardFds()
{
    OXU_LOG_TAG(LOG_INFO, kToolboxLogTag, QStringLiteral("ZQTools: closeStandardFds\n"));
    return true;
}

bool CGlobal::getOXUVersionStr(QString, QString&)
{
    return false;
}

bool CGlobal::getAppDataStagingDirPath(QString&)
{
    return false;
}

void CGlobal::initiateShutDown()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(static_cast<QEvent::Type>(kShutDownEventType)));
}
