// Zip archives for tests and benchmarks, written with minizip: to a file or
// as bytes. Level 0 stores the data, so its size is the entry's size.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <minizip/zip.h>

#include <vector>

namespace ziptest {

struct ZipItem {
    QByteArray name;  // ends in "/" for a folder
    QByteArray data;
};

inline bool writeZip(const QString& path, const std::vector<ZipItem>& items, int level = Z_DEFAULT_COMPRESSION)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipItem& e : items) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(zip, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         level == 0 ? 0 : Z_DEFLATED, level, 0) == ZIP_OK;
        if (ok && !e.data.isEmpty())
            ok = zipWriteInFileInZip(zip, e.data.constData(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Empty when the archive could not be made.
inline QByteArray zipBytes(const std::vector<ZipItem>& items, int level = Z_DEFAULT_COMPRESSION)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("z.zip"));
    if (!writeZip(path, items, level))
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace ziptest
