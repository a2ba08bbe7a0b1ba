// Verification of the update engine's files in a staging folder, in one of
// three ways chosen by the lists the engine brought along: its signed
// aggregate list, its signed per-version digest, or the built-in list of its
// version. Called by the stage command before the engine's first run.
//
// Trust anchors (keys, built-in lists) are used from the program itself and a
// signed list only as the bytes whose signature was checked; lists reach the
// digest tool on its input. The copies the staging folder receives are for
// the record.
#include "src/verify/securityutilitylinux.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/verify/trustdata.h"
#include "src/verify/verifytools.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Decides whether the engine's files in a staging folder match digests that come from the program
// or carry a signature its built-in keys confirm. verifyZQPUXFiles picks the way by which list
// file exists. The two signed ways share readSignedList and engineFiles and differ in how they
// compare: file by file against the aggregate list, or one digest over the whole listing. The
// third way takes versions from the build file names and checks the folder against the built-in
// list of a version; its methods read stagingDirectory, which must be set first.
const QString kAggrList = QStringLiteral("pux_aggr_linux64.hash");
const QString kAggrSig = QStringLiteral("pux_aggr_linux64.compsig");
const QString kVersionList = QStringLiteral("pux_linux64.hash");
const QString kVersionSig = QStringLiteral("pux_linux64.compsig");
const QString kOwnDigest = QStringLiteral("oxu-pux.hash");
const QString kSpkiKey = QStringLiteral("NEWKEL5.pem");
const QString kPkcs1Key = QStringLiteral("KEL5.rsa");

// The order of the names is part of the check in verifyPUXUsingHash, where the digest is taken
// over the listing as a whole; moving an entry changes the result. The names are relative, so the
// tool has to run in the staging folder.
QStringList engineFiles(bool debranded)
{
    const QString bin = debranded ? ZQPUXBINARY_DEBRANDED : ZQPUXBINARY;
    const QString prefix = debranded ? PUX : ZQPUX;
    return {GATHERLOGS_SCRIPT,
            QStringLiteral("x64/") + ZQONCFGNAME,
            QStringLiteral("x64/") + bin,
            QStringLiteral("x64/") + prefix + QStringLiteral("_service_x64"),
            QStringLiteral("x64/") + (debranded ? ZQPUXDROPTABLE_DEBRANDED : ZQPUXDROPTABLE),
            QStringLiteral("x64/") + ZQONCFGDLLNAME,
            QStringLiteral("x64/") + (debranded ? ZQPUXMIGRATION_DEBRANDED : ZQPUXMIGRATION)};
}

// Copies a built-in resource into folder under its own name (the record the
// staging folder keeps); the result is not what any check reads.
void copyResourceTo(const QString& folder, const QString& name)
{
    QByteArray content;
    if (trustdata::resource(name, content))
        verifytools::writeReplacing(folder + QLatin1Char('/') + name, content);
}

// Reads folder/listName once, checks its signature on a private copy under
// the built-in key, and hands back the bytes that were checked.
bool readSignedList(const QString& folder, const QString& listName, const QString& sigName, const QString& keyName,
                    bool spki, QByteArray& list)
{
    QByteArray key;
    if (!trustdata::resource(keyName, key)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find KEL.rsa public key file"));
        return false;
    }
    const std::unique_ptr<QTemporaryDir> priv = verifytools::privateFolder();
    if (!priv)
        return false;
    const QString copy = priv->filePath(listName);
    // The copy is written from the bytes already in list and not read from the staging folder a
    // second time, so the signature covers exactly what the caller gets.
    if (!verifytools::readWhole(folder + QLatin1Char('/') + listName, list) ||
        !verifytools::writeNew(copy, list)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read the file %1").arg(listName));
        return false;
    }
    // By now list is filled whether or not the signature holds, so callers must drop it when this
    // returns false.
    return CGlobal::verifyHashSignatureWithKey(copy, folder + QLatin1Char('/') + sigName, key, spki);
}

}  // namespace

