// Overwrites held secrets before they are released. Best effort for Qt's
// shared texts: the copy this owner holds is cleared in place.
#pragma once

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstring>
#include <unistd.h>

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

// Writes a secret text whole to a descriptor the caller owns and wipes the
// encoded copy; false when a write failed.
inline bool writeSecret(int fd, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    ssize_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t w = ::write(fd, p, static_cast<size_t>(left));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= w;
    }
    wipe(bytes);
    return ok;
}

}  // namespace ris
