// Case-insensitive text equality and list membership, for the words the processor, console and
// configuration write in any case. Used across src/ and common/ in place of per-file helpers.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <initializer_list>

inline bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline bool sameText(const QString& a, QLatin1String b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Literals are read as Latin-1.
inline bool sameText(const QString& a, const char* b)
{
    return sameText(a, QLatin1String(b));
}

inline bool containsText(const QStringList& list, const QString& text)
{
    for (const QString& s : list)
        if (sameText(s, text))
            return true;
    return false;
}

// Literals are read as Latin-1.
inline bool containsText(const QStringList& list, const char* text)
{
    for (const QString& s : list)
        if (sameText(s, text))
            return true;
    return false;
}

inline bool sameTextAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (sameText(text, w))
            return true;
    return false;
}
