// Status texts, the debug log and the small helpers of the host library.
#include "tests/support/sandbox.h"

#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"
#include "zqsrv/sysutil/status.h"

#include <QByteArray>
#include <QFile>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ZqsrvStatusTest, EveryCodeHasItsText)
{
    // The codes run without a gap from 0 to -34. The last rows take the nearest value on each
    // side, 1 and -35, and both ends of the int range. The smallest int is written as a
    // subtraction because 2147483648 alone does not fit an int.
    const struct {
        int code;
        const char* text;
    } table[] = {
        {0, "No error."},
        {-1, "General failure."},
        {-2, "Invalid parameter."},
        {-3, "Invalid data format."},
        {-4, "Request is not supported."},
        {-5, "Driver is not installed."},
        {-6, "Server name is invalid."},
        {-7, "Can't connect to remote server."},
        {-8, "Access denied."},
        {-9, "Must use certificate credentials."},
        {-10, "Must use Smart Card credentials."},
        {-11, "Not connected."},
        {-12, "HTTP server returned error status."},
        {-13, "I/O error."},
        {-14, "Missing parameter."},
        {-15, "Conflicting options were specified."},
        {-16, "Invalid data."},
        {-17, "Invalid size."},
        {-18, "Buffer too small."},
        {-19, "Invalid algorithm."},
        {-20, "Invalid operation."},
        {-21, "Incorrect GCM tag."},
        {-22, "Incorrect signature."},
        {-23, "Incorrect password."},
        {-24, "Public and private keys doesn't match."},
        {-25, "Self-signed certificates can't be validated."},
        {-26, "Default certificates can't be validated."},
        {-27, "Can't validate certificate CA chain."},
        {-28, "Certificate has expired."},
        {-29, "Certificate has been revoked."},
        {-30, "Operation timed out."},
        {-31, "Canceled by user."},
        {-32, "Private key isn't available."},
        {-33, "Not found."},
        {-34, "End of file."},
        {1, "UNKNOWN"},
        {-35, "UNKNOWN"},
        {-1000, "UNKNOWN"},
        {2147483647, "UNKNOWN"},
        {-2147483647 - 1, "UNKNOWN"},
    };
    for (const auto& row : table)
        EXPECT_STREQ(row.text, ZQSRV_GetMessage(row.code)) << row.code;
}

