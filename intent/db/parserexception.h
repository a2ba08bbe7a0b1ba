// Raised by the search-condition parser with its error text.
#pragma once

#include <QString>
#include <exception>

// Keeps its text in a QString that handlers read through message(); what() is not overridden and
// returns only the generic text of std::exception.
class CParserException : public std::exception {
public:
    explicit CParserException(QString message) : m_message(message) {}
    CParserException(const CParserException& other) = default;
    CParserException& operator=(const CParserException& other) = default;
    ~CParserException() override = default;

    QString message() const { return m_message; }

private:
    QString m_message;
};
