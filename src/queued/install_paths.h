// Path checks shared by the component install's files: every name that comes
// with a component (its repository file name, the zips inside it) becomes a
// path only when it stays inside the folder it is meant for.
#pragma once

#include <QDir>
#include <QString>

namespace installpaths {

// A file name without a folder part: not empty, no "/", not "." or "..".
inline bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

// path lies below folder and is not folder itself (both taken absolute and
// cleaned; links are not resolved, the unpacking refuses them).
inline bool liesStrictlyInside(const QString& path, const QString& folder)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString candidate = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return candidate.startsWith(prefix) && candidate.size() > prefix.size();
}

}  // namespace installpaths
