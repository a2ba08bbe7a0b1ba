// CRedfishLib: BLOB-store command lines ("--list", "--delete", "--read",
// "--write") and the component-repository download. Each command line runs on
// a channel of its own. Called through executeRedfishCall with "zqgooey" and
// "downloadcomp".
#include "src/ris/redfishlib.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "zqsrv/commands/blob.h"
#include "zqsrv/commands/smif.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <vector>

// Turns a text command line into one call on the processor's BLOB store and moves objects between
// that store and local files. executeBlobOperation opens and pings a channel, then picks a handler
// by the command text; the handler has getParameters split the line, checks the names and any file
// path, and only then calls Kel::BLOB. Results are 0 for success and 1 for failure, with most
// reasons going to the log. The state shared between calls is the list of extra folders, guarded
// by a mutex, which widens where object files may lie.
#define RFLOG(level, message) OXU_LOG_TAG(level, "src/redfishlib", message)

namespace {

// These limits are inclusive: a 15-character namespace passes and a 16-character one is refused.
// Listing takes at most 11, so objects in a 12-character namespace can be written, read and
// deleted here, but that namespace can't be listed.
constexpr int kNamespaceMax = 15;
constexpr int kListNamespaceMax = 11;
constexpr int kKeyMax = 31;
constexpr uint32_t kBlobOk = 0;
constexpr uint32_t kBlobBadNamespace = 2;
constexpr uint32_t kBlobSmifError = 65535;

// Each pattern holds the command, the flag that follows it and a closing space, so word order
// matters. "--read --key K --namespace N -f F" is taken as a read, while "--read --namespace N
// --key K -f F" matches no pattern and is refused.
const QString kList = QStringLiteral("--list --namespace ");
const QString kDelete = QStringLiteral("--delete --key ");
const QString kRead = QStringLiteral("--read --key ");
const QString kWrite = QStringLiteral("--write --key ");

QMutex g_foldersLock;
QStringList g_extraFolders;

// Closes the line's channel and ends the module use on every path.
struct ChannelUse {
    CHIF::Channel channel;
    ChannelUse() { ChifInitialize(nullptr); }
    ~ChannelUse()
    {
        // Closing comes before ChifTerminate, since the channel lives inside the module use begun
        // by the constructor. A null handle marks a channel that never opened.
        if (channel.handle)
            channel.Close();
        ChifTerminate();
    }
};

bool contains(const QString& line, const QString& word)
{
    return line.contains(word, Qt::CaseInsensitive);
}

// The namespace and key a command needs, checked before anything is sent.
bool namesAllowed(const QString& ns, int nsMax, const QString* key)
{
    if (!CRedfishLib::isValidBlobName(ns, nsMax)) {
        RFLOG(LOG_ERROR, QStringLiteral("Invalid namespace: %1").arg(ns));
        return false;
    }
    // A null key means the command has none, as in a listing. An empty key is still checked, and
    // refused.
    if (key && !CRedfishLib::isValidBlobName(*key, kKeyMax)) {
        RFLOG(LOG_ERROR, QStringLiteral("Invalid key: %1").arg(*key));
        return false;
    }
    return true;
}

bool fileAllowed(const QString& file)
{
    if (CRedfishLib::isAllowedBlobFile(file))
        return true;
    RFLOG(LOG_ERROR, QStringLiteral("The file %1 is not in a folder of the program").arg(file));
    return false;
}

}  // namespace

bool CRedfishLib::isValidBlobName(const QString& name, int maxLength)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    // "." and ".." are made of permitted characters, so the pattern alone would let them through.
    if (name.isEmpty() || name.size() > maxLength || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return word.match(name).hasMatch();
}

// Cleaning comes before the comparison, so "/a/b" and "/a/b/" are kept as one entry. Nothing here
// removes a folder again.
void CRedfishLib::addBlobFileFolder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QMutexLocker lock(&g_foldersLock);
    const QString clean = QDir::cleanPath(folder);
    if (!g_extraFolders.contains(clean))
        g_extraFolders.append(clean);
}

// Builds a new list on each call, so the caller can walk it without holding the mutex.
QStringList CRedfishLib::blobFileFolders()
{
    QStringList folders;
    QString work;
    CGlobal::getTempDir(work);
    folders.append(QDir::cleanPath(work));
    QString temp;
    CGlobal::getTempPath(temp);
    folders.append(QDir::cleanPath(temp + QStringLiteral("/oxu")));
    QMutexLocker lock(&g_foldersLock);
    folders.append(g_extraFolders);
    return folders;
}

