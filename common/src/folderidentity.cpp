// Folder identity (see folderidentity.h).
#include "common/src/folderidentity.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

bool identity(const QString& path, struct stat& st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

bool folderidentity::same(const QString& a, const QString& b)
{
    struct stat first {}, second {};
    if (identity(a, first) && identity(b, second))
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return a == b;
}

bool folderidentity::isBelow(const QString& inner, const QString& outer)
{
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    const QString folder = QDir::cleanPath(outer);
    QString above = QDir::cleanPath(inner);
    while (above != QLatin1String("/") && above.contains(QLatin1Char('/'))) {
        const int cut = above.lastIndexOf(QLatin1Char('/'));
        above = cut == 0 ? QStringLiteral("/") : above.left(cut);
        if (same(above, folder))
            return true;
    }
    return false;
}