int CSecurityUtilityLinux::verifyZQPUXFiles(QString stagingDir)
{
    // A digest proves nothing about a file another user may swap or feed.
    if (CStagingFolder::checkForUse(stagingDir) != CStagingFolder::Outcome::Ready)
        return 1;
    const QDir dir(stagingDir);
    // A list that exists settles the way: if its signature or a digest fails, that result stands
    // and the next way is not tried.
    if (QFileInfo(dir.filePath(kAggrList)).exists())
        return verifyPUXUsingAggrHash(stagingDir);
    if (QFileInfo(dir.filePath(kVersionList)).exists())
        return verifyPUXUsingHash(stagingDir);

    stagingDirectory = stagingDir;
    const QStringList buildFiles = verifytools::listFiles(stagingDir, QStringList{ZQPUXBUILDFILENAME});
    const QStringList versions = determineZqpuxVersion(buildFiles);
    if (versions.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The ZQPUX version cannot be determined at stagingDirectory=[%1]. "
                                          "Staging will fail.")
                               .arg(stagingDirectory));
        return 1;
    }
    return checkZQPUXSignature(versions);
}

int CSecurityUtilityLinux::verifyPUXUsingAggrHash(QString folder)
{
    copyResourceTo(folder, kSpkiKey);
    QByteArray list;
    if (!readSignedList(folder, kAggrList, kAggrSig, kSpkiKey, true, list))
        return 1;
    const QString content = QString::fromUtf8(list);
    const QString program = CHostSettings::text(HostKey::Sha512SumCommand);
    const qint64 limit = CHostSettings::number(HostKey::EngineFileDigestTimeout);
    // This way looks for the debranded names only; a missing one makes the tool fail and ends the
    // check.
    for (const QString& file : engineFiles(true)) {
        const verifytools::ToolRun r = verifytools::run(program, QStringList{file}, folder, limit, false);
        const QString printed = QString::fromUtf8(r.output).trimmed();
        if (!r.finished || r.exitCode != 0 || printed.isEmpty()) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to generate sha512sum hash for %1").arg(file));
            return 1;
        }
        // The tool prints the digest, blanks and the name, so the text before the first blank is
        // the digest.
        const QString computed = printed.section(QLatin1Char(' '), 0, 0);
        const QString expected = getChecksum(content, file);
        // Both sides must be non-empty, since a name absent from the list gives an empty digest,
        // and two empty strings would compare as equal. Case is ignored because hex digits may be
        // written either way.
        if (!computed.isEmpty() && !expected.isEmpty() && computed.compare(expected, Qt::CaseInsensitive) == 0) {
            OXU_LOG(LOG_INFO, QStringLiteral("Verification of %1 has succeeded").arg(file));
            continue;
        }
        OXU_LOG(LOG_ERROR, QStringLiteral("Verification failed for %1").arg(file));
        OXU_LOG(LOG_INFO, QStringLiteral("Command output=%1").arg(computed));
        OXU_LOG(LOG_INFO, QStringLiteral("Checksum available in agg hash=%1").arg(expected));
        return 1;
    }
    return 0;
}

// Splits content into lines and returns the text before the first blank of the first match: in
// "ab12  x64/tool" the name "x64/tool" gives "ab12". No match gives an empty string, which the
// caller must treat as failure.
QString CSecurityUtilityLinux::getChecksum(const QString& content, const QString& fileName)
{
    if (content.isEmpty() || fileName.isEmpty())
        return QString();
    for (const QString& line : content.split(QLatin1Char('\n'))) {
        if (line.contains(fileName, Qt::CaseInsensitive))
            return line.section(QLatin1Char(' '), 0, 0);
    }
    return QString();
}

