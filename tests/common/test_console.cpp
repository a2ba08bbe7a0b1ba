/*
 * Tests console printing, line reading and single-key reading from the outside. Printed text is
 * collected by a StdoutCapture, while keyboard input is played through a PtyChild: its lambda
 * calls the reader, the test types keys, and then both the returned bytes and the terminal's
 * output are compared. A pipe put in place of standard input covers reading without a terminal.
 * That helper changes the process-wide stdin, so it has to drain and restore it before the next
 * case.
 */
#include "common/src/global.h"
#include "tests/support/log_capture.h"
#include "tests/common/stdout_capture.h"
#include "tests/support/pty.h"

#include <QTextCodec>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using oxutest::PtyChild;

namespace {

// What the terminal shows, without the carriage returns its output
// processing adds before every line feed.
QByteArray screen(const QByteArray& shown)
{
    QByteArray s = shown;
    // Replacing with an empty array deletes the byte, so "P:\r\n" compares as "P:\n".
    s.replace('\r', QByteArray());
    return s;
}

}  // namespace

TEST(ConsoleTest, PrintWritesUtf8AndTheLineFeedOnlyWhenAsked)
{
    oxutest::StdoutCapture out;
    CGlobal::printOnConsole(QStringLiteral("two\nlines"), true);
    CGlobal::printOnConsole(QStringLiteral("no end"), false);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows;
    // unsplit, \x9fe would not fit in a char.
    CGlobal::printOnConsole(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"), true);
    CGlobal::printOnConsoleT(QStringLiteral("stamped"));
    const QByteArray text = out.text();
    EXPECT_TRUE(text.startsWith("two\nlines\nno endGr\xc3\xbc\xc3\x9f" "e\n")) << text.constData();
    // The leading \n shows that the stamped text starts on its own line, and $ that it comes last,
    // as in "\n09:05:07:042::stamped\n". The time varies, so only its shape is matched.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n\\d\\d:\\d\\d:\\d\\d:\\d{3}::stamped\\n$"))
                    .match(QString::fromUtf8(text)).hasMatch())
        << text.constData();
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

TEST(ConsoleTest, PasswordIsReadWithoutEchoAndTrimmed)
{
    // With an empty prompt, the text "Password: " is expected on the screen instead.
    PtyChild child([]() { return CGlobal::getPassword(QString()).toUtf8(); });
    ASSERT_TRUE(child.ok());
    child.readUntil("Password: \n");
    // Blanks at both ends are dropped, while the one inside the password stays.
    child.type("  s3cret pass \n");
    EXPECT_EQ(child.result(), QByteArray("s3cret pass"));
    // The first line feed ends the prompt; the second is written when Enter ends the hidden input.
    EXPECT_EQ(screen(child.shown()), QByteArray("Password: \n\n")) << "nothing typed is shown";
}

TEST(ConsoleTest, TypedAheadPasswordIsNotEchoed)
{
    // Keys that arrive while the prompt is still being written must not be
    // echoed by the terminal either.
    PtyChild child([]() { return CGlobal::getPassword(QStringLiteral("Key password:")).toUtf8(); });
    ASSERT_TRUE(child.ok());
    child.readUntil("Key password:\n");
    child.type("hidden");
    child.type("\n");
    EXPECT_EQ(child.result(), QByteArray("hidden"));
    EXPECT_FALSE(child.shown().contains("hidden"));
}

TEST(ConsoleTest, LineReaderKeysAndEcho)
{
    const struct {
        const char* name;
        bool echo;
        QByteArray keys;
        QByteArray line;
        // With echo, an erase shows as "\b \b": step back, overwrite with a blank, step back
        // again. Only 0x7f erases; 0x08 is stored like any other character. Without echo just the
        // final line feed appears.
        QByteArray shownAfterPrompt;
    } cases[] = {
        {"erase with echo", true, "ab\x7f" "c\n", "ac", "ab\b \bc\n"},
        {"erase without echo", false, "ab\x7f" "c\n", "ac", "\n"},
        {"erase on an empty line", true, "\x7f" "x\n", "x", "x\n"},
        {"backspace stays in the line", false, "a\bb\n", "a\bb", "\n"},
        {"blanks are kept", true, " a \n", " a ", " a \n"},
        {"return becomes a line feed", true, "ok\r", "ok", "ok\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A simple lambda capture can name only a variable, not a member such as c.echo.
        const bool echo = c.echo;
        PtyChild child([echo]() { return CGlobal::getContentFromConsole(QStringLiteral("User name:"), echo).toUtf8(); });
        ASSERT_TRUE(child.ok());
        child.readUntil("User name:\n");
        child.type(c.keys);
        EXPECT_EQ(child.result(), c.line);
        EXPECT_EQ(screen(child.shown()), "User name:\n" + c.shownAfterPrompt);
    }
}

TEST(ConsoleTest, TerminalSettingsAreRestored)
{
    PtyChild child([]() {
        termios before{};
        ::tcgetattr(STDIN_FILENO, &before);
        const int c = CGlobal::getch();
        CGlobal::getPassword(QStringLiteral("P:"));
        termios after{};
        ::tcgetattr(STDIN_FILENO, &after);
        // c_lflag holds the echo and line-mode flags. Both readings are taken inside the child,
        // around the two calls, so a flag left switched by either one shows up here.
        const bool same = before.c_lflag == after.c_lflag;
        // The key and the verdict travel back in one array: 'k' followed by "same" gives "ksame".
        return QByteArray(1, static_cast<char>(c)) + (same ? "same" : "changed");
    });
    ASSERT_TRUE(child.ok());
    child.type("k");  // getch: one key, no Enter needed
    child.readUntil("P:\n");
    child.type("x\n");
    EXPECT_EQ(child.result(), QByteArray("ksame"));
}

namespace {

// Reads one line and then one key from standard input fed by a pipe.
struct PipedRead {
    QString line;
    // No case expects 0, so an early return after a failed pipe or write makes the test fail.
    int nextKey = 0;
    QByteArray shown;
};

PipedRead readFromPipe(const QByteArray& input)
{
    PipedRead r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return r;
    // All input is written before anything reads, so it must fit in the pipe's buffer or this call
    // would block. Closing the write end afterwards is what lets the reader see the end of input.
    if (::write(pipeFds[1], input.constData(), static_cast<size_t>(input.size())) != input.size())
        return r;
    ::close(pipeFds[1]);
    // Keeps the real standard input open under another descriptor, to be put back at the end.
    const int savedIn = ::dup(STDIN_FILENO);
    ::dup2(pipeFds[0], STDIN_FILENO);
    ::close(pipeFds[0]);
    {
        // The capture ends with this block, so its text must be fetched before the closing brace.
        oxutest::StdoutCapture out;
        r.line = CGlobal::getContentFromConsole(QStringLiteral("Q:"), true);
        r.nextKey = CGlobal::getch();
        r.shown = out.text();
    }
    // Uses up what the reader left, such as "est" after 'r' was taken from "rest"; otherwise it
    // could turn up in the next case.
    while (std::getchar() != EOF) {
    }
    // The end-of-file mark on stdin is sticky and would make later reads fail.
    std::clearerr(stdin);
    ::dup2(savedIn, STDIN_FILENO);
    ::close(savedIn);
    return r;
}

}  // namespace

TEST(ConsoleTest, ReaderOnAPipeAndEndOfInput)
{
    // The NUL case needs explicit sizes, since a plain literal would stop at the zero byte: 10
    // bytes of input, and 13 with "Q:\n" in front. The returned line ends at the NUL, but the rest
    // is still read and echoed, hence -1 for the next key.
    const struct {
        QByteArray input;
        QString line;
        int nextKey;
        QByteArray shown;
    } cases[] = {
        {"from a pipe\nrest", "from a pipe", 'r', "Q:\nfrom a pipe\n"},
        {"part", "part", -1, "Q:\npart\n"},  // the end of input ends the line
        {"", "", -1, "Q:\n\n"},
        {QByteArray("nul\0after\n", 10), "nul", -1, QByteArray("Q:\nnul\0after\n", 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.constData());
        const PipedRead r = readFromPipe(c.input);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.nextKey, c.nextKey);
        EXPECT_EQ(r.shown, c.shown);
    }
}
