// CGlobal's work folders and process-wide settings: the work folder made at
// start-up (by the program's entry through setAppSettings), the folder
// queries, the sleep and the text and address helpers every subsystem calls.
#include "common/src/global.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/trustedpath.h"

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

enum class WorkFolder { Ready, NotMade, Refused };

// Makes <root>/<name> (and missing parents). The work folder is the
// program's own, since logs, results, records and backups are written into
// it as root: made 0700, or an existing real folder of this user that nobody
// else may write, below folders that pass the trusted-path test. One that
// exists and is not ours is Refused with why; one that simply cannot be made
// (a read-only file system, a file of ours where a folder should be) is
// NotMade. Either way no other folder stands in for it.
WorkFolder makeWorkFolder(const QString& root, QString& made, QString& why)
{
    made = QDir::cleanPath(QDir(root).absoluteFilePath(workFolderName()));
    if (!QDir().mkpath(root))
        return WorkFolder::NotMade;
    const QByteArray native = QFile::encodeName(made);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return WorkFolder::NotMade;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return WorkFolder::NotMade;
    if (S_ISLNK(st.st_mode))
        why = QStringLiteral("it is a link");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to another user");
    else if (!S_ISDIR(st.st_mode))
        return WorkFolder::NotMade;
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = QStringLiteral("other users may write in it");
    if (!why.isEmpty())
        return WorkFolder::Refused;
    if (!trustedpath::folderTrusted(made, why))
        return WorkFolder::Refused;
    return WorkFolder::Ready;
}

void printRefusal(const QString& folder, const QString& why)
{
    CGlobal::printOnConsole(QStringLiteral("ERROR :: The OXU work folder %1 cannot be used: %2. Remove %1 (or make "
                                           "every folder above it root's and writable by no one else) and run the "
                                           "command again.")
                                .arg(folder, why),
                            true);
}

void printNotMade(const QString& root)
{
    // A root that does not resolve (a file on the way) is named as given.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    CGlobal::printOnConsole(QStringLiteral("ERROR :: Not able to create the OXU directory in %1\n")
                                .arg(canonical.isEmpty() ? QDir::cleanPath(QDir(root).absolutePath()) : canonical),
                            true);
}

// The work folder below root (the setting when empty), printed about when it
// is not Ready. g_engineTmpDir names it in every case: a road that needs a
// file there fails on its own, and nothing lands in a folder above it.
WorkFolder prepareWorkFolder(QString root)
{
    QString made;
    QString why;
    const bool given = !root.isEmpty();
    if (!given)
        root = workFolderRoot();
    const WorkFolder outcome = makeWorkFolder(root, made, why);
    CGlobal::g_engineTmpDir = QDir(made);
    if (!given) {
        // Only named: the folders need not exist.
        CGlobal::getOldZQOXUDir();
        QString ignored;
        CGlobal::getTempDir(ignored);
    }
    if (outcome == WorkFolder::Refused)
        printRefusal(made, why);
    else if (outcome == WorkFolder::NotMade)
        printNotMade(root);
    return outcome;
}

}  // namespace

bool CGlobal::setAppSettings(QString appName)
{
    switch (prepareWorkFolder(QString())) {
    case WorkFolder::Refused:
        return false;
    case WorkFolder::NotMade:
        // The run goes on without a logger: every log line is dropped.
        return true;
    case WorkFolder::Ready:
        break;
    }
    initializeOXULogger(appName);
    return true;
}

bool CGlobal::setTempDir(QString root)
{
    return prepareWorkFolder(root) == WorkFolder::Ready;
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
