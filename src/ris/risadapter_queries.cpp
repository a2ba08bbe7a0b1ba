// CRISAdapter: processor queries: firmware version and the minimum version,
// the diagnosis of an unusable processor, security state, TPM, certificate
// login settings, the processor clock, reachability and the component
// download. Used by start-up, the commands and the status report.
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/ris/redfishlib.h"

#include <stdexcept>

// Answers questions about the processor and, when it cannot be used, turns what is known into one
// message. The version, security and TPM queries call CRedfishLib directly and hold the REST lock
// around the call; the clock and reachability checks go through funcRISGet. KelversionAndUDCcheck
// reduces the version to a result code, and the messaging method starts from that code, then
// consults failures recorded in the adapter before it probes the driver and the security state. It
// ends by throwing, so callers have to be ready for an exception.
#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

const QString kMinimumVersionText = QStringLiteral("2.30");
// Kept as a float to match the value it is compared with. 2.3f is slightly below 2.3, so against a
// double constant a firmware value of exactly 2.3f would count as too old. The text above repeats
// the limit for messages, and both have to change together.
constexpr float kMinimumVersion = 2.3f;

}  // namespace

int CRISAdapter::getKelFirmwareVersion(int& major, float& minor)
{
    // A non-zero result means the lock is not held, so this path returns without unlocking and
    // leaves both outputs untouched.
    if (lockZQREST() != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return 1;
    }
    const int result = CRedfishLib::getKelFirmwareVersion(major, minor);
    unlockZQREST();
    return result;
}

int CRISAdapter::getSecurityStatus(QString& state)
{
    if (lockZQREST() != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return 1;
    }
    // The result is stored first so that the lock is released before returning, whether or not the
    // query worked.
    const int result = CRedfishLib::getKelSecurityState(state);
    unlockZQREST();
    return result;
}

int CRISAdapter::tpmCheck()
{
    if (lockZQREST() != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return 1;
    }
    const int result = CRedfishLib::getTPMState();
    unlockZQREST();
    return result;
}

RetCode CRISAdapter::KelversionAndUDCcheck()
{
    int generation = 0;
    float firmware = 0.0f;
    // An unreadable version is RC_FAILURE, not "too old", which lets the messaging method go on
    // looking for another cause.
    if (getKelFirmwareVersion(generation, firmware) != 0)
        return RC_FAILURE;
    // The minor number matters only for generation 4. Generation 5 passes with any firmware, 4
    // with 2.3 passes, 4 with 2.1 is too old, and 3 is too old whatever its minor number.
    if (generation > 4)
        return RC_OK;
    // NaN compares false with everything: "not a number" is too old as well.
    if (generation == 4)
        return firmware >= kMinimumVersion ? RC_OK : RC_KEL_FIRMWARE_TOO_OLD;
    return RC_KEL_FIRMWARE_TOO_OLD;
}

void CRISAdapter::KelversionAndUDCcheckMessaging()
{
    // The first matching cause wins, so the order of the branches decides what the user is told.
    // The version check reads the processor afresh; the next three branches rely on what the
    // adapter already holds.
    QString message;
    // What this process already saw go wrong comes before the probes below,
    // which would blame the driver for any of it.
    if (KelversionAndUDCcheck() == RC_KEL_FIRMWARE_TOO_OLD) {
        message = QStringLiteral("Current Kel version is less than v%1. Upgrade Kel firmware to v%1 or higher")
                      .arg(kMinimumVersionText);
    } else if (!storedCredentialsTrouble().isEmpty()) {
        // Without the stored credentials any login is refused: the store is the cause.
        message = storedCredentialsTrouble();
    } else if (!m_unreadablefile.isEmpty()) {
        message = QStringLiteral("The installed file %1 is missing or cannot be read; reinstall OXU")
                      .arg(m_unreadablefile);
    } else if (m_lastfailure == RC_HTTP_401) {
        message = QStringLiteral("Kel refused the login with the Kel user name and password in use. Use oxu -set "
                                 "kelusername=<username> kelpassword=<password> to set the Kel credentials");
    } else if (!CGlobal::isCHIFDriverAvailable()) {
        message = QStringLiteral("Kel Channel Interface Driver is not installed; OXU cannot function with out Kel "
                                 "Channel Interface Driver");
    } else if (m_isMk10OrHigher) {
        message = QStringLiteral(
            "Communication to Kel failed. If Kel is configured in any of the higher security modes, then use oxu -set "
            "kelusername=<username> kelpassword=<password> to set the Kel credentials. If Kel is in CAC mode, then "
            "use oxu -addcertificate <path_to_certificate_file> to set the certificate details");
        // The general text above stays if the state cannot be read or is "Production"; only a
        // state known to be different replaces it.
        QString state;
        if (getSecurityStatus(state) == 0 && state.compare(QLatin1String("Production"), Qt::CaseInsensitive) != 0)
            message = QStringLiteral(
                "Kel is in a higher security mode. OXU needs credentials to communicate with Kel. Use oxu -set "
                "kelusername=<username> kelpassword=<password> to set the Kel credentials. If Kel is in CAC mode, "
                "then use oxu -addcertificate <path_to_certificate_file> to set the certificate details");
    } else {
        message = QStringLiteral("Unable to read Kel version details. Ensure that Kel version is v%1 or higher")
                      .arg(kMinimumVersionText);
    }
    // Reached from every branch, so this method never returns normally. UTF-8 keeps non-ASCII
    // characters, for instance in a file path, intact in the exception text.
    throw std::runtime_error(message.toUtf8().toStdString());
}

