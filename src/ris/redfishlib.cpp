// CRedfishLib: login, the operation entry, the transactions and the HTTP and
// library result mapping. The BLOB-store command lines and the download are in
// redfishlib_blob.cpp.
#include "src/ris/redfishlib.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "src/ris/secret.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/smbios.h"
#include "zqsrv/sysutil/status.h"

#include <QRegularExpression>

// Carries one Redfish or BLOB-store operation at a time over the host channel and turns its
// outcome into a RetCode. The constructor opens the module and logs in; executeRedfishCall then
// picks a handler by the operation word, and the Redfish handlers leave their reply in m_response,
// from which status and body are read. A missing driver or refused access leads through Reset and
// login to one repeat. executeUpdateGZip works without that repeat. The setters change just the
// stored credentials, so new values count from the next login. The static queries at the end do
// not use the client.
#define RFLOG(level, message) OXU_LOG_TAG(level, "src/redfishlib", message)

namespace {

// Updates and deletes carry this header, while a GET is sent without headers. Its value follows
// the generation flag.
const char kProviderHeader[] = "X-VXNQ-RIS-PROVIDER-ID";
const char kProviderMk10[] = "OXU-PROVIDER";
const char kProviderLegacy[] = "ZQOXU-PROVIDER";

// The text of a reply body up to its first NUL byte.
QByteArray bodyText(const std::vector<uint8_t>& body)
{
    // The size is given explicitly because the vector need not end in a NUL. A body of {"a":1}
    // followed by two NUL bytes comes back as the seven characters before them.
    QByteArray bytes(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()));
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

// The module's credentials follow every login, so a re-login with other
// values (or a password after a refused certificate) really uses them.
void useModuleCredentials(const ZQSRV_CREDENTIALS& credentials)
{
    ChifUseCredentials(&credentials);
}

}  // namespace

// A failed login is not reported here: the object exists all the same, and the failure shows in
// the status of later calls.
CRedfishLib::CRedfishLib(QString user, QString password, bool isMk10OrHigher, QString certPath, QString keyPath,
                         QString keyPassword)
    : m_username(user),
      m_password(password),
      m_certificatepath(certPath),
      m_privatekeypath(keyPath),
      m_privatekeypassword(keyPassword),
      m_isMk10OrHigher(isMk10OrHigher)
{
    // The members were filled in the initializer list, so the secrets held by the parameters can
    // be cleared before the login starts.
    ris::wipe(password);
    ris::wipe(keyPassword);
    // The module stays in use across re-logins, whose Reset drops the channel.
    ChifInitialize(nullptr);
    m_headers.AddHeader(kProviderHeader, isMk10OrHigher ? kProviderMk10 : kProviderLegacy, true);
    login();
}

CRedfishLib::~CRedfishLib()
{
    // The order matters: Logout still needs the channel that Reset drops, and the module is closed
    // after both.
    m_client.Logout();
    m_client.Reset();
    ChifTerminate();
    ris::wipe(m_password);
    ris::wipe(m_privatekeypassword);
}

