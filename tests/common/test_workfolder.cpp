#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "tests/support/log_capture.h"
#include "tests/common/stdout_capture.h"
#include "tests/support/bind_mount.h"
#include "tests/support/sandbox.h"
#include "tests/common/hosttools_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using oxutest::LogCapture;
using oxutest::SandboxTest;

namespace {

// Keeps the process-wide statics of a test from leaking into the next one.
class StaticsGuard {
public:
    StaticsGuard()
        : m_logger(CGlobal::gp_logger),
          m_path(CGlobal::g_gLogFilepath),
          m_engine(CGlobal::g_engineTmpDir),
          m_tmp(CGlobal::g_tmpDir),
          m_old(CGlobal::g_oldZQOXUDir)
    {
    }
    ~StaticsGuard()
    {
        if (CGlobal::gp_logger != m_logger)
            CGlobal::cleanUp();
        CGlobal::gp_logger = m_logger;
        CGlobal::g_gLogFilepath = m_path;
        CGlobal::g_engineTmpDir = m_engine;
        CGlobal::g_tmpDir = m_tmp;
        CGlobal::g_oldZQOXUDir = m_old;
    }

private:
    CLogger* m_logger;
    QString m_path;
    QDir m_engine, m_tmp, m_old;
};


class WorkFolderTest : public SandboxTest {
protected:
    QString defaultWork() const { return sandbox->sandboxed(QStringLiteral("/var/tmp/oxu")); }
    StaticsGuard guard;
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(WorkFolderKeys, DefaultsAreTheHostValues)
{
    const struct {
        HostKey key;
        const char* group;
        QVariant value;
    } keys[] = {
        {HostKey::WorkFolderRoot, "paths", QStringLiteral("/var/tmp")},
        {HostKey::WorkFolderName, "paths", QStringLiteral("oxu")},
        {HostKey::TempFolder, "paths", QStringLiteral("/tmp")},
        {HostKey::OldInstallRoot, "paths", QStringLiteral("/opt/zq")},
        {HostKey::OldInstallName, "paths", QStringLiteral("zqoxu")},
        {HostKey::SystemShell, "commands", QStringLiteral("/bin/sh")},
        {HostKey::ShellCommand, "commands", QStringLiteral("sh")},
        {HostKey::ProcessStartTimeout, "timing", qint64(30000)},
        {HostKey::CommandOutputTimeout, "timing", qint64(30000)},
        {HostKey::SystemCommandTimeout, "timing", qint64(4500000)},
    };
    for (const auto& k : keys) {
        const HostSettingInfo& info = CHostSettings::info(k.key);
        SCOPED_TRACE(info.key);
        EXPECT_STREQ(info.group, k.group);
        EXPECT_EQ(info.defaultValue.toString(), k.value.toString());
    }
}

TEST_F(WorkFolderTest, DefaultRootMakesAPrivateFolder)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), defaultWork());
    EXPECT_EQ(CGlobal::g_tmpDir.absolutePath(), defaultWork());
    EXPECT_EQ(CGlobal::g_oldZQOXUDir.absolutePath(), sandbox->sandboxed(QStringLiteral("/opt/zq/zqoxu")));
    EXPECT_TRUE(QFileInfo(defaultWork()).isDir());
    EXPECT_EQ(modeOf(defaultWork()), 0700u);
    EXPECT_FALSE(QFileInfo::exists(sandbox->sandboxed(QStringLiteral("/opt/zq")))) << "only named, not made";
    ASSERT_TRUE(CGlobal::setTempDir(QString())) << "an existing folder of this user is used again";
}

TEST_F(WorkFolderTest, GivenRootLeavesTheOtherFoldersAlone)
{
    CGlobal::g_tmpDir = QDir(QStringLiteral("/untouched"));
    CGlobal::g_oldZQOXUDir = QDir(QStringLiteral("/untouched-too"));
    const QString root = sandbox->path(QStringLiteral("elsewhere/deeper"));
    oxutest::StdoutCapture out;
    ASSERT_TRUE(CGlobal::setTempDir(root));
    EXPECT_EQ(out.text(), QByteArray());
    EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), root + QStringLiteral("/oxu"));
    EXPECT_EQ(modeOf(root + QStringLiteral("/oxu")), 0700u);
    EXPECT_EQ(CGlobal::g_tmpDir.absolutePath(), QStringLiteral("/untouched"));
    EXPECT_EQ(CGlobal::g_oldZQOXUDir.absolutePath(), QStringLiteral("/untouched-too"));
}

