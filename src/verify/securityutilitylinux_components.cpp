// Verification of the component packages in a staging folder: ".jbexe"
// packages by the built-in list of unsigned components, ".rpm" packages by
// rpm's signature check and an accepted signer, falling back to the list.
// Called by the stage command after the engine's own files passed.
#include "src/verify/securityutilitylinux.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/verify/trustdata.h"
#include "src/verify/verifytools.h"

#include <QDir>
#include <QRegularExpression>

namespace {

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
    const QStringList jbexes = verifytools::listFiles(stagingDir, jbexePatterns());
    stagingDirectory = stagingDir;
    QByteArray list;
    if (!trustdata::resource(kUnsignedList, list) ||
        !verifytools::writeReplacing(stagingDir + QLatin1Char('/') + kUnsignedList, list))
        OXU_LOG(LOG_ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. "
                                          "Verification will fail.")
                               .arg(kUnsignedList, stagingDir));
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
    if (importKnownComponentKeys() == 1)
        OXU_LOG(LOG_ERROR, QStringLiteral("The import of the public keys has failed."));
    else
        OXU_LOG(LOG_INFO, QStringLiteral("The import of the public keys is successful."));
    if (packages.isEmpty())
        return 0;

    QStringList args{CHECKSIG};
    for (const QString& name : packages)
        args.append(stagingDirectory + QLatin1Char('/') + name);
    const verifytools::ToolRun r = verifytools::run(CHostSettings::text(HostKey::RpmCommand), args, stagingDirectory,
                                                    CHostSettings::number(HostKey::VerifyToolTimeout), false);
    if (!r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    } else {
        static const QRegularExpression good(RPM_CHECKSIG_REGEX);
        for (const QByteArray& raw : r.output.split('\n')) {
            const QRegularExpressionMatch m = good.match(QString::fromUtf8(raw));
            if (!m.hasMatch())
                continue;
            const QString name = m.captured(1).section(QLatin1Char('/'), -1);
            OXU_LOG(LOG_INFO, QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding "
                                             "to Signer verification.")
                                  .arg(name));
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
    if (!r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return 1;
    }
    const QStringList lines = QString::fromUtf8(r.output).split(QLatin1Char('\n'));
    int at = 0;
    while (at < packages.size()) {
        const QString name = packages.at(at);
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

int CSecurityUtilityLinux::checkSigner(QString package)
{
    const QString program = CHostSettings::text(HostKey::RpmCommand);
    const QString query = verifytools::commandText(program, QStringList{QPI, package});
    const verifytools::ToolRun info = verifytools::run(program, QStringList{QPI, package}, stagingDirectory,
                                                       CHostSettings::number(HostKey::PackageToolTimeout), false);
    QStringList signatureLines;
    if (info.finished) {
        for (const QString& line : QString::fromUtf8(info.output).split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("signature"), Qt::CaseInsensitive))
                signatureLines.append(line);
        }
    }
    if (signatureLines.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The command=[%1] did not run properly. The signer verification for component "
                                          "[%2] might fail.")
                               .arg(query, package));
        return 1;
    }
    // rpm's own field comes first: later lines may be the package's own text.
    const QString signature = signatureLines.first();
    if (!signature.contains(QLatin1String("key ID"), Qt::CaseInsensitive))
        return 1;  // unsigned: the caller logs its warning
    static const QRegularExpression keyId(QStringLiteral("Key ID ([0-9a-fA-F]{16})\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = keyId.match(signature.trimmed());
    if (!m.hasMatch()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to determine Signer Information for component [%1]. Could not parse KEY "
                                          "ID.")
                               .arg(package));
        return 1;
    }
    const QString fullId = m.captured(1).toLower();

    QMap<QString, QStringList> installed;
    QString keyQuery;
    if (!verifytools::installedKeyPackages(installed, keyQuery) || !installed.contains(fullId)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The command [%1] did not run correctly. The signer verification for component "
                                          "[%2] might fail.")
                               .arg(keyQuery + QLatin1Char(' ') + fullId, package));
        return 1;
    }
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
