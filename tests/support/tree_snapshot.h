// What a folder holds, entry by entry, for a test that must see it unchanged
// byte for byte: each entry's name, mode, owner, size, SHA-256 and inode.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace oxutest {

// Each entry below folder with its kind, owner, mode, size and content.
inline QStringList entriesOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QFile file(path);
        const QByteArray digest = S_ISREG(st.st_mode) && file.open(QIODevice::ReadOnly)
                                      ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                      : QByteArray();
        entries << QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(path.mid(folder.size() + 1))
                       .arg(st.st_mode, 0, 8)
                       .arg(st.st_uid)
                       .arg(qint64(st.st_size))
                       .arg(QString::fromLatin1(digest))
                       .arg(qint64(st.st_ino));
    }
    entries.sort();
    return entries;
}

}  // namespace oxutest
