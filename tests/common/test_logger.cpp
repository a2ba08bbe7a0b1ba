/*
 * Checks CLogger from its set-up to the bytes in the file, then the one logger that CGlobal keeps
 * for the process. A logger has to be initialized before a file can be registered; registering
 * writes the banner, and postLog() writes only to registered paths. The tests read the file
 * straight after postLog(), so an entry has to be complete when that call returns. Where entries
 * are compared, the size after registering marks where the banner ends. The last tests cover the
 * choice of the numbered log file and CGlobal's static logger members, which have to be restored.
 */
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/logger_p.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using oxutest::LogCapture;
using oxutest::SandboxTest;

namespace {

// Three letters for the month, then day, year and a time with milliseconds and am or pm. It has no
// anchors, so that the tests can build it into longer patterns for whole lines.
const QString kTimePattern = QStringLiteral("[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m");

// A file that cannot be opened reads as empty, so a missing log shows up as a failed comparison in
// the test.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion returns from here only; the calling test goes on and is marked failed.
void makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(size));  // sparse: size without the bytes
}

class LoggerTest : public SandboxTest {
protected:
    QString logPath() const { return sandbox->path(QStringLiteral("test.log")); }
};

}  // namespace

TEST_F(LoggerTest, BannerIsFiveBoxedLines)
{
    CLogger logger;
    ASSERT_TRUE(logger.initialize());
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("OXU Log")));
    const QStringList lines = QString::fromUtf8(readAll(logPath())).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);  // five lines, each ending in a line feed
    EXPECT_EQ(lines[5], QString());
    // The box is as wide as both default columns together, 33 + 90 = 123. Text lines are padded to
    // 122 so that the closing asterisk lands in the last place.
    const QString stars(123, QLatin1Char('*'));
    EXPECT_EQ(lines[0], stars);
    EXPECT_EQ(lines[1], QStringLiteral("*          OXU Log").leftJustified(122) + "*");
    EXPECT_TRUE(QRegularExpression("^\\*          " + kTimePattern + " +\\*$").match(lines[2]).hasMatch()) << qPrintable(lines[2]);
    EXPECT_EQ(lines[2].size(), 123);
    EXPECT_EQ(lines[3], QStringLiteral("*          OXU Version: 2.5.0.0.\"83\".exported.x64").leftJustified(122) + "*");
    EXPECT_EQ(lines[4], stars);

    // A title longer than the box is not cut; the closing asterisk moves right.
    const QString longTitle(130, QLatin1Char('t'));
    const QString second = sandbox->path(QStringLiteral("second.log"));
    ASSERT_TRUE(logger.registerLogFile(second, longTitle));
    EXPECT_EQ(QString::fromUtf8(readAll(second)).split(QLatin1Char('\n')).value(1), "*          " + longTitle + "*");
}

TEST_F(LoggerTest, RegistrationRefusals)
{
    CLogger early;
    // A refusal has to come before the file is touched, hence the check that no file was created.
    EXPECT_FALSE(early.registerLogFile(logPath(), QStringLiteral("t"))) << "before initialize";
    EXPECT_FALSE(QFile::exists(logPath()));

    CLogger logger;
    logger.initialize();
    EXPECT_FALSE(logger.registerLogFile(QString(), QStringLiteral("t")));
    EXPECT_FALSE(logger.registerLogFile(sandbox->path(QStringLiteral("no/such/folder/x.log")), QStringLiteral("t")));
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    // Kept for comparison: the result alone would not show whether the refused second call had
    // still appended a banner.
    const QByteArray once = readAll(logPath());
    EXPECT_FALSE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    EXPECT_EQ(readAll(logPath()), once) << "no second banner";
}

