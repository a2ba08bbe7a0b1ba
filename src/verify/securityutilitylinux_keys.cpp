// Signing keys: the built-in keys brought into the host's rpm keyring, the
// GPG key file (the accepted signer key packages, each entry followed by
// ";"), and the import of further keys from a folder for the import-keys
// command. Key files are known by the full key id of their block, so a
// look-alike short id never stands in for a recorded key.
#include "src/verify/securityutilitylinux.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/trustedpath.h"
#include "src/verify/trustdata.h"
#include "src/verify/verifytools.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>

namespace {

QString gpgKeyFile()
{
    return CHostSettings::text(HostKey::GpgKeyFile);
}

// The installed key packages of a key file, as one GPG key file entry
// (several names joined by a blank); empty when none or the query failed.
QString recordedNameOf(const QString& path)
{
    QByteArray block;
    trustdata::PgpKeyId id;
    QMap<QString, QStringList> installed;
    QString query;
    if (!verifytools::readWhole(path, block) || !trustdata::readPgpKeyId(block, id) ||
        !verifytools::installedKeyPackages(installed, query) || !installed.contains(id.fullId)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The command [%1] did not run correctly.")
                               .arg(query + QLatin1Char(' ') + (id.fullId.isEmpty() ? QFileInfo(path).fileName() : id.fullId)));
        return QString();
    }
    return installed.value(id.fullId).join(QLatin1Char(' '));
}

// Unpacks one key archive into into, after its listing showed only plain
// files and folders with relative names that stay below it.
bool unpackArchive(const QString& archive, const QString& into)
{
    const QString tar = CHostSettings::text(HostKey::TarCommand);
    const qint64 limit = CHostSettings::number(HostKey::VerifyToolTimeout);
    // The archive by its absolute path as the value of -f: never an option.
    const QString file = verifytools::fileArgument(archive);
    const verifytools::ToolRun names = verifytools::run(tar, {QStringLiteral("-tf"), file}, into, limit, false);
    const verifytools::ToolRun types = verifytools::run(tar, {QStringLiteral("-tvf"), file}, into, limit, false);
    if (!names.finished || names.exitCode != 0 || !types.finished || types.exitCode != 0)
        return false;
    const QList<QByteArray> nameLines = names.output.split('\n');
    const QList<QByteArray> typeLines = types.output.split('\n');
    if (nameLines.size() != typeLines.size())
        return false;
    for (int i = 0; i < nameLines.size(); ++i) {
        const QString name = QString::fromUtf8(nameLines.at(i));
        if (name.isEmpty() && typeLines.at(i).isEmpty())
            continue;
        const char type = typeLines.at(i).isEmpty() ? '?' : typeLines.at(i).at(0);
        if ((type != '-' && type != 'd') || name.isEmpty() || name.startsWith(QLatin1Char('/')) ||
            name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return false;
    }
    const verifytools::ToolRun x = verifytools::run(
        tar, {QStringLiteral("-xf"), file, TOUCH_OPTIONS, QStringLiteral("--no-same-owner"),
              QStringLiteral("--no-same-permissions"), QStringLiteral("-C"), into},
        into, limit, false);
    return x.finished && x.exitCode == 0;
}

// The names of folder whose files nobody but root or this user may have
// written; the others are refused by name.
QStringList trustedFiles(const QString& folder, const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        QString why;
        if (trustedpath::fileTrusted(folder + QLatin1Char('/') + name, why))
            out << name;
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("The key file %1 is not imported: %2").arg(name, why));
    }
    return out;
}

}  // namespace

int CSecurityUtilityLinux::importKnownComponentKeys()
{
    OXU_LOG(LOG_DEBUG, QStringLiteral("Import the known keys"));
    QMap<QString, QStringList> installed;
    QString query;
    if (!verifytools::installedKeyPackages(installed, query))
        return 1;
    OXU_LOG(LOG_DEBUG, QStringLiteral("command : [%1] output : [%2]")
                           .arg(query, QStringList(installed.keys()).join(QLatin1Char(' '))));

    QList<const trustdata::SigningKey*> missing;
    QStringList missingNames;
    for (const trustdata::SigningKey& key : trustdata::signingKeys()) {
        if (!installed.contains(key.id.fullId)) {
            missing.append(&key);
            missingNames.append(key.resourceName);
        }
    }
    if (missing.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                          .arg(missingNames.join(QStringLiteral(", "))));

    // A fresh private folder: nothing left by an earlier run is in the way,
    // and nobody can swap a copy before rpm reads it. Gone on return.
    const std::unique_ptr<QTemporaryDir> priv = verifytools::privateFolder();
    if (!priv)
        return 1;
    QStringList args{IMPORT_OPTION, QStringLiteral("--")};
    for (const trustdata::SigningKey* key : missing) {
        const QString source = QStringLiteral(":/") + key->resourceName;
        const QString target = priv->filePath(key->resourceName);
        if (!verifytools::writeNew(target, key->block)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to copy source file [%1] to destnation [%2]").arg(source, target));
            return 1;
        }
        OXU_LOG(LOG_DEBUG, QStringLiteral("Copied source file [%1] to destnation [%2]").arg(source, target));
        args.append(target);
    }
    verifytools::ToolRun r;
    QString command;
    if (!verifytools::runRpm(args, CHostSettings::number(HostKey::PackageToolTimeout), true, r, command))
        return 1;
    if (r.exitCode != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("command : [%1] failed with output : [%2]")
                               .arg(command, verifytools::simplified(r.output)));
        return 1;
    }
    return 0;
}