QString CRISAdapter::getKelTime()
{
    QSharedPointer<CHIntent> record;
    if (funcRISGet(m_datetimeuri, record, false) == RC_OK && record) {
        bool ok = false;
        const QString time = record->gs(QStringLiteral("DateTime"), ok);
        // An empty string means either a failed read or a record without the member; only the
        // failed read is logged.
        return ok ? time : QString();
    }
    RISLOG(LOG_INFO, QStringLiteral("Unable to get KEL Time at this moment."));
    return QString();
}

bool CRISAdapter::isKELAccessible()
{
    QSharedPointer<CHIntent> record;
    // A refused login or any other failed read also counts as not accessible, since only RC_OK
    // gives true.
    return funcRISGet(m_managersuri, record, false) == RC_OK;
}

RetCode CRISAdapter::getCACStatus(bool& certificateLoginEnabled, bool& strictCACModeEnabled)
{
    QByteArray reply;
    const RetCode result = performRIScalls(RESTGET, CERTIFICATE_URI, reply, CHIntent());
    if (result != RC_OK)
        return result;
    // The raw reply may have text before the JSON, so parsing starts at the first brace and stops
    // at the first NUL. A reply of "abc{...}", then a NUL and more bytes, is reduced to "{...}". A
    // reply without a brace is a failure even though the request succeeded.
    const int brace = reply.indexOf('{');
    if (brace < 0)
        return RC_FAILURE;
    QByteArray rest = reply.mid(brace);
    const int nul = rest.indexOf('\0');
    if (nul >= 0)
        rest.truncate(nul);
    const QSharedPointer<CHIntent> record = rest.isEmpty() ? QSharedPointer<CHIntent>()
                                                           : CHIntent::toHIntentFromJson(QString::fromUtf8(rest));
    if (!record)
        return RC_FAILURE;
    // The flag is set anew by each read and must be used before the next one. A missing member
    // counts as disabled and the call still returns RC_OK; the outputs are written only from here
    // on, so earlier failures leave them unchanged.
    bool ok = false;
    const bool login = record->gb(CERTIFICATE_LOGIN_ENABLED, ok);
    certificateLoginEnabled = ok && login;
    const bool strict = record->gb(STRICT_CAC_MODE_ENABLED, ok);
    strictCACModeEnabled = ok && strict;
    RISLOG(LOG_INFO, QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                         .arg(certificateLoginEnabled ? 1 : 0)
                         .arg(strictCACModeEnabled ? 1 : 0));
    return RC_OK;
}

RetCode CRISAdapter::executeDownloadCommand(QString component, QString destinationPath, bool mock)
{
    Q_UNUSED(mock);
    RISLOG(LOG_INFO, QStringLiteral("Performing component download from %1 to path %2").arg(component, destinationPath));
    QByteArray reply;
    // The reply text is dropped, so the returned code is all the caller learns about the download.
    return runRedfishLib(RESTDOWNLOADCOMP, component, reply, destinationPath);
}
