// The search-condition parser: normal forms and error texts.
#include "intent/db/conditionparser.h"

#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Pins the parser's output for whole conditions, both the normal form that start() returns and the
// line it prints on failure. A comparison becomes name, operator and value joined by |$|; a braced
// value is put in double quotes with its spaces as %20, while a bare right side stays unquoted.
// Joining words come out in upper case, but an operator such as LiKe keeps its spelling. On
// failure the result is empty and the message ends with the part of the condition read so far.
TEST(DbConditionParser, NormalFormsAndErrors)
{
    struct Case {
        const char* condition;
        const char* normal;   // "" when it fails
        const char* printed;  // the error line
    } cases[] = {
        {"(a = {x y} and b>=c) or d like {%z}",
         "( a|$|=|$|\"x%20y\" AND b|$|>=|$|c ) OR d|$|like|$|\"%z\"", ""},
        {"a <> {x}", "a|$|<>|$|\"x\"", ""},
        {"a != {x}", "a|$|!=|$|\"x\"", ""},
        {"a == {x}", "a|$|==|$|\"x\"", ""},
        {"a<{1}", "a|$|<|$|\"1\"", ""},
        {"a<={1}", "a|$|<=|$|\"1\"", ""},
        {"a>{1}", "a|$|>|$|\"1\"", ""},
        {"Name LiKe {x%}", "Name|$|LiKe|$|\"x%\"", ""},
        {"a = 5", "a|$|=|$|5", ""},
        {"C.m_1 = D.n", "C.m_1|$|=|$|D.n", ""},
        {"  a\t=\t{x}\tand\tb={y}  ", "a|$|=|$|\"x\" AND b|$|=|$|\"y\"", ""},
        {"((a={x}))", "( ( a|$|=|$|\"x\" ) )", ""},
        {"a={x'; DROP TABLE t; --}", "a|$|=|$|\"x';%20DROP%20TABLE%20t;%20--\"", ""},
        {"a={x}and b={y}", "", "Error parsing, expecting a space at a={x}an\n"},
        {"a={x} AND", "", "Error parsing, expecting a space at a={x} AN\n"},
        {"a={x} andb={y}", "", "Error parsing, expecting a space at a={x} an\n"},
        {"{abc", "", "Error parsing ident at {abc\n"},
        {"a = {abc", "", "Error parsing ident/value at a = {ab\n"},
        {"a = {}", "", "Error parsing ident/value at a = \n"},
        {"(a={x}", "", "Error parsing, expecting a ) at (a={x\n"},
        {"a={x})", "", "Error parsing, additional parenthese  a={x\n"},
        {"=x", "", "Error parsing ident at =x\n"},
        {"a ~ {x}", "", "Error parsing operator at a\n"},
        {"a lik {x}", "", "Error parsing operator at a li\n"},
        {"a={x} xor b={y}", "", "Error parsing string operator at a={x}\n"},
        {"a={x} an b={y}", "", "Error parsing string operator at a={x} a\n"},
    };
    for (const Case& c : cases) {
        // A new parser per case, since reading moves a position through the text.
        CConditionParser parser(QString::fromUtf8(c.condition));
        CaptureStdout();
        const QString normal = parser.start();
        const std::string printed = GetCapturedStdout();
        // Runs of white space are folded first, so the spacing of the normal form is not fixed
        // here, whereas the printed text must match to the last character.
        EXPECT_EQ(normal.simplified().toStdString(), c.normal) << c.condition;
        EXPECT_EQ(printed, c.printed) << c.condition;
    }
    // Without a condition the parser fails at once, and the message has no text to quote.
    CConditionParser empty;
    CaptureStdout();
    EXPECT_EQ(empty.start(), QString());
    EXPECT_EQ(GetCapturedStdout(), "Error parsing ident at \n");
}

TEST(DbConditionParser, ReaderPrimitivesAndException)
{
    CConditionParser parser(QStringLiteral(" ab "));
    EXPECT_EQ(parser.lookAhead(1), QLatin1Char('a'));
    // Looking ahead does not move the reader: before the first readNext() there is no current
    // character.
    EXPECT_EQ(parser.current(), QChar(0));
    EXPECT_EQ(parser.readNext(), QLatin1Char('a'));
    EXPECT_EQ(parser.current(), QLatin1Char('a'));
    EXPECT_EQ(parser.readNext(), QLatin1Char('b'));
    EXPECT_EQ(parser.readNext(), QChar(0));  // trimmed input ends here, no advance
    EXPECT_EQ(parser.current(), QLatin1Char('b'));

    try {
        throw CParserException(QStringLiteral("message"));
    } catch (const CParserException& error) {
        // A thrown object may be copied, so the text has to survive the copy.
        const CParserException copy(error);
        EXPECT_EQ(copy.message(), "message");
    }

    QString left, op, right;
    // Only the first two separators split. The third lies inside the quoted value and stays there,
    // giving a, = and "x|$|y".
    EXPECT_TRUE(CConditionParser::splitComparison("a|$|=|$|\"x|$|y\"", left, op, right));
    EXPECT_EQ(right, "\"x|$|y\"");
    EXPECT_EQ(CConditionParser::valueText(right), "x|$|y");
    // Two parts are too few: a comparison needs its right side.
    EXPECT_FALSE(CConditionParser::splitComparison("a|$|=", left, op, right));
    // Case does not matter here, which matches the parser accepting LiKe.
    EXPECT_TRUE(CConditionParser::knownOperator("LIKE"));
    EXPECT_FALSE(CConditionParser::knownOperator("; DROP"));
}
