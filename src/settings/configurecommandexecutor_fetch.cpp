// CConfigureCommandExecutor: a task's program out of the BLOB store. The
// namespace the task names is listed, every chunk of the type's program is
// read into the private work folder, and the chunks are joined by their
// number into the program file.
#include "src/settings/configurecommandexecutor.h"

#include "common/src/childprocess.h"
#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/ris/risadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every path.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The chunk number behind the program's name; digits compared as numbers of
// any length (leading zeros dropped, then by length, then by digits).
QString numberPart(const QString& key, int prefixLength)
{
    QString digits = key.mid(prefixLength);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits;
}

bool isOwnFolder(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 0777) == 0700;
}

}  // namespace

QString CConfigureCommandExecutor::targetNameOf(const QString& type)
{
    if (sameText(type, "BIOS"))
        return BIOS_ACTUATOR_ZIP;
    if (sameText(type, "STORAGE"))
        return LOCALSTORAGE_ACTUATOR_ZIP;
    return QString();
}

bool CConfigureCommandExecutor::isValidProgramNamespace(const QString& ns)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return word.match(ns).hasMatch();
}

QStringList CConfigureCommandExecutor::chunkKeysOf(const QString& listing, const QString& type)
{
    const QString prefix = targetNameOf(type);
    if (prefix.isEmpty())
        return QStringList();
    const QRegularExpression pattern(QStringLiteral("^") + (sameText(type, "BIOS") ? REGEX_BIOS : REGEX_STORAGE)
                                     + QStringLiteral("$"));
    // Whole keys only: a key that merely begins like a chunk is another object.
    QStringList keys;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = pattern.match(line.trimmed());
        if (m.hasMatch() && !keys.contains(m.captured(1)))
            keys.append(m.captured(1));
    }
    const int n = prefix.size();
    std::stable_sort(keys.begin(), keys.end(), [n](const QString& a, const QString& b) {
        const QString da = numberPart(a, n);
        const QString db = numberPart(b, n);
        if (da.size() != db.size())
            return da.size() < db.size();
        if (da != db)
            return da < db;
        return a < b;
    });
    return keys;
}

bool CConfigureCommandExecutor::prepareConfigureFolder(const QString& folder)
{
    const CStagingFolder::Outcome staging = CStagingFolder::prepare(getStagingDirectoryPath());
    if (staging != CStagingFolder::Outcome::Ready) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The staging directory %1 cannot be used: %2")
                               .arg(getStagingDirectoryPath(), CStagingFolder::outcomeText(staging)));
        return false;
    }
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // Chunks of an earlier fetch must never be joined into this one.
    if (!CStagingFolder::removeEntry(getStagingDirectoryPath(), QFileInfo(QDir::cleanPath(folder)).fileName())) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The configuration folder %1 cannot be cleared").arg(folder));
        return false;
    }
    if (::mkdir(path.constData(), 0700) != 0 || !isOwnFolder(path)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The configuration folder %1 cannot be created").arg(folder));
        return false;
    }
    return true;
}

int CConfigureCommandExecutor::fetchProgram(const QStringList& parts, const QString& type, const QString& folder)
{
    if (!prepareConfigureFolder(folder))
        return 1;
    QByteArray reply;
    if (parts.size() >= 3)
        m_risAdapter.performRIScalls(REST_ZQGOOEY, QStringLiteral("--list --namespace %1").arg(parts.at(parts.size() - 2)),
                                     reply, CHIntent());
    const int nul = reply.indexOf('\0');
    const QString listing = QString::fromUtf8(nul >= 0 ? reply.left(nul) : reply);
    QStringList files;
    for (const QString& key : chunkKeysOf(listing, type))
        files.append(copyBinFileFromBlobToPath(key, folder));
    return aggregateZipFiles(type, folder, files);
}

QString CConfigureCommandExecutor::copyBinFileFromBlobToPath(QString key, QString folder)
{
    if (key.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    QByteArray reply;
    // A failed read surfaces later, as a failed join or a missing program.
    m_risAdapter.performRIScalls(REST_ZQGOOEY,
                                 QStringLiteral("--read --key ") + key + QStringLiteral(" --namespace tmp -f ") + folder
                                     + key,
                                 reply, CHIntent());
    return folder + key;
}

int CConfigureCommandExecutor::aggregateZipFiles(QString type, QString folder, QStringList files)
{
    const QString target = folder + targetNameOf(type);
    if (files.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return 1;
    }
    if (files.size() == 1) {
        OXU_LOG(LOG_INFO, QStringLiteral("Aggregation of files not needed. Only a single file present"));
        // A lone chunk is the whole program: it takes the program's name.
        const QString& only = files.first();
        if (only != target && QFile::exists(only) && !QFile::rename(only, target)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Renaming %1 to %2 failed").arg(only, target));
            return 1;
        }
        return 0;
    }
    // The caller hands the chunks in their join order (by number).
    const QString shown = QStringLiteral("%1  %2 > %3")
                              .arg(CHostSettings::text(HostKey::ConfigureCatCommand), files.join(QLatin1Char(' ')), target);
    Fd out;
    out.fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int result = 1;
    if (out.fd >= 0) {
        CChildProcess::Options o;
        o.program = QFile::encodeName(CHostSettings::text(HostKey::ConfigureCatCommand));
        for (const QString& f : files)
            o.args.append(QFile::encodeName(f));
        o.workDir = QFile::encodeName(folder);
        o.output = CChildProcess::Output::Descriptor;
        o.outputDescriptor = out.fd;
        o.error = CChildProcess::Output::Null;
        o.timeoutMs = CHostSettings::number(HostKey::ConfigureToolTimeout);
        const CChildProcess::Result r = CChildProcess::run(o);
        if (r.started && r.finished && r.exitCode() == 0)
            result = 0;
    }
    if (result == 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("Aggregation of files done. File created in staging directory"));
        return 0;
    }
    QFile::remove(target);  // a half-joined program must not be checked later
    OXU_LOG(LOG_ERROR, QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure operation will fail")
                           .arg(targetNameOf(type), shown));
    return 1;
}