bool CSecurityUtilityLinux::writeToGPGKeyFile(QString entry)
{
    QFile file(gpgKeyFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.write((entry + QLatin1Char(';')).toLatin1());
    file.close();
    return true;
}

QStringList CSecurityUtilityLinux::readGPGKeyFile()
{
    QFile file(gpgKeyFile());
    if (!file.open(QIODevice::ReadOnly)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Reading Contents from GPG file:%1 failed").arg(GPG_KEY_FILE));
        return QStringList();
    }
    QStringList entries = QString::fromLatin1(file.readAll()).split(QLatin1Char(';'));
    file.close();
    for (const trustdata::SigningKey& key : trustdata::signingKeys()) {
        if (!entries.contains(key.packageName)) {
            entries.append(key.packageName);
            writeToGPGKeyFile(key.packageName);
        }
    }
    return entries;
}

int CSecurityUtilityLinux::performImportKeysOperation(QString folder)
{
    folder = QFileInfo(folder).absoluteFilePath();
    // Keys decide which packages root installs: taken only from a folder
    // that, with every folder above it, nobody else may change, by its real
    // path so that a link on the way cannot be turned elsewhere afterwards.
    if (QFileInfo(folder).isDir()) {
        QString why;
        folder = QFileInfo(folder).canonicalFilePath();
        if (!trustedpath::folderTrusted(folder, why)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("The public keys of %1 are not imported: %2").arg(folder, why));
            return 1;
        }
    }
    const std::unique_ptr<QTemporaryDir> unpacked = verifytools::privateFolder();
    if (!unpacked)
        return 1;

    const QStringList archives =
        trustedFiles(folder, verifytools::listFiles(folder, {QStringLiteral("*.gz"), QStringLiteral("*.GZ")}));
    if (archives.isEmpty())
        OXU_LOG(LOG_INFO, QStringLiteral("No collection of public keys found. Trying to update all individual keys "
                                         "available in the location."));
    for (const QString& archive : archives) {
        if (unpackArchive(folder + QLatin1Char('/') + archive, unpacked->path()))
            OXU_LOG(LOG_INFO, QStringLiteral("Successfully unzipped the %1 file").arg(archive));
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to open the TAR file to access the public keys. Verification of "
                                              "components might fail."));
    }

    // Key files: the loose ones of the folder and those the archives brought.
    struct KeyFile {
        QString name;
        QString path;
    };
    QList<KeyFile> keyFiles;
    const QStringList patterns{QStringLiteral("*.pub"), QStringLiteral("*.PUB")};
    for (const QString& name : trustedFiles(folder, verifytools::listFiles(folder, patterns)))
        keyFiles.append({name, folder + QLatin1Char('/') + name});
    for (const QString& name : verifytools::listFiles(unpacked->path(), patterns))
        keyFiles.append({name, unpacked->path() + QLatin1Char('/') + name});
    std::stable_sort(keyFiles.begin(), keyFiles.end(), [](const KeyFile& a, const KeyFile& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    if (keyFiles.isEmpty()) {
        OXU_LOG(LOG_WARN, QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }

    const QStringList recorded = readGPGKeyFile();
    if (!recorded.isEmpty()) {
        for (int i = 0; i < keyFiles.size();) {
            const QString entry = recordedNameOf(keyFiles.at(i).path);
            if (!entry.isEmpty() && recorded.contains(entry)) {
                OXU_LOG(LOG_INFO, QStringLiteral("Removed the key=[%1] from the list").arg(keyFiles.at(i).name));
                keyFiles.removeAt(i);
            } else {
                ++i;
            }
        }
    }
    if (keyFiles.isEmpty()) {
        OXU_LOG(LOG_WARN, QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }

    int result = 1;
    for (const KeyFile& key : keyFiles) {
        verifytools::ToolRun r;
        QString command;
        if (!verifytools::runRpm({IMPORT_OPTION, QStringLiteral("--"), verifytools::fileArgument(key.path)},
                                 CHostSettings::number(HostKey::VerifyToolTimeout), true, r, command) ||
            r.exitCode != 0) {
            OXU_LOG(LOG_WARN, QStringLiteral("Failed to import the public key=[%1]. Verification of components might "
                                             "have a problem.")
                                  .arg(key.name));
            continue;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM verification "
                                         "using updated public keys.")
                              .arg(key.name));
        result = 0;
        const QString entry = recordedNameOf(key.path);
        if (entry.isEmpty())
            continue;
        if (writeToGPGKeyFile(entry))
            OXU_LOG(LOG_INFO, QStringLiteral("Successfully written key=[%1] into GPG key file").arg(entry));
        else
            OXU_LOG(LOG_WARN, QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(entry));
    }
    return result;
}

int CSecurityUtilityLinux::importPublicKeys(QString folder, bool fromFolder)
{
    if (fromFolder)
        return performImportKeysOperation(folder);
    // The program carries no key archive of its own: this form finds none.
    const QString name = QStringLiteral("ZQX-GPG-Public-Keys.tar.gz");
    QByteArray archive;
    if (!trustdata::resource(name, archive) || !verifytools::writeNew(folder + QLatin1Char('/') + name, archive)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The TAR file=[%1] could not be copied to the stagingDirectory=[%2]. "
                                          "Verification will fail.")
                               .arg(QStringLiteral(":/") + name, folder));
        return 1;
    }
    return performImportKeysOperation(folder);
}
