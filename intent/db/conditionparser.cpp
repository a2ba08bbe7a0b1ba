/*
 * Reads a search condition one character at a time into a token text, and turns such a text into a
 * WHERE clause with values to bind. start() drives the reading: opening parentheses, one
 * condition(), closing parentheses, then a connective or the end. The matchers below it peek with
 * lookAhead(), and on a match read on and append to m_output. Errors leave through fail() as an
 * exception that start() catches. The static methods need no parser object; they work on the
 * finished text, whose tokens are separated by blanks.
 */
#include "intent/db/conditionparser.h"

#include "intent/db/dbhelpers.h"

#include <cstdio>

CConditionParser::CConditionParser() : m_input(QLatin1String("")) {}

CConditionParser::CConditionParser(QString condition) : m_input(condition.trimmed()) {}

void CConditionParser::fail(const char* text) const
{
    // The condition up to just before the last character read; all of it
    // before anything was read (left() of a negative count).
    throw CParserException(QString::fromLatin1(text) + m_input.left(m_position));
}

// m_position is the index of the last character read, -1 before the first. At the end of the input
// a null character comes back and the position stays where it is.
QChar CConditionParser::readNext()
{
    if (m_position + 1 >= m_input.size())
        return QChar(0);
    ++m_position;
    return m_input.at(m_position);
}

QChar CConditionParser::current() const
{
    return m_position >= 0 && m_position < m_input.size() ? m_input.at(m_position) : QChar(0);
}

// Counts from the last character read: 1 is the next unread character, 0 the same as current().
// Outside the input it gives a null character, so the matchers need no length check.
QChar CConditionParser::lookAhead(int n) const
{
    const int at = m_position + n;
    return at >= 0 && at < m_input.size() ? m_input.at(at) : QChar(0);
}

// Blanks and tabs are read but not written. The blanks of the normal form come from the callers,
// so any run of them in the input leaves no trace of its length.
bool CConditionParser::SPACE()
{
    int read = 0;
    while (lookAhead(1) == QLatin1Char(' ') || lookAhead(1) == QLatin1Char('\t')) {
        readNext();
        ++read;
    }
    return read > 0;
}

bool CConditionParser::LPARENTHSES()
{
    if (lookAhead(1) != QLatin1Char('('))
        return false;
    readNext();
    // The blank makes the parenthesis a token of its own when whereClause() splits the text at
    // blanks; RPARENTHSES() puts one in front for the same reason.
    m_output += QStringLiteral("( ");
    ++m_depth;
    return true;
}

bool CConditionParser::RPARENTHSES()
{
    if (lookAhead(1) != QLatin1Char(')'))
        return false;
    // Tested here because a count that is merely zero at the end would also accept ")" before its
    // "(".
    if (m_depth - 1 < 0)
        fail("Error parsing, additional parenthese  ");
    readNext();
    m_output += QStringLiteral(" )");
    --m_depth;
    return true;
}

// Takes the longest run of ASCII letters, digits, dots and underscores. A number such as 5
// therefore also passes as an ident and stays unquoted.
bool CConditionParser::ident()
{
    int read = 0;
    for (;;) {
        const QChar c = lookAhead(1);
        const ushort u = c.unicode();
        const bool accepted = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                              u == '.' || u == '_';
        if (!accepted)
            break;
        m_output += readNext();
        ++read;
    }
    return read > 0;
}

bool CConditionParser::LFLOWERB()
{
    if (lookAhead(1) != QLatin1Char('{'))
        return false;
    readNext();
    m_output += QLatin1Char('"');
    return true;
}

bool CConditionParser::RFLOWERB()
{
    if (lookAhead(1) != QLatin1Char('}'))
        return false;
    readNext();
    m_output += QLatin1Char('"');
    return true;
}

