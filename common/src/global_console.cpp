#include "common/src/global.h"
#include "common/src/inerttext.h"

#include <QTextCodec>
#include <QTime>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kEraseKey = 127;

// Line mode and echo off on standard input while it lives; nothing when
// standard input is not a terminal.
class RawInput {
public:
    RawInput()
    {
        m_active = ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (m_active) {
            termios raw = m_saved;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
    }
    ~RawInput()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

void CGlobal::printOnConsole(QString text, bool newline)
{
    // Printed texts carry outside values: an escape sequence is shown, never
    // sent to the terminal (a zero byte shows too, so the text stays whole).
    const QByteArray bytes = CInertText::escaped(text, true).toUtf8();
    std::fputs(bytes.constData(), stdout);
    if (newline)
        std::fputc('\n', stdout);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printOnConsoleT(QString text)
{
    printOnConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

int CGlobal::getch()
{
    RawInput raw;
    return std::getchar();
}

QString CGlobal::getContentFromConsole(QString prompt, bool echo)
{
    // The terminal stops echoing before the prompt shows, and stays so for the
    // whole line: keys typed ahead of the reader are never echoed either.
    RawInput raw;
    printOnConsole(prompt, true);
    std::fflush(stdout);
    QByteArray line;
    for (;;) {
        const int c = std::getchar();
        if (c == EOF || c == '\n')
            break;
        if (c == kEraseKey) {
            if (!line.isEmpty()) {
                line.chop(1);
                if (echo)
                    std::fputs("\b \b", stdout);
            }
            continue;
        }
        line.append(static_cast<char>(c));
        if (echo)
            std::fputc(c, stdout);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    const int zero = line.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? line : line.left(zero));
}

QString CGlobal::getPassword(QString prompt)
{
    if (prompt.isEmpty())
        prompt = QStringLiteral("Password: ");
    return getContentFromConsole(prompt, false).trimmed();
}
