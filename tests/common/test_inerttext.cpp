// CInertText: control characters shown escaped, everything else kept, and a
// quoted value cut to its bound with its length noted.
#include "common/src/inerttext.h"

#include <gtest/gtest.h>

namespace {

TEST(InertText, ControlCharactersAreShownEscapedAndTheRestIsKept)
{
    // Each row holds an input and the two results expected of escaped(), first with line feeds
    // kept, then with them escaped as well. A tab stays in both modes and a carriage return is
    // escaped in both.
    const struct {
        QString in;
        QString keepingLineFeeds;
        QString oneLine;
    } cases[] = {
        {QStringLiteral("plain text, \u00e9t\u00e9 \u65e5\u672c"), QStringLiteral("plain text, \u00e9t\u00e9 \u65e5\u672c"),
         QStringLiteral("plain text, \u00e9t\u00e9 \u65e5\u672c")},
        {QStringLiteral("a\nb"), QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\there"), QStringLiteral("tab\there")},
        {QStringLiteral("cr\r\n"), QStringLiteral("cr\\r\n"), QStringLiteral("cr\\r\\n")},
        {QStringLiteral("\x1b]0;title\x07\x1b[2J"), QStringLiteral("\\x1b]0;title\\x07\\x1b[2J"),
         QStringLiteral("\\x1b]0;title\\x07\\x1b[2J")},
        {QString(QChar(0)) + QStringLiteral("z") + QChar(0x7f) + QChar(0x9b) + QChar(0x85),
         QStringLiteral("\\x00z\\x7f\\x9b\\x85"), QStringLiteral("\\x00z\\x7f\\x9b\\x85")},
        {QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(c.keepingLineFeeds, CInertText::escaped(c.in, true));
        EXPECT_EQ(c.oneLine, CInertText::escaped(c.in, false));
    }
}

TEST(InertText, AQuotedValueIsCutToItsBoundOnOneLine)
{
    const int max = CInertText::kQuotedMax;
    EXPECT_EQ(QString(max, 'v'), CInertText::quoted(QString(max, 'v')));
    // The limit itself still passes uncut, as the line above shows. Beyond it the note gives the
    // length of the whole input, not the number of characters left out.
    EXPECT_EQ(QString(max, 'v') + QStringLiteral("... (900000 characters)"), CInertText::quoted(QString(900000, 'v')));
    // Quoting always uses the one-line form, so a line feed inside a value cannot start a new line
    // in the surrounding text.
    EXPECT_EQ(QStringLiteral("a\\nb\\x1b"), CInertText::quoted(QStringLiteral("a\nb\x1b")));
}

}  // namespace
