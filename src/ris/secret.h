// Overwrites held secrets before they are released. Best effort for Qt's
// shared texts: the copy this owner holds is cleared in place.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstring>

namespace ris {

inline void wipe(QString& text)
{
    if (!text.isEmpty())
        text.fill(QChar(0));
    text.clear();
}

inline void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
    bytes.clear();
}

// Frees a buffer of the credential encoder after wiping it.
inline void wipeAndFree(char* text)
{
    if (!text)
        return;
    volatile char* p = text;
    while (*p)
        *p++ = 0;
    std::free(text);
}

}  // namespace ris