// A stored certificate is tried first, then user name and password; with neither, naming the local
// server is the whole login. Returns 0 on success. It runs again on every re-login and reads the
// members afresh, which is how values from the setters take effect.
int CRedfishLib::login()
{
    // This value remains if a user name is stored without a password or certificate: no login is
    // attempted, and the caller sees a failure.
    int result = -1;
    bool certificateRefused = false;
    if (!m_certificatepath.isEmpty()) {
        RFLOG(LOG_INFO, QStringLiteral("Passing available Kel certificate to login"));
        QByteArray cert = m_certificatepath.toUtf8();
        QByteArray key = m_privatekeypath.toUtf8();
        QByteArray keyPassword = m_privatekeypassword.toLocal8Bit();
        ZQSRV_CREDENTIALS credentials;
        credentials.CredentialType = ZQSRV_CRED_CERTIFICATE;
        credentials.pszCertificateFile = cert.data();
        credentials.pszPrivateKeyFile = key.data();
        // A key without a password is marked by a null pointer, not by an empty string.
        credentials.pszKeyPassword = keyPassword.isEmpty() ? nullptr : keyPassword.data();
        useModuleCredentials(credentials);
        m_client.SetServerName("local:");
        result = m_client.Login(&credentials);
        // The credentials structure points into this buffer, so it is cleared after Login has
        // returned and not before.
        ris::wipe(keyPassword);
        // A refusal counts as such only if a user name is stored to fall back on.
        certificateRefused = result != 0 && !m_username.isEmpty();
    } else if (m_username.isEmpty()) {
        RFLOG(LOG_INFO, QStringLiteral("Performing login"));
        result = m_client.SetServerName("local:");
    }
    // Reached directly without a certificate, or as the fallback after a refused one. If the
    // fallback has no password, the certificate's error stays the result.
    if ((m_certificatepath.isEmpty() && !m_username.isEmpty()) || certificateRefused) {
        if (!m_password.isEmpty()) {
            RFLOG(LOG_INFO, QStringLiteral("Passing available Kel credentials to login"));
            QByteArray user = m_username.toUtf8();
            QByteArray password = m_password.toUtf8();
            ZQSRV_CREDENTIALS credentials;
            credentials.CredentialType = ZQSRV_CRED_USER_PASSWORD;
            credentials.pszUserName = user.data();
            credentials.pszPassword = password.data();
            // The module is given the password before the client opens its channel, so that both
            // use the same credentials.
            useModuleCredentials(credentials);
            // The refused certificate's channel is dropped, so the new
            // channel logs in with the password.
            if (certificateRefused)
                m_client.Reset();
            m_client.SetServerName("local:");
            result = m_client.Login(user.constData(), password.constData());
            ris::wipe(password);
        }
    }
    // Reset clears it, so it is set after every login.
    if (!m_isMk10OrHigher)
        m_client.m_NoODataVersion = true;
    RFLOG(LOG_INFO, QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(result));
    return result;
}

// Tells whether a new login after a denied access has anything to offer. A user name without a
// password does not count, a certificate alone does.
bool CRedfishLib::hasLoginSecrets() const
{
    return (!m_username.isEmpty() && !m_password.isEmpty()) || !m_certificatepath.isEmpty();
}