bool CRedfishLib::isAllowedBlobFile(const QString& path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return false;
    // Refused before cleanPath, which would resolve the step away: "/a/oxu/b/../x" fails here
    // although it cleans to "/a/oxu/x".
    for (const QString& step : path.split(QLatin1Char('/')))
        if (step == QLatin1String(".."))
            return false;
    const QString clean = QDir::cleanPath(path);
    // The added slash makes the match end at a whole path step: "/a/oxu" admits "/a/oxu/x" but
    // neither "/a/oxu2/x" nor the folder itself.
    for (const QString& folder : blobFileFolders())
        if (!folder.isEmpty() && clean.startsWith(folder + QLatin1Char('/')))
            return true;
    return false;
}

// Only a listing fills reply; a read puts its data in the file named on the command line.
int CRedfishLib::executeBlobOperation(QString commandLine, QByteArray& reply)
{
    ChannelUse use;
    if (use.channel.Create(0) != 0) {
        // Cleared so that the destructor of ChannelUse doesn't close a channel that was never
        // created.
        use.channel.handle = nullptr;
        RFLOG(LOG_ERROR, QStringLiteral("Can't create channel for."));
        return 1;
    }
    if (ChifPing(use.channel.handle) != 0) {
        RFLOG(LOG_ERROR, QStringLiteral("Can't communicate with Kel."));
        return 1;
    }
    // The first match wins. The handler borrows the channel, which is closed when "use" goes out
    // of scope after the handler has returned.
    if (contains(commandLine, kList))
        return executeListingBlobNamespace(use.channel, commandLine, reply);
    if (contains(commandLine, kDelete))
        return executeDeleteBlobNamespace(use.channel, commandLine);
    if (contains(commandLine, kRead))
        return executeReadingFromBlob(use.channel, commandLine);
    if (contains(commandLine, kWrite))
        return executeWritingToBlob(use.channel, commandLine);
    RFLOG(LOG_ERROR, QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(commandLine));
    return 1;
}

// Takes the word after a flag as its value; a repeated flag replaces the earlier value. The line
// is split at each space, so a value can't contain one. "--delete --key K --namespace N" gives key
// "K", namespace "N" and an empty file.
bool CRedfishLib::getParameters(QString commandLine, QString& ns, QString& key, QString& file)
{
    ns.clear();
    key.clear();
    file.clear();
    const QStringList words = commandLine.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); ++i) {
        // "-key" is found in "--key" as well, so one or two dashes both work. A flag that ends the
        // line has no value and leaves its field empty.
        if (words[i].contains(QLatin1String("-key"), Qt::CaseInsensitive) && i + 1 < words.size())
            key = words[++i];
        if (words[i].contains(QLatin1String("-namespace"), Qt::CaseInsensitive) && i + 1 < words.size())
            ns = words[++i];
        if (words[i].contains(QLatin1String("-f"), Qt::CaseInsensitive) && i + 1 < words.size())
            file = words[++i];
    }
    if (ns.isEmpty())
        return false;
    // A listing needs just the namespace, a delete also the key, and a read or write both the key
    // and the file.
    return contains(commandLine, kList) || (!key.isEmpty() && (contains(commandLine, kDelete) || !file.isEmpty()));
}

int CRedfishLib::executeListingBlobNamespace(CHIF::Channel& channel, QString commandLine, QByteArray& reply)
{
    QString ns, key, file;
    if (!getParameters(commandLine, ns, key, file))
        return 1;
    if (!namesAllowed(ns, kListNamespaceMax, nullptr))
        return 1;
    std::vector<std::string> names;
    // The temporary from toUtf8() lives until the end of the statement, so the pointer holds for
    // the whole call.
    const uint32_t result = Kel::BLOB::List(&channel, ns.toUtf8().constData(), names);
    if (result == kBlobOk) {
        // Names are added after whatever reply already holds, one per line. An empty list adds
        // nothing and is still a success.
        for (const std::string& name : names)
            reply += QByteArray::fromStdString(name) + '\n';
        return 0;
    }
    if (result == kBlobBadNamespace) {
        RFLOG(LOG_ERROR, QStringLiteral("Invalid namespace: %1").arg(ns));
    } else if (result == kBlobSmifError) {
        RFLOG(LOG_ERROR, QStringLiteral("SMIF error during BLOB operation"));
    } else {
        RFLOG(LOG_ERROR, QStringLiteral("Can't list namespace: %1").arg(ns));
        RFLOG(LOG_ERROR, QStringLiteral("BLOB Store error code = %1").arg(result));
    }
    return 1;
}