// A work folder that is not the program's own is refused with the folder,
// the reason and the fix; no other folder (the default, its parent) takes its
// place, and nothing is written where a link or another user's folder leads.
TEST_F(WorkFolderTest, AWorkFolderThatIsNotTheProgramsOwnIsRefused)
{
    auto chown65534 = [](const QString& path) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    };
    auto chmodTo = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    struct Case {
        const char* name;
        std::function<void(const QString& root)> arrange;
        QString why;  // %1: the root
    };
    const QString target = sandbox->path(QStringLiteral("target"));
    QDir().mkpath(target);
    const Case cases[] = {
        {"a file of another user's in the work folder's place",
         [&](const QString& root) {
             QDir().mkpath(root);
             QFile f(root + "/oxu");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             chown65534(root + "/oxu");
         },
         QStringLiteral("it belongs to another user")},
        {"a link in the work folder's place",
         [&](const QString& root) { QDir().mkpath(root); ASSERT_TRUE(QFile::link(target, root + "/oxu")); },
         QStringLiteral("it is a link")},
        {"a work folder another user made first",
         [&](const QString& root) { QDir().mkpath(root + "/oxu"); chmodTo(root + "/oxu", 0777); chown65534(root + "/oxu"); },
         QStringLiteral("it belongs to another user")},
        {"a work folder of ours that others may write",
         [&](const QString& root) { QDir().mkpath(root + "/oxu"); chmodTo(root + "/oxu", 0777); },
         QStringLiteral("other users may write in it")},
        {"a folder above that another user owns",
         [&](const QString& root) { QDir().mkpath(root); chown65534(root); },
         QStringLiteral("%1 belongs to another user")},
        {"a folder above that others may write, not sticky",
         [&](const QString& root) { QDir().mkpath(root); chmodTo(root, 0777); },
         QStringLiteral("%1 may be written by other users")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = sandbox->path(QStringLiteral("case%1/root").arg(++n));
        c.arrange(root);
        const QString work = root + QStringLiteral("/oxu");
        for (bool given : {true, false}) {
            SCOPED_TRACE(given ? "given root" : "root from the settings");
            if (!given)
                sandbox->set(HostKey::WorkFolderRoot, root);
            oxutest::StdoutCapture out;
            EXPECT_FALSE(CGlobal::setTempDir(given ? root : QString()));
            const QString why = c.why.contains(QLatin1String("%1")) ? c.why.arg(root) : c.why;
            EXPECT_EQ(out.text().toStdString(),
                      QStringLiteral("ERROR :: The OXU work folder %1 cannot be used: %2. Remove %1 (or make every "
                                     "folder above it root's and writable by no one else) and run the command again.\n")
                          .arg(work, why)
                          .toStdString());
            EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), work);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(defaultWork())) << "no fall-back to the default";
    EXPECT_TRUE(QDir(target).isEmpty());
}

// A work folder that simply cannot be made (a file of ours where a folder
// should be, on the way or in its place; a read-only file system) is said on
// the console, and the run goes on without a logger. No other folder takes
// its place and nothing is made anywhere.
class UnmadeWorkFolderTest : public WorkFolderTest {
protected:
    void expectNotMade(const QString& root)
    {
        const QStringList before = oxutest::tree(sandbox->root());
        for (bool given : {true, false}) {
            SCOPED_TRACE(given ? "given root" : "root from the settings");
            sandbox->set(HostKey::WorkFolderRoot, given ? sandbox->path(QStringLiteral("unused")) : root);
            oxutest::StdoutCapture out;
            EXPECT_FALSE(CGlobal::setTempDir(given ? root : QString()));
            EXPECT_EQ(out.text().toStdString(),
                      QStringLiteral("ERROR :: Not able to create the OXU directory in %1\n\n").arg(root).toStdString());
            EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), root + QStringLiteral("/oxu"));
        }
        CGlobal::gp_logger = nullptr;
        oxutest::StdoutCapture out;
        EXPECT_TRUE(CGlobal::setAppSettings(QStringLiteral("oxu")));
        EXPECT_TRUE(out.text().startsWith("ERROR :: Not able to create the OXU directory in ")) << out.text().constData();
        EXPECT_EQ(CGlobal::gp_logger, nullptr);
        EXPECT_EQ(CGlobal::g_tmpDir.absolutePath(), root + QStringLiteral("/oxu")) << "named, not made";
        EXPECT_EQ(oxutest::tree(sandbox->root()), before);
        EXPECT_FALSE(QFileInfo::exists(defaultWork())) << "no fall-back to the default";
    }
    static void plainFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