// Each test leaves the process-wide log as it found it: off, environment unset.
class DebugLogTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The variables go first and the log is ended after them, so nothing read from the
        // developer's own environment is left when a test begins.
        unsetenv("ZQXDEBUGLOG");
        unsetenv("ZQXDEBUGLEVEL");
        unsetenv("OXTDEBUGLOG");
        _DebugPrintTerminate();
    }
    void TearDown() override
    {
        // The log is ended while the sandbox still exists, since its file may be inside it.
        _DebugPrintTerminate();
        unsetenv("ZQXDEBUGLOG");
        unsetenv("ZQXDEBUGLEVEL");
        unsetenv("OXTDEBUGLOG");
        SandboxTest::TearDown();
    }
    QByteArray read(const QString& path)
    {
        // A file that cannot be opened reads as empty, so a missing log fails the content checks.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(DebugLogTest, LevelVariableSetsEveryCategory)
{
    // A known single letter counts in either case, but a whole word such as Warning falls back to
    // 15, as do an unset and an empty variable. Digits are read up to the first other character,
    // so 7x gives 7. Only the low four bits are kept: 99 is 0x63 and gives 3.
    const struct {
        const char* value;  // null = unset
        unsigned level;
    } table[] = {
        {nullptr, 15}, {"w", 4}, {"W", 4}, {"e", 2}, {"T", 6}, {"i", 8}, {"S", 10},
        {"Warning", 15}, {"7x", 7}, {"99", 3}, {"0", 0}, {"", 15},
    };
    for (const auto& row : table) {
        if (row.value)
            setenv("ZQXDEBUGLEVEL", row.value, 1);
        else
            unsetenv("ZQXDEBUGLEVEL");
        // The level is remembered once it has been read. Ending the log drops it, so the next
        // query looks at the variable again.
        _DebugPrintTerminate();
        // Categories 0 and 63 stand for the whole range.
        EXPECT_EQ(row.level, zqsrv::debuglog::maxLevel(0)) << (row.value ? row.value : "(unset)");
        EXPECT_EQ(row.level, zqsrv::debuglog::maxLevel(63)) << (row.value ? row.value : "(unset)");
    }
}

TEST_F(DebugLogTest, OffUnlessInitialisedWhateverTheEnvironment)
{
    const QString path = sandbox->path(QStringLiteral("never.log"));
    setenv("ZQXDEBUGLOG", path.toLocal8Bit().constData(), 1);
    // The variable names a usable file, but _DebugPrintInitialize() has not been called. Both ways
    // of printing must then stay silent and create nothing.
    EXPECT_EQ(0, _DebugPrintEnabled(ZQDBG_FAILURE));
    ZQDBG(ZQDBG_FAILURE, "not written %d\n", 1);
    _DebugPrint("not written either\n");
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(DebugLogTest, OffNamesDisableTheLogEvenAfterInitialisation)
{
    // These names are matched in any case and switch the log off. That differs from the empty file
    // name used further down, which leaves the log enabled without a file.
    for (const char* off : {"none", "NUL", "NULL", "/dev/null", "Null"}) {
        setenv("ZQXDEBUGLOG", off, 1);
        _DebugPrintInitialize(nullptr, nullptr, nullptr);
        EXPECT_FALSE(zqsrv::debuglog::isEnabled()) << off;
        EXPECT_STREQ("", zqsrv::debuglog::currentLogFile()) << off;
        EXPECT_EQ(0, _DebugPrintEnabled(ZQDBG_FAILURE)) << off;
    }
}

TEST_F(DebugLogTest, WritesBannerAndTimestampedMessagesPrivately)
{
    const QString path = sandbox->path(QStringLiteral("debug.log"));
    setenv("ZQXDEBUGLOG", path.toLocal8Bit().constData(), 1);
    // Level 8 lets progress messages through and holds detail messages back.
    setenv("ZQXDEBUGLEVEL", "8", 1);
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
    EXPECT_EQ(1, _DebugPrintEnabled(ZQDBG_PROGRESS));
    EXPECT_EQ(0, _DebugPrintEnabled(ZQDBG_DETAIL));
    ZQDBG(ZQDBG_PROGRESS, "channel %d ready\n", 3);
    ZQDBG(ZQDBG_DETAIL, "too detailed\n");
    // Ending the log writes the closing line feed checked below, so it has to come before the file
    // is read.
    _DebugPrintTerminate();

    const QByteArray text = read(path);
    const QByteArray dashes(79, '-');
    EXPECT_TRUE(text.startsWith(dashes + "\n\n\t\tDebug Log\n\n\t\t")) << text.constData();
    EXPECT_TRUE(text.contains(" channel 3 ready\n"));
    EXPECT_FALSE(text.contains("too detailed"));
    EXPECT_TRUE(text.endsWith("ready\n\n"));  // the terminating line feed
    // "yyyy/MM/dd hh:mm:ss.zzz " before the message
    const int at = text.indexOf(" channel 3 ready");
    // The stamp has 23 characters and is cut out backwards from the message. This check keeps the
    // start position from being negative.
    ASSERT_GE(at, 23);
    const QByteArray stamp = text.mid(at - 23, 23);
    EXPECT_EQ('/', stamp[4]);
    EXPECT_EQ('/', stamp[7]);
    EXPECT_EQ('.', stamp[19]);
    struct stat st = {};
    ASSERT_EQ(0, ::stat(path.toLocal8Bit().constData(), &st));
    // Only the owner may read or write the log, whatever the umask of the process running the
    // test.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(DebugLogTest, RefusesALinkAtTheLogName)
{
    const QString target = sandbox->path(QStringLiteral("target"));
    const QString link = sandbox->path(QStringLiteral("link.log"));
    // The target does not exist yet. Opening the log through the link would create it, so its
    // absence afterwards proves that the link was not followed.
    ASSERT_TRUE(QFile::link(target, link));
    _DebugPrintInitialize(nullptr, link.toLocal8Bit().constData(), nullptr);
    _DebugPrint("through a link\n");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_STREQ("", zqsrv::debuglog::currentLogFile());  // no further attempts
}

TEST_F(DebugLogTest, OtherApplicationIdPrefixesOnlyTheDefaultFile)
{
    // Another id reads its own variables; with the library's default file the
    // lines carry the id.
    const QString path = sandbox->path(QStringLiteral("oxt.log"));
    // The variable's name is built from the id: OXT reads OXTDEBUGLOG and not ZQXDEBUGLOG.
    setenv("OXTDEBUGLOG", path.toLocal8Bit().constData(), 1);
    _DebugPrintInitialize("OXT", nullptr, "Heading");
    _DebugPrint("hello\n");
    _DebugPrintTerminate();
    const QByteArray text = read(path);
    EXPECT_TRUE(text.contains("\t\tHeading\n"));
    EXPECT_TRUE(text.contains(" hello\n"));
    EXPECT_FALSE(text.contains("<OXT>"));  // the file is not the library default

    // With neither a variable nor a file argument the library's own default file is used, which
    // different applications may share. That is why the lines carry the id here.
    unsetenv("OXTDEBUGLOG");
    _DebugPrintInitialize("OXT", nullptr, nullptr);
    _DebugPrint("tagged\n");
    _DebugPrintTerminate();
    const QString libraryDefault = CHostSettings::text(HostKey::HostLibDebugLog);
    EXPECT_EQ(sandbox->sandboxed(QStringLiteral("/tmp/server.debug.log")), libraryDefault);
    EXPECT_TRUE(read(libraryDefault).contains(" <OXT> tagged\n"));
}

TEST_F(DebugLogTest, SetMaxLevelChangesOneCategoryOrAll)
{
    // The category is in the bits above the low byte, so 0x0100 means category 1. The call returns
    // the level that held before, here the default 15.
    EXPECT_EQ(15u, _DebugPrintSetMaxLevel(0x0100, 3));
    EXPECT_EQ(3u, zqsrv::debuglog::maxLevel(1));
    EXPECT_EQ(15u, zqsrv::debuglog::maxLevel(0));
    EXPECT_EQ(15u, zqsrv::debuglog::maxLevel(2));
    // The 5 in the low byte does not matter, and 0x12 is cut to 2.
    EXPECT_EQ(3u, _DebugPrintSetMaxLevel(0x0105, 0x12));  // low four bits only
    EXPECT_EQ(2u, zqsrv::debuglog::maxLevel(1));
    // -1 addresses every category at once. There is no single earlier level to return then, so the
    // result is 0.
    EXPECT_EQ(0u, _DebugPrintSetMaxLevel(-1, 6));
    for (int c : {0, 1, 31, 63})
        EXPECT_EQ(6u, zqsrv::debuglog::maxLevel(c));

    _DebugPrintInitialize(nullptr, "", nullptr);  // enabled, writes nowhere
    _DebugPrintSetMaxLevel(-1, 9);
    // A message passes when its low bits do not exceed its category's level: 8 is within 9, and
    // 0x0A, which is 10, is not.
    EXPECT_EQ(1, _DebugPrintEnabled(0x0008));
    EXPECT_EQ(0, _DebugPrintEnabled(0x000A));
    // Raises category 2 alone, so level 10 passes there while category 1 stays at 9.
    _DebugPrintSetMaxLevel(0x0200, 10);
    EXPECT_EQ(1, _DebugPrintEnabled(0x020A));
    EXPECT_EQ(0, _DebugPrintEnabled(0x010A));
    _DebugPrintDisableDebuggerOutput();
    EXPECT_FALSE(zqsrv::debuglog::debuggerOutput());
    // Ending the log also brings debugger output back, so switching it off lasts only until then.
    _DebugPrintTerminate();
    EXPECT_TRUE(zqsrv::debuglog::debuggerOutput());
    EXPECT_FALSE(zqsrv::debuglog::isEnabled());
}

TEST(ZqsrvHelpersTest, HexDumpLinesHaveSixteenColumns)
{
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(0x41 + i);
    // A byte that cannot be printed appears as 01 among the numbers and as a dot in the text
    // column.
    data[3] = 0x01;
    const auto lines = zqsrv::HexDump(data, 20);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("0000:  41 42 43 01 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP", lines[0]);
    // The last line is filled up to full width: three spaces for each of the 12 missing bytes, and
    // one for each missing character.
    EXPECT_EQ("0010:  51 52 53 54" + std::string(12 * 3, ' ') + "  QRST" + std::string(12, ' '), lines[1]);
    // The start address is added to the offset, so the second line begins at 0x1010. It holds only
    // byte 16, which is 0x41 + 16 = 0x51.
    const auto addressed = zqsrv::HexDump(data, 17, 0x1000, "%08llx| ");
    ASSERT_EQ(2u, addressed.size());
    EXPECT_EQ(0u, addressed[1].find("00001010|  51"));
    EXPECT_TRUE(zqsrv::HexDump(data, 0).empty());
}

TEST(ZqsrvHelpersTest, GuidTextWithAndWithoutBraces)
{
    // The first three fields are printed as numbers and the last eight bytes in memory order. That
    // makes 32 digits and 4 hyphens, 36 characters, or 38 with braces.
    const _GUID g = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ("{0123abcd-4567-89ef-0123-456789abcdef}", zqsrv::GUIDtoCStrA(g, true));
    EXPECT_EQ("0123abcd-4567-89ef-0123-456789abcdef", zqsrv::GUIDtoCStrA(g, false));
    EXPECT_EQ(38u, zqsrv::GUIDtoCStrA(g, true).size());
    EXPECT_EQ(36u, zqsrv::GUIDtoCStrA(g, false).size());
    EXPECT_EQ(L"{0123abcd-4567-89ef-0123-456789abcdef}", zqsrv::GUIDtoCStrW(g, true));
    char small[10];
    // The size includes the terminator: 9 leaves room for eight characters, and the text is cut
    // there.
    EXPECT_STREQ("{0123abc", zqsrv::GUIDtoStringA(g, small, 9, true));
}

TEST(ZqsrvHelpersTest, StringHelpers)
{
    // These functions change the text in place, so they need writable arrays and not literals. The
    // second call works on the result of the first.
    char text[] = "Mixed Case 123";
    EXPECT_STREQ("MIXED CASE 123", strupr(text));
    EXPECT_STREQ("mixed case 123", strlwr(text));
    wchar_t wide[] = L"Wide";
    EXPECT_STREQ(L"WIDE", wcsupr(wide));
    EXPECT_STREQ(L"wide", wcslwr(wide));
    char* copy = ustrdup("copy me");
    EXPECT_STREQ("copy me", copy);
    // A copy from ustrdup() is given back with ufree(). Both accept a null pointer.
    ufree(copy);
    ufree(nullptr);
    EXPECT_EQ(nullptr, ustrdup(nullptr));
    EXPECT_TRUE(zqsrv::UTF8toCStrW("x").empty());

    unsigned char secret[16];
    // Filled with a non-zero value first, so that the zeros found afterwards must come from the
    // wipe.
    std::memset(secret, 0xAA, sizeof secret);
    SecureZeroMemory(secret, sizeof secret);
    for (unsigned char b : secret)
        EXPECT_EQ(0, b);

    static int runs = 0;
    static std::once_flag flag;
    EXPECT_EQ(0, OneTimeInit(&flag, [] { ++runs; }));
    // The second call reports success too, but the function does not run again, because the flag
    // remembers the first run.
    EXPECT_EQ(0, OneTimeInit(&flag, [] { ++runs; }));
    EXPECT_EQ(1, runs);

    // Both buffers start as zeros. They would compare equal if nothing were written or the same
    // bytes came twice, while two random 32-byte values practically never match.
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_TRUE(zqsrv::GenerateSecureRandom(a, sizeof a));
    ASSERT_TRUE(zqsrv::GenerateSecureRandom(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

}  // namespace