TEST_F(LoggerTest, ContinuedFileGetsAnotherBanner)
{
    {
        QFile f(logPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    CLogger logger;
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    const QByteArray content = readAll(logPath());
    // Registering appends, so a log continued by a later run keeps its earlier entries in front of
    // the new banner.
    EXPECT_TRUE(content.startsWith("earlier\n*****"));
}

TEST_F(LoggerTest, LineEntryFormat)
{
    CLogger logger;
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    // The size counts bytes, so the banner is cut from the raw bytes below, before they are
    // decoded to text.
    const qint64 bannerSize = QFileInfo(logPath()).size();
    // Only the file name is left of the path, giving "source.cpp:42". The last two arguments leave
    // no trace in the entry.
    logger.postLog(logPath(), CLogger::LOG_WARN, QByteArray("/some/where/source.cpp"), 42, QStringLiteral("careful"), 0, 3);
    const QString entry = QString::fromUtf8(readAll(logPath()).mid(bannerSize));
    const QRegularExpression expected("^\\[WARN\\] :: " + kTimePattern + " :: \\[source\\.cpp:42\\] :: careful\\n\\n$");
    EXPECT_TRUE(expected.match(entry).hasMatch()) << qPrintable(entry);
}

TEST_F(LoggerTest, EntryWithoutLocationAndLevelWords)
{
    // The first false switches the location off: the entry goes from the time straight to the
    // message, although a file and a line are passed below.
    CLogger logger(QStringLiteral("x"), CLogger::LOG_MODE_DEFAULT, false, false, CLogger::LOG_FORMAT_LINE);
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    const qint64 bannerSize = QFileInfo(logPath()).size();
    logger.postLog(logPath(), CLogger::LOG_ERROR, QByteArray("a.cpp"), 1, QStringLiteral("bad"));
    const QString entry = QString::fromUtf8(readAll(logPath()).mid(bannerSize));
    EXPECT_TRUE(QRegularExpression("^\\[ERROR\\] :: " + kTimePattern + " :: bad\\n\\n$").match(entry).hasMatch())
        << qPrintable(entry);

    // Levels 4 and -1 lie outside the known ones and are cast on purpose; their word comes without
    // brackets.
    const struct {
        int level;
        const char* word;
    } words[] = {{0, "[INFO]"}, {1, "[WARN]"}, {2, "[ERROR]"}, {3, "[DEBUG]"}, {4, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& w : words)
        EXPECT_EQ(CLogger::typeToString(static_cast<CLogger::LogType>(w.level)), QString::fromLatin1(w.word));
}

TEST_F(LoggerTest, MessagesAreBrokenAtLineEndsAndEvery100Characters)
{
    const QString a100(100, QLatin1Char('a'));
    const QString b100(100, QLatin1Char('b'));
    const QString c50(50, QLatin1Char('c'));
    // Each piece is trimmed and gets a line feed, and one more closes the entry. So 250 characters
    // become pieces of 100, 100 and 50, while a message that ends in a line feed has an empty last
    // piece and three line feeds in the end.
    const struct {
        QString message;
        QString written;  // what follows " :: " up to the end of the entry
    } cases[] = {
        {QStringLiteral("one"), QStringLiteral("one\n\n")},
        {QStringLiteral("first\nsecond"), QStringLiteral("first\nsecond\n\n")},
        {QStringLiteral("ends in a line feed\n"), QStringLiteral("ends in a line feed\n\n\n")},
        {QStringLiteral("top\n    indented"), QStringLiteral("top\nindented\n\n")},
        {a100 + b100 + c50, a100 + "\n" + b100 + "\n" + c50 + "\n\n"},
        {QString(), QStringLiteral("\n\n")},
        // A line of the message never starts like an entry or a banner.
        {QStringLiteral("x\n[ERROR] :: forged\n*** banner"), QStringLiteral("x\n [ERROR] :: forged\n *** banner\n\n")},
        {QStringLiteral("esc\x1b[2J\rcr"), QStringLiteral("esc\\x1b[2J\\rcr\n\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.message));
        QFile::remove(logPath());
        CLogger logger(QStringLiteral("x"), CLogger::LOG_MODE_DEFAULT, false, false, CLogger::LOG_FORMAT_LINE);
        logger.initialize();
        ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
        const qint64 bannerSize = QFileInfo(logPath()).size();
        logger.postLog(logPath(), CLogger::LOG_INFO, QByteArray("a.cpp"), 1, c.message);
        const QString entry = QString::fromUtf8(readAll(logPath()).mid(bannerSize));
        // Skips the separator behind the level and the one behind the time; 4 is the length of "
        // :: ". Counting from the front matters because a message may contain the separator
        // itself, as the one with "[ERROR] :: forged" does.
        const int body = entry.indexOf(QStringLiteral(" :: "), entry.indexOf(QStringLiteral(" :: ")) + 4) + 4;
        EXPECT_EQ(entry.mid(body), c.written);
    }
}

TEST(LoggerColumnize, BorderedPiecesAreFramedToTheWidth)
{
    // The frame takes four characters, "| " and " |", so a width of 9 leaves five for text:
    // "abcdefgh" becomes "abcde" and "fgh", the second padded to five. The line feed starts a new
    // piece even though "fgh" leaves room.
    const QStringList pieces = CLoggerPrivate::columnize(QStringLiteral("abcdefgh\nxy"), 9, true);
    const QStringList expected = {"| abcde |", "| fgh   |", "| xy    |"};
    EXPECT_EQ(pieces, expected);
    // Empty text gives one empty piece instead of none, so an empty message still has a line to
    // write.
    EXPECT_EQ(CLoggerPrivate::columnize(QString(), 100, false), QStringList{QString()});
    // A width too small for the frame still makes progress.
    EXPECT_EQ(CLoggerPrivate::columnize(QStringLiteral("ab"), 2, true).size(), 2);
}

TEST_F(LoggerTest, DebugDroppedUnregisteredIgnoredNoWorkerSilent)
{
    CLogger logger;
    // Without a worker there is nothing to write with; the call only has to return without doing
    // harm.
    logger.postLog(logPath(), CLogger::LOG_ERROR, "a.cpp", 1, QStringLiteral("no worker yet"));
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    const QByteArray banner = readAll(logPath());
    logger.postLog(logPath(), CLogger::LOG_DEBUG, "a.cpp", 1, QStringLiteral("hidden"));
    logger.postLog(sandbox->path(QStringLiteral("other.log")), CLogger::LOG_ERROR, "a.cpp", 1, QStringLiteral("elsewhere"));
    // Neither the debug entry nor the one for the other path may have reached this file. The next
    // check shows that posting to an unregistered path does not create that file either.
    EXPECT_EQ(readAll(logPath()), banner);
    EXPECT_FALSE(QFile::exists(sandbox->path(QStringLiteral("other.log"))));

    // Takes effect on a logger that is already running, with no new registration.
    logger.setDebugMode(true);
    logger.postLog(logPath(), CLogger::LOG_DEBUG, "a.cpp", 1, QStringLiteral("shown"));
    EXPECT_TRUE(readAll(logPath()).contains("[DEBUG] :: "));

    logger.unregisterLogFile(logPath());
    const QByteArray before = readAll(logPath());
    logger.postLog(logPath(), CLogger::LOG_INFO, "a.cpp", 1, QStringLiteral("after unregister"));
    EXPECT_EQ(readAll(logPath()), before);
}

TEST_F(LoggerTest, BlockAndTableFormats)
{
    {
        CLogger logger(QStringLiteral("x"), CLogger::LOG_MODE_DEFAULT, true, false, CLogger::LOG_FORMAT_BLOCK);
        logger.initialize();
        ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
        const qint64 bannerSize = QFileInfo(logPath()).size();
        logger.postLog(logPath(), CLogger::LOG_INFO, "dir/f.cpp", 7, QStringLiteral("hello"));
        const QString entry = QString::fromUtf8(readAll(logPath()).mid(bannerSize));
        EXPECT_TRUE(QRegularExpression("^\\[INFO\\] " + kTimePattern + " f\\.cpp:7  \\n-- Message --\\nhello\\n\\n$")
                        .match(entry).hasMatch())
            << qPrintable(entry);
    }
    // The second logger starts with a fresh file, so the block entry and its banner are gone
    // before the table is measured.
    QFile::remove(logPath());
    {
        CLogger logger(QStringLiteral("x"), CLogger::LOG_MODE_DEFAULT, true, false, CLogger::LOG_FORMAT_TABLE);
        logger.initialize();
        ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
        const qint64 bannerSize = QFileInfo(logPath()).size();
        logger.postLog(logPath(), CLogger::LOG_INFO, "f.cpp", 7, QStringLiteral("hello"));
        // Four characters of each column go to its frame, so the default widths of 33 and 90 leave
        // 29 and 86 for text. The closing rule spans both, 123 in all, and the split gives a
        // sixth, empty row behind the last line feed.
        const QStringList rows = QString::fromUtf8(readAll(logPath()).mid(bannerSize)).split('\n');
        // level, time, location and an empty context in column 0; the message in column 1
        ASSERT_EQ(rows.size(), 6);
        EXPECT_EQ(rows[0], "| " + QStringLiteral("[INFO]").leftJustified(29) + " || " + QStringLiteral("hello").leftJustified(86) + " |");
        EXPECT_EQ(rows[2], "| " + QStringLiteral("f.cpp:7").leftJustified(29) + " || " + QString(86, ' ') + " |");
        EXPECT_EQ(rows[3], "| " + QString(29, ' ') + " || " + QString(86, ' ') + " |");
        EXPECT_EQ(rows[4], QString(123, '='));
        EXPECT_EQ(rows[5], QString());
    }
}

TEST_F(LoggerTest, WidthAndFormatReachTheWorkerAtInitialize)
{
    CLogger logger;
    EXPECT_EQ(logger.getColumnLength(0), 33);
    EXPECT_EQ(logger.getColumnLength(1), 90);
    // There are two columns, numbered 0 and 1; asking for another gives 0 instead of reading past
    // them.
    EXPECT_EQ(logger.getColumnLength(2), 0);
    logger.setColumnLength(5, 1);  // ignored
    logger.setColumnLength(0, 10);
    logger.setColumnLength(1, 20);
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    // The banner follows the widths set before initialize(): 10 + 20 makes 30 asterisks, and the
    // line feed right behind them rules out a longer row.
    EXPECT_TRUE(readAll(logPath()).startsWith(QByteArray(30, '*') + '\n'));
}

TEST_F(LoggerTest, ConcurrentEntriesStayWhole)
{
    CLogger logger(QStringLiteral("x"), CLogger::LOG_MODE_DEFAULT, false, false, CLogger::LOG_FORMAT_LINE);
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(logPath(), QStringLiteral("t")));
    const qint64 bannerSize = QFileInfo(logPath()).size();
    // At 150 characters every message is broken into 100 and 50, so an entry spans several lines
    // and text from another thread between them would spoil the pattern.
    const QString longLine(150, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Logger and text are captured by reference, so all threads have to be joined before the
        // test may leave or read the file.
        threads.emplace_back([&logger, &longLine, t, this]() {
            for (int i = 0; i < 200; ++i)
                logger.postLog(logPath(), CLogger::LOG_INFO, "a.cpp", t, longLine);
        });
    }
    for (auto& th : threads)
        th.join();
    const QString all = QString::fromUtf8(readAll(logPath()).mid(bannerSize));
    // An entry ends in an empty line and has none inside, so this split gives back the entries: 4
    // threads with 200 each make 800.
    const QStringList entries = all.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(entries.size(), 800);
    const QRegularExpression whole("^\\[INFO\\] :: " + kTimePattern + " :: x{100}\\nx{50}$");
    for (const QString& e : entries)
        ASSERT_TRUE(whole.match(e).hasMatch()) << qPrintable(e);
}

TEST_F(LoggerTest, HexDumpWritesOneInfoEntry)
{
    LogCapture capture(logPath());
    // Bytes are written without a leading zero, 10 as "a" and 0 as "0". A length of 0 still makes
    // an entry, one with no text.
    const unsigned char bytes[] = {10, 255, 0};
    CGlobal::hexDump(bytes, 3);
    CGlobal::hexDump(bytes, 0);
    // The entry's piece is trimmed like every piece, so the last blank goes.
    EXPECT_EQ(capture.entries(), (QStringList{"[INFO] a ff 0", "[INFO] "}));
    EXPECT_TRUE(capture.text().contains(QStringLiteral(":: [global:"))) << "logged under the toolbox's tag";
}

namespace {

// One folder and what the choice makes of it. The expected name need not be among the remaining
// files, because the function only picks a name and does not create the file.
struct RollCase {
    const char* name;
    QString app;
    QList<QPair<QString, qint64>> files;  // name, size
    QString expected;
    QStringList remaining;  // numbered files left afterwards (sorted)
};

}  // namespace

TEST_F(LoggerTest, LogFileChoiceAndRollOver)
{
    // The largest size at which a file is still continued: at 9999999 bytes oxu_3.log stays in
    // use, and one byte more moves on to oxu_4.log.
    const qint64 limit = 9999999;
    // Older files go only at a roll over: with oxu_3.log too big, 1 and 2 are deleted and 3 stays.
    // The newest is found by its number, not by its spelling, so oxu_10.log comes after oxu_2.log.
    const QList<RollCase> cases = {
        {"empty folder", "oxu", {}, "oxu_1.log", {}},
        {"at the limit", "oxu", {{"oxu_3.log", limit}}, "oxu_3.log", {"oxu_3.log"}},
        {"over the limit", "oxu", {{"oxu_3.log", limit + 1}}, "oxu_4.log", {"oxu_3.log"}},
        {"roll over keeps the previous newest",
         "oxu",
         {{"oxu_1.log", 5}, {"oxu_2.log", 5}, {"oxu_3.log", limit + 1}},
         "oxu_4.log",
         {"oxu_3.log"}},
        {"small numbered files stay",
         "oxu",
         {{"oxu_1.log", 5}, {"oxu_2.log", 5}, {"oxu_10.log", 5}},
         "oxu_10.log",
         {"oxu_10.log", "oxu_1.log", "oxu_2.log"}},
        {"service files are not the on-demand role's",
         "oxu",
         {{"oxuservice_7.log", limit + 1}},
         "oxu_1.log",
         {"oxuservice_7.log"}},
        {"on-demand files are not the service role's",
         "oxuservice",
         {{"oxu_7.log", limit + 1}, {"oxuservice_2.log", 1}},
         "oxuservice_2.log",
         {"oxu_7.log", "oxuservice_2.log"}},
        {"names without a number are ignored", "oxu", {{"oxu_old.log", limit + 1}}, "oxu_1.log", {"oxu_old.log"}},
    };
    for (const RollCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in a folder named after it, so files left by one case cannot count in
        // the next.
        const QString folder = sandbox->path(QStringLiteral("logs_%1").arg(QString::fromLatin1(c.name).replace(' ', '_')));
        QDir().mkpath(folder);
        for (const auto& f : c.files)
            makeFile(folder + "/" + f.first, f.second);
        EXPECT_EQ(CGlobal::getLogFileNameAndDoCleanup(folder, c.app), QDir(folder).absoluteFilePath(c.expected));
        QStringList left = QDir(folder).entryList(QDir::Files);
        QStringList expected = c.remaining;
        left.sort();
        expected.sort();
        EXPECT_EQ(left, expected);
    }
    // A folder that does not exist is treated like an empty one and gives the first number.
    EXPECT_EQ(CGlobal::getLogFileNameAndDoCleanup(sandbox->path("missing"), "oxu"),
              QDir(sandbox->path("missing")).absoluteFilePath("oxu_1.log"));
}

TEST_F(LoggerTest, ProcessLoggerLifecycle)
{
    // The pointer, the path and the folder are static and shared with other tests, so they are
    // saved here and put back at the end.
    CLogger* const previous = CGlobal::gp_logger;
    const QString previousPath = CGlobal::g_gLogFilepath;
    const QDir previousDir = CGlobal::g_engineTmpDir;
    CGlobal::gp_logger = nullptr;
    const QString folder = sandbox->path("work");
    QDir().mkpath(folder);
    // One byte over the limit, so the logger has to go on to number 3; this shows that its start
    // uses the same roll-over choice.
    makeFile(folder + "/oxu_2.log", 9999999 + 1);
    CGlobal::g_engineTmpDir = QDir(folder);

    CGlobal::initializeOXULogger("oxu");
    ASSERT_NE(CGlobal::gp_logger, nullptr);
    CLogger* first = CGlobal::gp_logger;
    EXPECT_EQ(CGlobal::g_gLogFilepath, folder + "/oxu_3.log");
    CGlobal::initializeOXULogger("oxu");
    EXPECT_EQ(CGlobal::gp_logger, first) << "one logger per process";
    OXU_LOG(LOG_ERROR, QStringLiteral("through the macro"));
    const QByteArray content = readAll(folder + "/oxu_3.log");
    EXPECT_TRUE(content.contains(QByteArray("*          OXU Log")));
    // The macro passes the calling source file along, which is why this test's own file name
    // stands in the entry.
    EXPECT_TRUE(content.contains("[ERROR] :: ") && content.contains(":: [test_logger.cpp:"));
    EXPECT_TRUE(content.endsWith(" :: through the macro\n\n"));

    CGlobal::cleanUp();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
    OXU_LOG(LOG_ERROR, QStringLiteral("skipped"));  // no logger: nothing happens
    // Starting again after the clean-up has to work, and the separate way of ending the logger
    // must leave the pointer null as well, or a later OXU_LOG would use a logger that is gone.
    CGlobal::initializeOXULogger("oxu");
    CGlobal::unInitializeOXULogger();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);

    CGlobal::gp_logger = previous;
    CGlobal::g_gLogFilepath = previousPath;
    CGlobal::g_engineTmpDir = previousDir;
}