int CSecurityUtilityLinux::verifyPUXUsingHash(QString folder)
{
    QStringList versions;
    // One answer steers three things that must agree: the key, its spki flag and the file names to
    // digest.
    const bool debranded = CGlobal::readPUXVersion(folder, versions) == RC_PUX_DEBRANDED_VERSION;
    const QString keyName = debranded ? kSpkiKey : kPkcs1Key;
    copyResourceTo(folder, keyName);
    QByteArray signedDigest;
    if (!readSignedList(folder, kVersionList, kVersionSig, keyName, debranded, signedDigest))
        return 1;

    // "sha512sum <files> | sha512sum > oxu-pux.hash" without a shell: a
    // missing file drops out of the listing and so changes the digest.
    const QString program = CHostSettings::text(HostKey::Sha512SumCommand);
    const qint64 limit = CHostSettings::number(HostKey::VerifyToolTimeout);
    const verifytools::ToolRun listing = verifytools::run(program, engineFiles(debranded), folder, limit, false);
    QByteArray ownDigest;
    bool made = false;
    if (listing.finished) {
        // No file arguments, so the tool digests its standard input, here the listing, and prints
        // "-" in place of a name.
        const verifytools::ToolRun digest = verifytools::run(program, QStringList(), folder, limit, false, listing.output);
        made = digest.finished && digest.exitCode == 0;
        ownDigest = digest.output;
    }
    // The written file is not read back, yet failing to write it fails the check as well; the
    // comparison below uses ownDigest.
    if (!made || !verifytools::writeReplacing(folder + QLatin1Char('/') + kOwnDigest, ownDigest)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to generate oxu-pux.hash"));
        return 1;
    }
    // The whole text is compared, the digest and the "-" after it, so the signed file has to hold
    // the tool's output in that form. Trimming keeps a closing line feed from mattering.
    if (QString::fromUtf8(ownDigest).trimmed() == QString::fromUtf8(signedDigest).trimmed()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Verification of pux hash has succeeded"));
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Hash strings of PUX files in QPK did not match with the hash strings carried by OXU"));
    return 1;
}

QStringList CSecurityUtilityLinux::determineZqpuxVersion(QStringList buildFileNames)
{
    QStringList versions;
    for (const QString& name : buildFileNames) {
        if (!name.contains(QLatin1Char('_'))) {
            OXU_LOG(LOG_ERROR, QStringLiteral("The ZQPUX build filename is not correctly formatted at "
                                              "stagingDirectory=[%1]. Staging will fail.")
                                   .arg(stagingDirectory));
            continue;
        }
        // Takes the part before the first underscore and splits it at PUX. A name made of PUX, 1.2
        // and "_x" gives an empty piece and "1.2", so the version is at index 1; dropping empty
        // parts would move it to 0.
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(PUX, Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (pieces.size() > 1)
            versions.append(pieces.at(1));
    }
    return versions;
}

int CSecurityUtilityLinux::checkZQPUXSignature(QStringList versions)
{
    // One version that passes is enough; the rest are not looked at. An empty list returns 1.
    for (const QString& version : versions) {
        if (performSHA512SUMValidation(version) == 0) {
            OXU_LOG(LOG_INFO, QStringLiteral("The verification of PUX Files for version=[%1] has succeeded.").arg(version));
            return 0;
        }
    }
    return 1;
}

int CSecurityUtilityLinux::performSHA512SUMValidation(QString version)
{
    // An empty version can come from a build file name whose underscore follows PUX directly.
    if (version.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString listName = PUX + version + SHA_EXT;
    QByteArray list;
    const bool builtIn = trustdata::resource(listName, list);
    if (!builtIn || !verifytools::writeReplacing(stagingDirectory + QLatin1Char('/') + listName, list))
        OXU_LOG(LOG_ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied").arg(listName));
    if (!builtIn) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The SHA512 file=[%1] could not be located in stagingDirectory=[%2]. "
                                          "verification will fail.")
                               .arg(listName, stagingDirectory + QLatin1Char('/') + listName));
        return 1;
    }

    // The built-in list goes to the tool on its input: the copy in the
    // staging folder is the record and may change under the check.
    const verifytools::ToolRun r =
        verifytools::run(CHostSettings::text(HostKey::Sha512SumCommand), QStringList{QStringLiteral("-c"), QStringLiteral("-")},
                         stagingDirectory, CHostSettings::number(HostKey::VerifyToolTimeout), false, list);
    // Here the exit code decides for the whole list: the tool returns 0 only if each listed file
    // is present and matches.
    if (r.finished && r.exitCode == 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running verified PUX.")
                              .arg(version));
        return 0;
    }
    if (!r.started) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Reading of the SHA512SUM command output failed. verification failed for "
                                          "PUX version =[%1].")
                               .arg(version));
        return 1;
    }
    // The output is logged up to its first zero byte; indexOf gives -1 when there is none, and
    // then all of it is logged.
    const int zero = r.output.indexOf('\0');
    OXU_LOG(LOG_ERROR, QStringLiteral("The SHA512 verification of version=[%1] has failed. PUX not verified.").arg(version));
    OXU_LOG(LOG_ERROR, QStringLiteral("The Output of the PUX verification command is [%1].")
                           .arg(QString::fromUtf8(zero < 0 ? r.output : r.output.left(zero))));
    return 1;
}
