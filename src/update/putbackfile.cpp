// CPutBackFile (see the header): the owed namespace members on disk.
#include "src/update/putbackfile.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Anyone else who could write the folder could swap the file for one of theirs.
bool privateFolder(const QString& file)
{
    struct stat st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    // lstat does not follow a link, so a link in the folder's place fails S_ISDIR. Mode 0755
    // passes, while 0775 fails on the group's write bit.
    return ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

QString CPutBackFile::path()
{
    return QDir(CGlobal::g_engineTmpDir.absolutePath()).absoluteFilePath(CHostSettings::text(HostKey::PutBackFile));
}

bool CPutBackFile::store(const QJsonObject& owed)
{
    const QString file = path();
    // The folder is checked first, and && then keeps anything from being written into one that
    // fails.
    return privateFolder(file) &&
           replaceFile(QFile::encodeName(file), QJsonDocument(owed).toJson(QJsonDocument::Compact), 0600);
}

CPutBackFile::Read CPutBackFile::read(QJsonObject& owed)
{
    // Emptied first, so a caller never sees old members after Absent or Refused.
    owed = QJsonObject();
    const QString file = path();
    const QByteArray native = QFile::encodeName(file);
    struct stat st {};
    // Only a missing path means nothing is owed; another error, such as a denied search, must not
    // pass for that.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT ? Read::Absent : Read::Refused;
    if (!privateFolder(file))
        return Read::Refused;
    // The checks run on the opened descriptor, so a file swapped in after the lstat above is
    // judged itself. O_NOFOLLOW makes the open fail on a link, and a mode of 0640 is refused
    // because 0640 & 077 leaves 040.
    Fd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return Read::Refused;
    QFile in;
    // Fd keeps ownership of the descriptor; without DontCloseHandle it would be closed twice.
    if (!in.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Read::Refused;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &error);
    // An empty file fails to parse and is refused, while {} reads as an object that owes nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Read::Refused;
    owed = doc.object();
    return Read::Read;
}

bool CPutBackFile::remove()
{
    const QByteArray native = QFile::encodeName(path());
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
}