// Reads {text} and writes "text". Once the brace is read, a false result always ends in an error:
// reading stops only at a brace or the end, and the ident() that rhs() tries next accepts neither.
// So {} and an unclosed {abc are refused.
bool CConditionParser::value()
{
    if (!LFLOWERB())
        return false;
    int read = 0;
    for (;;) {
        const QChar c = lookAhead(1);
        if (c == QChar(0) || c == QLatin1Char('{') || c == QLatin1Char('}'))
            break;
        readNext();
        // A blank inside a value would break the comparison into several tokens in whereClause();
        // valueText() turns it back.
        m_output += c == QLatin1Char(' ') ? QStringLiteral("%20") : QString(c);
        ++read;
    }
    return read > 0 && RFLOWERB();
}

// Refuses "<=" and "<>" by their second character, which lets operatar() try this matcher before
// LTE() and NEQ().
bool CConditionParser::LT()
{
    if (lookAhead(1) != QLatin1Char('<') || lookAhead(2) == QLatin1Char('=') || lookAhead(2) == QLatin1Char('>'))
        return false;
    m_output += readNext();
    return true;
}

bool CConditionParser::GT()
{
    if (lookAhead(1) != QLatin1Char('>') || lookAhead(2) == QLatin1Char('='))
        return false;
    m_output += readNext();
    return true;
}

// Takes "=" and "==" alike and writes whichever was given.
bool CConditionParser::EQ()
{
    if (lookAhead(1) != QLatin1Char('='))
        return false;
    m_output += readNext();
    if (lookAhead(1) == QLatin1Char('='))
        m_output += readNext();
    return true;
}

bool CConditionParser::LTE()
{
    if (lookAhead(1) != QLatin1Char('<') || lookAhead(2) != QLatin1Char('='))
        return false;
    m_output += readNext();
    m_output += readNext();
    return true;
}

bool CConditionParser::GTE()
{
    if (lookAhead(1) != QLatin1Char('>') || lookAhead(2) != QLatin1Char('='))
        return false;
    m_output += readNext();
    m_output += readNext();
    return true;
}

bool CConditionParser::NEQ()
{
    const bool bang = lookAhead(1) == QLatin1Char('!') && lookAhead(2) == QLatin1Char('=');
    const bool angle = lookAhead(1) == QLatin1Char('<') && lookAhead(2) == QLatin1Char('>');
    if (!bang && !angle)
        return false;
    m_output += readNext();
    m_output += readNext();
    return true;
}

// Unlike the other operator matchers it may fail after reading and writing letters, as with
// "list", where "li" is gone. It must stay the last alternative in operatar(), which then throws.
bool CConditionParser::LIKE()
{
    static const char word[] = "like";
    for (int i = 0; i < 4; ++i) {
        if (lookAhead(1).toLower() != QLatin1Char(word[i]))
            return false;  // letters read so far stay read
        m_output += readNext();
    }
    return true;
}

// False means the end of the input. Anything else that is not AND or OR, in any case, throws, so
// the caller can take false as a regular finish.
bool CConditionParser::stringOperator()
{
    const QChar first = lookAhead(1);
    if (first == QChar(0))
        return false;
    if (first.toUpper() == QLatin1Char('A')) {
        readNext();
        if (lookAhead(1).toUpper() != QLatin1Char('N'))
            fail("Error parsing string operator at ");
        readNext();
        if (lookAhead(1).toUpper() != QLatin1Char('D'))
            fail("Error parsing string operator at ");
        readNext();
        m_output += QStringLiteral("AND");
        return true;
    }
    if (first.toUpper() == QLatin1Char('O')) {
        readNext();
        if (lookAhead(1).toUpper() != QLatin1Char('R'))
            fail("Error parsing string operator at ");
        readNext();
        m_output += QStringLiteral("OR");
        return true;
    }
    fail("Error parsing string operator at ");
}

void CConditionParser::lhs()
{
    if (!ident())
        fail("Error parsing ident at ");
}

void CConditionParser::operatar()
{
    if (LT() || GT() || EQ() || LTE() || GTE() || NEQ() || LIKE())
        return;
    fail("Error parsing operator at ");
}

void CConditionParser::rhs()
{
    if (value() || ident())
        return;
    fail("Error parsing ident/value at ");
}