int CRedfishLib::executeDeleteBlobNamespace(CHIF::Channel& channel, QString commandLine)
{
    QString ns, key, file;
    if (!getParameters(commandLine, ns, key, file))
        return 1;
    if (!namesAllowed(ns, kNamespaceMax, &key))
        return 1;
    const uint32_t result = Kel::BLOB::Delete(&channel, ns.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (result == kBlobOk) {
        RFLOG(LOG_INFO, QStringLiteral("Name %1 deleted from %2").arg(key, ns));
        return 0;
    }
    if (result == kBlobBadNamespace)
        RFLOG(LOG_ERROR, QStringLiteral("Invalid namespace: %1").arg(ns));
    else if (result == kBlobSmifError)
        RFLOG(LOG_ERROR, QStringLiteral("SMIF error during BLOB operation"));
    else
        RFLOG(LOG_ERROR, QStringLiteral("BLOB Store error code = %1").arg(result));
    return 1;
}

int CRedfishLib::executeReadingFromBlob(CHIF::Channel& channel, QString commandLine)
{
    QString ns, key, file;
    if (!getParameters(commandLine, ns, key, file)) {
        RFLOG(LOG_ERROR, QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return 1;
    }
    if (!namesAllowed(ns, kNamespaceMax, &key) || !fileAllowed(file))
        return 1;
    // The whole object is fetched into memory before the file is opened, so a failed fetch leaves
    // an existing file untouched.
    std::vector<uint8_t> data;
    const uint32_t result = Kel::BLOB::Read(&channel, ns.toUtf8().constData(), key.toUtf8().constData(), data,
                                            nullptr, nullptr);
    if (result != kBlobOk) {
        RFLOG(LOG_ERROR, QStringLiteral("BLOB Read failed for %1, error code = %2").arg(key).arg(result));
        return 1;
    }
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        RFLOG(LOG_ERROR, QStringLiteral("Unable to write to file"));
        return 1;
    }
    const qint64 length = static_cast<qint64>(data.size());
    // An empty object skips write(), since data() of an empty vector may be null. The file is
    // still created, with length 0.
    const qint64 written = length ? out.write(reinterpret_cast<const char*>(data.data()), length) : 0;
    // QFile buffers its writes, so a full disk may show only when close() flushes them. The error
    // is therefore tested after this line.
    out.close();
    // A short write is a failure, not a truncated copy.
    if (written != length || out.error() != QFileDevice::NoError) {
        RFLOG(LOG_ERROR, QStringLiteral("Unable to write to file"));
        return 1;
    }
    return 0;
}

int CRedfishLib::executeWritingToBlob(CHIF::Channel& channel, QString commandLine)
{
    QString ns, key, file;
    if (!getParameters(commandLine, ns, key, file))
        return 1;
    if (!namesAllowed(ns, kNamespaceMax, &key) || !fileAllowed(file))
        return 1;
    // Read first: an unreadable file must not leave an empty object behind.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        RFLOG(LOG_ERROR, QStringLiteral("Unable to read the file %1").arg(file));
        return 1;
    }
    const QByteArray data = in.readAll();
    // readAll() returns what it got even after an error, so error() is what tells a failed read
    // from an empty file. It is saved before close(), which can reset it.
    const bool readOk = in.error() == QFileDevice::NoError;
    in.close();
    if (!readOk) {
        RFLOG(LOG_ERROR, QStringLiteral("Unable to read the file %1").arg(file));
        return 1;
    }
    // Held in locals because Create and Write both take pointers into these bytes.
    const QByteArray nsText = ns.toUtf8();
    const QByteArray keyText = key.toUtf8();
    const SMIF::CMD::BLOB::HEADER header;
    // Create comes before Write, and its failure ends the command with no data sent.
    uint32_t result = Kel::BLOB::Create(&channel, nsText.constData(), keyText.constData(), &header, nullptr);
    if (result != kBlobOk) {
        RFLOG(LOG_ERROR, QStringLiteral("BLOB Create failed for %1, error code = %2").arg(key).arg(result));
        return 1;
    }
    result = Kel::BLOB::Write(&channel, nsText.constData(), keyText.constData(), data.constData(),
                              static_cast<unsigned long>(data.size()), nullptr, nullptr);
    if (result != kBlobOk) {
        RFLOG(LOG_ERROR, QStringLiteral("BLOB Write failed for %1, error code = %2").arg(key).arg(result));
        return 1;
    }
    return 0;
}

int CRedfishLib::executeDownloadComp(QString name, QString destination)
{
    RFLOG(LOG_INFO, QStringLiteral("Component to be downloaded is %1 and destLocation is %2").arg(name, destination));
    const QByteArray n = name.toUtf8();
    const QByteArray d = destination.toUtf8();
    // No channel is opened here; the first argument is null. A nonzero result counts as failure,
    // whatever its value.
    if (Kel::GetFileFromRepo(nullptr, n.constData(), d.constData())) {
        RFLOG(LOG_ERROR, QStringLiteral("Error while downloading component %1 from repository").arg(name));
        return 1;
    }
    return 0;
}
