// Verification of the component packages in a staging folder: ".jbexe"
// packages by the built-in list of unsigned components, ".rpm" packages by
// rpm's signature check and an accepted signer, falling back to the list.
// Called by the stage command after the engine's own files passed.
#include "src/verify/securityutilitylinux.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/verify/trustdata.h"
#include "src/verify/verifytools.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>

namespace {

// Checks the component packages of a staging folder and accepts the folder only if no package is
// left unproven. verifyComponents sets stagingDirectory, which the other methods read, then sends
// the ".jbexe" names straight to the checksum list and the ".rpm" names through rpm's signature
// check and checkSigner. Rpm packages that fail either step get a second chance in
// verifyUnsignedComponents. The built-in keys are imported before rpm runs, since rpm can check a
// signature only against keys it holds.
const QString kUnsignedList = QPK + QStringLiteral("UnsignedComponents") + SHA_EXT;

const QStringList& jbexePatterns()
{
    static const QStringList p{QStringLiteral("*.jbexe"), QStringLiteral("*.JBEXE")};
    return p;
}

const QStringList& rpmPatterns()
{
    static const QStringList p{QStringLiteral("*.rpm"), QStringLiteral("*.RPM")};
    return p;
}

}  // namespace

int CSecurityUtilityLinux::verifyComponents(QString stagingDir)
{
    if (CStagingFolder::checkForUse(stagingDir) != CStagingFolder::Outcome::Ready)
        return 1;
    const QStringList jbexes = verifytools::listFiles(stagingDir, jbexePatterns());
    stagingDirectory = stagingDir;
    QByteArray list;
    // The copy is for the record, so a failure here is logged and the check goes on;
    // verifyUnsignedComponents fetches the list from the program again.
    if (!trustdata::resource(kUnsignedList, list) ||
        !verifytools::writeReplacing(stagingDir + QLatin1Char('/') + kUnsignedList, list))
        OXU_LOG(LOG_ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. "
                                          "Verification will fail.")
                               .arg(kUnsignedList, stagingDir));
    // An empty list skips the checksum run, so a folder without ".jbexe" packages goes straight on
    // to the rpm step.
    if (!jbexes.isEmpty() && verifyUnsignedComponents(jbexes) == 1) {
        OXU_LOG(LOG_ERROR, QStringLiteral("SHA512SUM verification of JBEXEs has failed."));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("SHA512SUM verification of JBEXEs has succeeded. Proceeding to RPM verification."));
    if (verifySignedRPMComponents() == 1) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

int CSecurityUtilityLinux::verifySignedRPMComponents()
{
    QStringList packages = verifytools::listFiles(stagingDirectory, rpmPatterns());
    const QString keys = stagingDirectory + QStringLiteral("/keys");
    if (QDir().mkpath(keys))
        OXU_LOG(LOG_INFO, QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keys));
    // A failed import does not end the check by itself: packages whose key is already in the
    // keyring can still pass, and the others fall to the checksum list.
    if (importKnownComponentKeys() == 1)
        OXU_LOG(LOG_ERROR, QStringLiteral("The import of the public keys has failed."));
    else
        OXU_LOG(LOG_INFO, QStringLiteral("The import of the public keys is successful."));
    // Tested after the import, so the keys are brought in even when the folder holds no rpm
    // package.
    if (packages.isEmpty())
        return 0;

    // Absolute paths after "--": no staged name is ever read as an option.
    QStringList args{CHECKSIG, QStringLiteral("--")};
    QMap<QString, QString> byPath;
    for (const QString& name : packages) {
        const QString path = verifytools::fileArgument(stagingDirectory + QLatin1Char('/') + name);
        args.append(path);
        byPath.insert(path, name);
    }
    const verifytools::ToolRun r = verifytools::run(CHostSettings::text(HostKey::RpmCommand), args, stagingDirectory,
                                                    CHostSettings::number(HostKey::VerifyToolTimeout), false);
    // Without a finished run no name leaves packages, so all of them go to the checksum step
    // below.
    if (!r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    } else {
        static const QRegularExpression good(RPM_CHECKSIG_REGEX);
        for (const QByteArray& raw : r.output.split('\n')) {
            const QRegularExpressionMatch m = good.match(QString::fromUtf8(raw));
            // Only a line that names a listed package by its whole path counts:
            // a name holding a line feed cannot speak for another package.
            if (!m.hasMatch() || !byPath.contains(m.captured(1)))
                continue;
            const QString name = byPath.value(m.captured(1));
            OXU_LOG(LOG_INFO, QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding "
                                             "to Signer verification.")
                                  .arg(name));
            // A good signature alone is not enough: the name leaves the list only when its signer
            // is accepted too. What remains at the end is what still needs proof, so of a, b and c
            // with only c refused, just c goes on to the checksum step.
            if (checkSigner(name) == 0)
                packages.removeAll(name);
            else
                OXU_LOG(LOG_WARN, QStringLiteral("Signer could not be verified for %1").arg(name));
        }
    }
    if (packages.isEmpty())
        return 0;
    OXU_LOG(LOG_INFO, QStringLiteral("%1 components could not be verified through signature; verifying them using "
                                     "checksum")
                          .arg(packages.size()));
    return verifyUnsignedComponents(packages);
}

