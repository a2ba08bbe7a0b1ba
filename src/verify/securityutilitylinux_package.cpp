// Checks of one rpm package: rpm's own digest and signature check, and that
// the package is signed by one of the built-in signing keys. The deploy
// command checks the program's own package this way before a self-update.
#include "src/verify/securityutilitylinux.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/verify/trustdata.h"
#include "src/verify/verifytools.h"

#include <QRegularExpression>

namespace {

// Runs "rpm --checksig -- <package>" with its output merged; false (logged)
// when it did not start or end in time.
bool checkSignature(const QString& package, QString& output)
{
    verifytools::ToolRun r;
    QString command;
    if (!verifytools::runRpm({CHECKSIG, QStringLiteral("--"), verifytools::fileArgument(package)},
                             CHostSettings::number(HostKey::PackageToolTimeout), true, r, command))
        return false;
    output = QString::fromUtf8(r.output.left(r.output.indexOf('\0') < 0 ? r.output.size() : r.output.indexOf('\0')));
    return true;
}

bool isBuiltInSigner(const QString& fullId)
{
    if (fullId.isEmpty())
        return false;
    for (const trustdata::SigningKey& key : trustdata::signingKeys()) {
        if (key.id.fullId == fullId)
            return true;
    }
    return false;
}

}  // namespace

int CSecurityUtilityLinux::verifyComponent(QString package)
{
    QString output;
    if (!checkSignature(package, output))
        return 1;
    const QString text = output.simplified();
    OXU_LOG(LOG_DEBUG, QStringLiteral("rpm query output : [%1]").arg(text));
    // A package rpm calls good but that carries no signature only says
    // "digests OK": it is refused here.
    static const QRegularExpression good(RPM_CHECKSIG_REGEX);
    if (!good.match(text).hasMatch() || !text.endsWith(QLatin1String(" signatures OK"))) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]").arg(package, text));
        return 1;
    }
    return checkComponentForKnownKey(package);
}

int CSecurityUtilityLinux::checkComponentForKnownKey(QString package)
{
    OXU_LOG(LOG_DEBUG, QStringLiteral("Checking the component for known key"));
    QString query;
    const QString signer = verifytools::packageSignerId(package, query);
    // Matched by the full key id: the last eight digits alone are easily made.
    if (!isBuiltInSigner(signer)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]")
                               .arg(package, signer.isEmpty() ? QStringLiteral("(none)") : signer));
        return 1;
    }
    return 0;
}