// Writes one comparison as a single token without blanks: age >= 5 becomes age|$|>=|$|5. The left
// name is read greedily, so "like" needs a blank before it.
void CConditionParser::condition()
{
    SPACE();
    lhs();
    SPACE();
    m_output += oxudb::kListSeparator;
    operatar();
    m_output += oxudb::kListSeparator;
    SPACE();
    rhs();
}

// For (name = {Jo Do}) and age >= 5 the result is ( name|$|=|$|"Jo%20Do" ) AND age|$|>=|$|5.
// Position, depth and output are not reset, so each parser object serves one call. An empty
// condition is an error, since lhs() finds no name.
QString CConditionParser::start()
{
    try {
        for (;;) {
            while (LPARENTHSES() || SPACE()) {
            }
            condition();
            // Remembers whether a blank was the last thing read before the connective, because
            // "(a=1)and b=2" must be refused while ") and" passes.
            bool blankLast = false;
            for (;;) {
                if (RPARENTHSES())
                    blankLast = false;
                else if (SPACE())
                    blankLast = true;
                else
                    break;
            }
            if (blankLast)
                m_output += QLatin1Char(' ');
            if (!stringOperator())
                break;
            // The connective is already read here; SPACE() tests for the blank after it.
            if (!blankLast || !SPACE())
                fail("Error parsing, expecting a space at ");
            m_output += QLatin1Char(' ');
        }
        if (m_depth != 0)
            fail("Error parsing, expecting a ) at ");
        return m_output;
    } catch (const CParserException& error) {
        std::printf("%s\n", error.message().toLatin1().constData());
        std::fflush(stdout);
        return QString();
    }
}

// Only the first two separators count. In name|$|=|$|"a|$|b" they stand at 4 and 8, giving name, =
// and "a|$|b". An empty part returns false, with the outputs already set.
bool CConditionParser::splitComparison(const QString& token, QString& left, QString& op, QString& right)
{
    const QString& sep = oxudb::kListSeparator;
    const int first = token.indexOf(sep);
    if (first < 0)
        return false;
    const int second = token.indexOf(sep, first + sep.size());
    if (second < 0)
        return false;
    left = token.left(first);
    op = token.mid(first + sep.size(), second - first - sep.size());
    right = token.mid(second + sep.size());
    return !left.isEmpty() && !op.isEmpty() && !right.isEmpty();
}

QString CConditionParser::valueText(const QString& right)
{
    QString text = right.mid(1, right.size() - 2);
    text.replace(QStringLiteral("%20"), QStringLiteral(" "));
    return text;
}

// whereClause() copies the operator into the SQL text as it stands, so nothing outside this list
// may pass.
bool CConditionParser::knownOperator(const QString& op)
{
    static const char* const operators[] = {"<", ">", "=", "==", "<=", ">=", "!=", "<>"};
    for (const char* known : operators)
        if (op == QLatin1String(known))
            return true;
    return op.compare(QLatin1String("like"), Qt::CaseInsensitive) == 0;
}

// With a column function that returns names unchanged, the example at start() gives ( name = ? )
// AND age >= 5, apart from extra blanks, and the value Jo Do. Both outputs are appended to, not
// cleared, and after false they hold what was built up to the refused token.
bool CConditionParser::whereClause(const QString& normal, const std::function<QString(const QString&)>& column,
                                   QString& where, QStringList& values)
{
    for (const QString& token : normal.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token == QLatin1String("AND") || token == QLatin1String("OR") || token == QLatin1String("(") ||
            token == QLatin1String(")")) {
            where += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        QString left;
        QString op;
        QString right;
        if (!splitComparison(token, left, op, right) || !knownOperator(op))
            return false;
        const QString leftSide = column(left);
        if (leftSide.isEmpty())
            return false;
        QString rightSide;
        // The opening quote tells a value from a name. A value never enters the SQL text, and
        // values grows in the order of the "?" marks, which binding by position relies on.
        if (right.startsWith(QLatin1Char('"'))) {
            rightSide = QStringLiteral("?");
            values << valueText(right);
        } else {
            rightSide = column(right);
            if (rightSide.isEmpty())
                return false;
        }
        where += leftSide + QLatin1Char(' ') + op + QLatin1Char(' ') + rightSide;
    }
    return true;
}