int CSecurityUtilityLinux::verifyUnsignedComponents(QStringList packages)
{
    // The tool reads the built-in list on its input, never the copy in the
    // staging folder.
    QByteArray list;
    verifytools::ToolRun r;
    if (trustdata::resource(kUnsignedList, list))
        r = verifytools::run(CHostSettings::text(HostKey::Sha512SumCommand), QStringList{QStringLiteral("-c"), QStringLiteral("-")},
                             stagingDirectory, CHostSettings::number(HostKey::VerifyToolTimeout), true, list);
    // The exit code is not used: the tool also reports failure for listed files that are absent
    // from the folder, and the list can name packages that were not staged. The line printed for
    // each package decides instead.
    if (!r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return 1;
    }
    const QStringList lines = QString::fromUtf8(r.output).split(QLatin1Char('\n'));
    int at = 0;
    // The index moves on only when a name stays. With a and b, an OK for a removes it, b slides to
    // index 0, and at must remain 0 to reach it.
    while (at < packages.size()) {
        const QString name = packages.at(at);
        // The colon ends the name, so a line for "a.rpm.old" is not taken for "a.rpm".
        const QString head = name + QLatin1Char(':');
        bool found = false;
        bool ok = false;
        for (const QString& line : lines) {
            if (!line.startsWith(head))
                continue;
            found = true;
            if (line.mid(head.size()).trimmed().startsWith(QLatin1String("OK"))) {
                ok = true;
                break;
            }
        }
        // A package the list does not name stays in packages and so fails the whole check, just
        // like one with a wrong checksum.
        if (!found) {
            OXU_LOG(LOG_ERROR, QStringLiteral("The component [%1] was not found in the RPM checksig command output.").arg(name));
            ++at;
        } else if (ok) {
            OXU_LOG(LOG_INFO, QStringLiteral("The verification of the component=[%1] succeeded. It has been removed from "
                                             "componentList.")
                                  .arg(name));
            packages.removeAll(name);
        } else {
            ++at;
        }
    }
    if (packages.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("The verification of the entire component list has succeeded."));
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("The verification failed. The components not verified are=[%1].")
                           .arg(packages.join(QStringLiteral("##"))));
    return 1;
}

// Follows the signer through three places: the ID in the package's signature, the installed key
// package of that ID, and the entry for it in the GPG key file. A gap at any of them returns 1.
int CSecurityUtilityLinux::checkSigner(QString package)
{
    // A name of the staging folder's; the query takes it by its absolute path.
    const QString path = package.contains(QLatin1Char('/')) ? package : stagingDirectory + QLatin1Char('/') + package;
    QString query;
    // The signer comes from the package's signature alone: a package without
    // one never passes, whatever its own text says.
    const QString fullId = verifytools::packageSignerId(path, query);
    if (fullId.isEmpty())
        return 1;  // unsigned, or not a package: the caller logs its warning

    QMap<QString, QStringList> installed;
    QString keyQuery;
    if (!verifytools::installedKeyPackages(installed, keyQuery) || !installed.contains(fullId)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The command [%1] did not run correctly. The signer verification for component "
                                          "[%2] might fail.")
                               .arg(keyQuery + QLatin1Char(' ') + fullId, package));
        return 1;
    }
    // All values held for the ID are joined into one string, and the whole string must equal one
    // accepted entry: A and B become "A B", which an entry "A" does not match.
    const QString signers = installed.value(fullId).join(QLatin1Char(' '));
    const QStringList accepted = readGPGKeyFile();
    if (accepted.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("GPG key imported list was empty. Verification failed for [%1]").arg(package));
        return 1;
    }
    if (accepted.contains(signers)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Signer information for the component=[%1] verified.").arg(package));
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Signer information for the component=[%1] not available in the list of verified "
                                      "ZQX public keys. Verification failed.")
                           .arg(package));
    return 1;
}