TEST_F(UnmadeWorkFolderTest, AFileOfOursOnTheWayOrInItsPlace)
{
    struct Case {
        const char* name;
        const char* root;
        const char* file;
    };
    const Case cases[] = {
        {"the root is a file", "plainfile", "plainfile"},
        {"a file above the root", "plainparent/root", "plainparent"},
        {"a file in the work folder's place", "fileinplace", "fileinplace/oxu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plainFile(sandbox->path(QLatin1String(c.file)));
        expectNotMade(sandbox->path(QLatin1String(c.root)));
    }
}

TEST_F(UnmadeWorkFolderTest, AReadOnlyFileSystem)
{
    const QString root = sandbox->path(QStringLiteral("readonly"));
    const auto mount = oxutest::BindMount::tmpfs(root, MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k,mode=0755");
    if (!mount->mounted())
        GTEST_SKIP() << "mounting is not permitted here";
    expectNotMade(root);
}

TEST_F(WorkFolderTest, AppSettingsStartTheLoggerInTheWorkFolder)
{
    CGlobal::gp_logger = nullptr;
    ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("oxuservice")));
    ASSERT_NE(CGlobal::gp_logger, nullptr);
    EXPECT_EQ(CGlobal::g_gLogFilepath, defaultWork() + QStringLiteral("/oxuservice_1.log"));
    EXPECT_TRUE(QFileInfo(CGlobal::g_gLogFilepath).size() > 0);
}

TEST_F(WorkFolderTest, FolderQueries)
{
    QString dir;
    EXPECT_TRUE(CGlobal::getTempDir(dir));
    EXPECT_EQ(dir, defaultWork());
    EXPECT_EQ(CGlobal::g_tmpDir.absolutePath(), defaultWork());
    QString path = QStringLiteral("x");
    EXPECT_TRUE(CGlobal::getTempPath(path));
    EXPECT_EQ(path, sandbox->sandboxed(QStringLiteral("/tmp")));
    EXPECT_TRUE(CGlobal::getZQPUXTempDir(path));
    EXPECT_EQ(path, sandbox->sandboxed(QStringLiteral("/tmp")));
    EXPECT_TRUE(CGlobal::getOldZQOXUDir());
    EXPECT_EQ(CGlobal::g_oldZQOXUDir.absolutePath(), sandbox->sandboxed(QStringLiteral("/opt/zq/zqoxu")));

    QString version = QStringLiteral("kept");
    EXPECT_FALSE(CGlobal::getOXUVersionStr(QStringLiteral("src"), version));
    EXPECT_EQ(version, QStringLiteral("kept"));
    EXPECT_FALSE(CGlobal::getAppDataStagingDirPath(version));
    EXPECT_EQ(version, QStringLiteral("kept"));
}

TEST(ProcessFlags, AutoModeAndRewriteReset)
{
    const bool previous = CGlobal::isAuto;
    CGlobal::isAuto = true;
    EXPECT_TRUE(CGlobal::isAutoMode());
    CGlobal::isAuto = false;
    EXPECT_FALSE(CGlobal::isAutoMode());
    CGlobal::isAuto = previous;
    CGlobal::g_oxuRewriteFlag = true;
    CGlobal::g_oxuRewriteCalculated = true;
    CGlobal::resetOXURewriteFlag();
    EXPECT_FALSE(CGlobal::g_oxuRewriteFlag);
    EXPECT_FALSE(CGlobal::g_oxuRewriteCalculated);
}