// Runs one operation and, after an access failure, logs in again and repeats it once. Callers pass
// 0 for retry to allow the repeat; a higher value rules it out. For Redfish words reply holds the
// body, also when the HTTP status is an error.
RetCode CRedfishLib::executeRedfishCall(QString op, QString uri, QString payload, QByteArray& reply, int retry)
{
    RFLOG(LOG_INFO, QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2").arg(op, uri));
    RetCode result = RC_FAILURE;
    bool redfishWord = true;
    if (sameText(op, RESTGET)) {
        result = executeGet(uri);
    } else if (sameText(op, RESTPOST)) {
        result = executeUpdate(QStringLiteral("POST"), uri, payload);
    } else if (sameText(op, RESTPATCH)) {
        result = executeUpdate(QStringLiteral("PATCH"), uri, payload);
    } else if (sameText(op, RESTPUT)) {
        result = executeUpdate(QStringLiteral("PUT"), uri, payload);
    } else if (sameText(op, RESTDOWNLOADCOMP)) {
        // The two words that are not Redfish requests leave m_response alone, so their results
        // must not be judged by the HTTP status of an earlier request.
        redfishWord = false;
        result = static_cast<RetCode>(executeDownloadComp(uri, payload));
    } else if (sameText(op, RESTDELETE)) {
        result = executeDelete(uri);
    } else if (sameText(op, RESTGOOEY)) {
        redfishWord = false;
        result = static_cast<RetCode>(executeBlobOperation(uri, reply));
    } else {
        RFLOG(LOG_ERROR, QStringLiteral("The provided operation does not correspond to any of the existing calls"));
        return RC_FAILURE;
    }

    // A general failure from the handler is replaced here by the meaning of the HTTP status, so a
    // 404 arrives as RC_HTTP_404. The two excluded codes are kept because the decision on a new
    // login depends on them.
    if (redfishWord && result != RC_CHANNEL_DRIVER_NOT_INSTALLED && result != RC_ACCESS_DENIED) {
        reply = bodyText(m_response.Body);
        result = validateOutput(op, m_response.StatusCode, reply);
    }

    // Denied access without stored secrets is final, as a new login would present nothing
    // different. A 401 or a missing driver leads to a new login in any case.
    const bool relogin = result == RC_HTTP_401 || result == RC_CHANNEL_DRIVER_NOT_INSTALLED
        || (result == RC_ACCESS_DENIED && hasLoginSecrets());
    if (!relogin)
        return result;
    m_client.Reset();
    // If the login fails, the caller gets the operation's own error, not the login's.
    if (login() != 0) {
        RFLOG(LOG_ERROR, QStringLiteral("Unable to login to Kel"));
        return result;
    }
    // The test comes after the login, so a second failure still leaves a fresh session for the
    // next call. A PATCH answered twice with 401 logs in twice and then returns RC_HTTP_401.
    if (retry > 0)
        return result;
    // Removes what the failed attempt left, so the repeat starts with an empty reply.
    reply.clear();
    return executeRedfishCall(op, uri, payload, reply, 1);
}

// Judged by the status kept in the client, so ask before a further request replaces it.
bool CRedfishLib::replyWasLost() const
{
    return m_client.m_Status == ZQSRV_ERR_IO || m_client.m_Status == ZQSRV_ERR_INVALID_DATA_FORMAT;
}

void CRedfishLib::logTransactionFailure(int status, bool updateForm)
{
    const QString message = updateForm ? QStringLiteral("Error value from Transaction is : %1 and error name is is %2")
                                       : QStringLiteral("Error value from Transaction is : %1 and error name is %2");
    RFLOG(LOG_ERROR, message.arg(status).arg(QString::fromUtf8(redfish::GetErrorMessage(status))));
}

RetCode CRedfishLib::executeGet(QString uri)
{
    // Starting from an empty response keeps the status and body of an earlier request out of this
    // one's result.
    m_response = redfish::Response();
    const QByteArray path = uri.toUtf8();
    const int status = m_client.Transaction("GET", path.constData(), nullptr, nullptr, 0, &m_response);
    if (status == 0)
        return RC_OK;
    logTransactionFailure(status, false);
    // The status code is logged just when the client reports an HTTP error; after other failures
    // there may have been no HTTP answer to log.
    if (m_client.m_Status == ZQSRV_ERR_HTTP_ERROR_STATUS) {
        RFLOG(LOG_ERROR, QStringLiteral("HTTP status: %1").arg(m_response.StatusCode));
        RFLOG(LOG_INFO, QStringLiteral("HTTP status output is: %1").arg(QString::fromStdString(m_response.StatusText)));
    }
    return convertDadurevuRedfishCodeToRetCode(status);
}

// Shared by POST, PATCH and PUT, which differ in the method name alone.
RetCode CRedfishLib::executeUpdate(QString verb, QString uri, QString payload)
{
    m_response = redfish::Response();
    const QByteArray method = verb.toUtf8();
    const QByteArray path = uri.toUtf8();
    QByteArray body = payload.toUtf8();
    // The length is passed on explicitly, so a NUL and the bytes after it would be sent as well.
    // {"a":1} followed by a NUL and more text goes out as seven bytes.
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    const int status = m_client.Transaction(method.constData(), path.constData(), &m_headers, body.constData(),
                                            static_cast<size_t>(body.size()), &m_response);
    if (status == 0)
        return RC_OK;
    logTransactionFailure(status, true);
    // The body can hold passwords and the baseline URI: only its length is logged.
    RFLOG(LOG_INFO, QStringLiteral("Content provided for the Transaction is : %1 bytes").arg(body.size()));
    if (m_client.m_Status == ZQSRV_ERR_HTTP_ERROR_STATUS) {
        RFLOG(LOG_ERROR, QStringLiteral("HTTP status: %1").arg(m_response.StatusCode));
        RFLOG(LOG_INFO, QStringLiteral("HTTP status output is: %1").arg(QString::fromStdString(m_response.StatusText)));
    }
    return convertDadurevuRedfishCodeToRetCode(status);
}

// Sends the provider header like the updates, but no body.
RetCode CRedfishLib::executeDelete(QString uri)
{
    m_response = redfish::Response();
    const QByteArray path = uri.toUtf8();
    const int status = m_client.Transaction("DELETE", path.constData(), &m_headers, nullptr, 0, &m_response);
    if (status == 0)
        return RC_OK;
    logTransactionFailure(status, true);
    if (m_client.m_Status == ZQSRV_ERR_HTTP_ERROR_STATUS) {
        RFLOG(LOG_ERROR, QStringLiteral("HTTP status: %1").arg(m_response.StatusCode));
        RFLOG(LOG_INFO, QStringLiteral("HTTP status output is: %1").arg(QString::fromStdString(m_response.StatusText)));
    }
    return convertDadurevuRedfishCodeToRetCode(status);
}

// Sends a body that is already compressed. NUL bytes are ordinary data in it, so it is not cut as
// in executeUpdate, and length must be exact; a negative length sends an empty body.
RetCode CRedfishLib::executeUpdateGZip(QString uri, const char* data, int length, bool isMk10OrHigher)
{
    m_response = redfish::Response();
    // A separate header set keeps the gzip encoding out of m_headers, which later plain updates
    // use.
    zqsrv::HttpHeaders headers;
    headers.AddHeader(kProviderHeader, isMk10OrHigher ? kProviderMk10 : kProviderLegacy, true);
    headers.AddHeader("Content-Encoding", "gzip", true);
    headers.AddHeader("Content-Type", "application/json", true);
    const QByteArray path = uri.toUtf8();
    const int status = m_client.Transaction("PUT", path.constData(), &headers, data,
                                            length > 0 ? static_cast<size_t>(length) : 0, &m_response);
    if (status != 0) {
        logTransactionFailure(status, true);
        if (m_client.m_Status == ZQSRV_ERR_HTTP_ERROR_STATUS) {
            RFLOG(LOG_ERROR, QStringLiteral("HTTP status: %1").arg(m_response.StatusCode));
            RFLOG(LOG_INFO,
                  QStringLiteral("HTTP status output is: %1").arg(QString::fromStdString(m_response.StatusText)));
        }
        // Here an HTTP error is logged but not translated: the result follows the library status,
        // and validateOutput sees just transactions that succeeded.
        return convertDadurevuRedfishCodeToRetCode(status);
    }
    return validateOutput(RESTPUT, m_response.StatusCode, bodyText(m_response.Body));
}

RetCode CRedfishLib::validateOutput(QString op, int httpStatus, QByteArray body)
{
    RFLOG(LOG_INFO, QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2").arg(op).arg(httpStatus));
    RetCode result = RC_HTTP_OTHER;
    if (sameText(op, RESTGOOEY) || sameText(op, RESTDOWNLOADCOMP)) {
        result = RC_OK;
    } else {
        switch (httpStatus) {
        case 200:
            // A GET must bring a JSON object. Status 200 with an empty body gives
            // RC_NO_JSON_OBJECT, while the same answer to a PATCH gives RC_OK.
            result = sameText(op, RESTGET) && !body.contains('{') ? RC_NO_JSON_OBJECT : RC_OK;
            break;
        case 201: result = RC_OK; break;
        // A 204 has a code of its own, so a caller that accepts it must test for it besides RC_OK.
        case 204: result = RC_HTTP_204; break;
        case 400: result = RC_HTTP_400; break;
        case 401: result = RC_HTTP_401; break;
        case 404: result = RC_HTTP_404; break;
        case 412: result = RC_STATE_CHANGED_IN_SERVER_SETTINGS; break;
        case 415: result = RC_HTTP_415; break;
        case 500: result = RC_HTTP_500; break;
        default: result = RC_HTTP_OTHER; break;
        }
    }
    RFLOG(LOG_INFO, QStringLiteral("Return value from validateOutput() is %1").arg(result));
    return result;
}

// Keeps apart the two failures that executeRedfishCall answers with a new login; the rest become
// RC_FAILURE.
RetCode CRedfishLib::convertDadurevuRedfishCodeToRetCode(int status)
{
    switch (status) {
    case 0: return RC_OK;
    case ZQSRV_ERR_DRIVER_NOT_INSTALLED: return RC_CHANNEL_DRIVER_NOT_INSTALLED;
    case ZQSRV_ERR_ACCESS_DENIED: return RC_ACCESS_DENIED;
    default: return RC_FAILURE;
    }
}

void CRedfishLib::setKelCredentials(QString user, QString password)
{
    // The pair is replaced as a whole or not at all: if either value is empty, the stored user
    // name and password both stay.
    if (!user.isEmpty() && !password.isEmpty()) {
        ris::wipe(m_password);
        m_username = user;
        m_password = password;
    }
    ris::wipe(password);
}

void CRedfishLib::setKelCertificate(QString certPath, QString keyPath, QString keyPassword)
{
    RFLOG(LOG_INFO, QStringLiteral("In setKelCertificate of redfishlib"));
    // Unlike the password below, the paths are replaced even by empty values. An empty certificate
    // path makes the next login skip the certificate.
    m_certificatepath = certPath;
    m_privatekeypath = keyPath;
    if (!keyPassword.isEmpty()) {
        ris::wipe(m_privatekeypassword);
        m_privatekeypassword = keyPassword;
    }
    ris::wipe(keyPassword);
}

// state must be empty on entry: an unknown mode leaves it as it is, and the result is 1 only if it
// is empty at the end.
int CRedfishLib::getKelSecurityState(QString& state)
{
    switch (Kel::GetSecurityState(nullptr)) {
    case 3:
        state = QStringLiteral("Production");
        RFLOG(LOG_INFO, QStringLiteral("Kel is in Production mode"));
        break;
    case 4:
        state = QStringLiteral("High Security");
        RFLOG(LOG_INFO, QStringLiteral("Kel is in High Security mode"));
        break;
    case 5:
        state = QStringLiteral("FIPS");
        RFLOG(LOG_INFO, QStringLiteral("Kel is in FIPS mode"));
        break;
    case 6:
        state = QStringLiteral("CNSA");
        RFLOG(LOG_INFO, QStringLiteral("Kel is in CNSA mode"));
        break;
    default:
        RFLOG(LOG_INFO, QStringLiteral("Security State in Kel is unknown"));
        break;
    }
    return state.isEmpty() ? 1 : 0;
}

// Returns 1 and leaves both outputs unchanged if the version is empty or does not fit the pattern,
// so they may be read only after a 0.
int CRedfishLib::getKelFirmwareVersion(int& major, float& minor)
{
    const QString text = QString::fromStdString(Kel::GetFirmwareVersionString(nullptr));
    if (text.isEmpty())
        return 1;
    static const QRegularExpression pattern(REGEX_REDFISH_KEL_VERSION);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        RFLOG(LOG_WARN, QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    major = match.captured(1).toInt();
    minor = match.captured(2).toFloat();
    return 0;
}

// Follows the other queries in using 0 for the positive answer: 0 means the TPM is enabled, so the
// result must not be tested as a truth value.
int CRedfishLib::getTPMState()
{
    return zqsrv::System::IsTPMEnabled() ? 0 : 1;
}
