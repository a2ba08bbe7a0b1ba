// Reads a search condition (comparisons of members with values or members,
// joined by and/or, grouped by parentheses) character by character and writes
// its normal form: "( " and " )" for parentheses, "AND"/"OR", and each
// comparison as left|$|operator|$|right, a braced value written in double
// quotes with its blanks as "%20".
#pragma once

#include "intent/db/parserexception.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>

class CConditionParser {
public:
    CConditionParser();
    explicit CConditionParser(QString condition);
    virtual ~CConditionParser() = default;

    // The normal form, or "" after an error (whose message is printed).
    QString start();

    QChar readNext();
    QChar current() const;
    QChar lookAhead(int n) const;

    bool LPARENTHSES();
    bool RPARENTHSES();
    bool SPACE();
    bool ident();
    bool value();
    bool LFLOWERB();
    bool RFLOWERB();
    bool LT();
    bool GT();
    bool EQ();
    bool LTE();
    bool GTE();
    bool NEQ();
    bool LIKE();
    bool stringOperator();

    void lhs();
    void operatar();
    void rhs();
    void condition();

    // One comparison token of the normal form split into its three parts; the
    // right side keeps any "|$|" its value holds.
    static bool splitComparison(const QString& token, QString& left, QString& op, QString& right);
    // One of the operators the parser writes (the comparison operators, and
    // "like" in any case).
    static bool knownOperator(const QString& op);
    // The text of a value token: quotes dropped, "%20" read as blanks.
    static QString valueText(const QString& right);
    // The WHERE clause of a normal form: connectives and parentheses kept,
    // each side that is a name turned into SQL by column (an empty result
    // refuses the condition), each quoted value a "?" whose text is appended
    // to values in order. False when the condition is refused.
    static bool whereClause(const QString& normal, const std::function<QString(const QString&)>& column,
                            QString& where, QStringList& values);

private:
    [[noreturn]] void fail(const char* text) const;

    int m_position = -1;
    int m_depth = 0;
    QString m_output;
    QString m_input;
};