TEST(TextOperations, KeyBetweenTags)
{
    const struct {
        QString text, start, end;
        bool present;
        QString key;
    } cases[] = {
        {"[< StagingDirectory >]", "[<", ">]", true, "StagingDirectory"},
        {"[<>]", "[<", ">]", false, ""},
        {"[<   >]", "[<", ">]", false, ""},
        {"[<a>]>]", "[<", ">]", true, "a>]"},  // the last end tag goes
        {"[<a[<b>]", "[<", ">]", true, "a[<b"},  // the first start tag goes
        {"no tags", "[<", ">]", true, "no tags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.text));
        EXPECT_EQ(CGlobal::checkStringWithinSubstrings(c.text, c.start, c.end), c.present);
        EXPECT_EQ(CGlobal::extractStringWithinSubstrings(c.text, c.start, c.end), c.key);
    }
}

TEST(TextOperations, FileNameOfAUri)
{
    const struct {
        QString uri, name;
    } cases[] = {
        {"http://host/bundles/2024/bundle.qpk", "bundle.qpk"},
        {"http://host/bundles/", ""},
        {"bundle.qpk", "bundle.qpk"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGlobal::extractQPKPathFromURI(c.uri), c.name) << qPrintable(c.uri);
}

TEST_F(WorkFolderTest, UriMasking)
{
    const struct {
        QString uri, masked;
    } cases[] = {
        {"http://host/path/file.qpk", "http://host/path/file.qpk"},
        {"https://host:8443/path", "https://host:8443/path"},
        {"http://user:secret@host/path/b.qpk", "http://<********>host/path/b.qpk"},
        {"https://user:secret@host/b.qpk", "https://<********>host/b.qpk"},
        {"http://user:p@ss@word@host/b.qpk", "http://<********>host/b.qpk"},  // an "@" in the password
        {"http://u:p@host/https/x", "https://<********>host/https/x"},  // "https" anywhere
        {"HTTP://u:p@host/x", "http://<********>host/x"},  // schemes in any case
        {"HTTPS://u:secret@host/x", "https://<********>host/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.uri));
        LogCapture capture(sandbox->path(QStringLiteral("mask.log")));
        QString uri = c.uri;
        CGlobal::maskUsernameAndPassword(uri);
        EXPECT_EQ(uri, c.masked);
        if (c.masked == c.uri)
            EXPECT_TRUE(capture.entries().isEmpty());
        else
            EXPECT_EQ(capture.entries(), QStringList{"[INFO] the masked uri is : " + c.masked});
        EXPECT_FALSE(capture.text().contains(QStringLiteral("secret")));
    }
}

TEST_F(WorkFolderTest, CloseStandardFdsOnlyLogs)
{
    LogCapture capture(sandbox->path(QStringLiteral("fds.log")));
    EXPECT_TRUE(CGlobal::closeStandardFds());
    EXPECT_EQ(capture.entries(), QStringList{QStringLiteral("[INFO] ZQTools: closeStandardFds\n")});
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
}

namespace {

void onAlarm(int) {}

class ShutDownWatcher : public QObject {
public:
    int seen = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == static_cast<QEvent::Type>(192))
            ++seen;
        return false;
    }
};

}  // namespace

TEST(Sleep, FullTimeNegativeAndInterrupted)
{
    EXPECT_EQ(CGlobal::sleep(-1), -1);
    EXPECT_EQ(CGlobal::sleep(0), 0);
    EXPECT_EQ(CGlobal::sleep(20), 0);

    struct sigaction action {}, previous{};
    action.sa_handler = onAlarm;  // no SA_RESTART: the sleep is cut short
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &previous);
    itimerval timer{};
    timer.it_value.tv_usec = 20000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    EXPECT_EQ(CGlobal::sleep(5000), -1);
    ::sigaction(SIGALRM, &previous, nullptr);
}

TEST(ShutDown, PostsOneApplicationEvent)
{
    ShutDownWatcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
    CGlobal::initiateShutDown();
    EXPECT_EQ(watcher.seen, 0) << "delivered later by the event loop";
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(watcher.seen, 1);
    QCoreApplication::instance()->removeEventFilter(&watcher);
}
