// CRISAdapter: the external REST command-line path. The processor's REST tool
// runs as a child process, one run per call; its output is read back into a
// RetCode. Only deleteSession is reached by the application (at the end of an
// on-demand command).
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "src/ris/secret.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <fcntl.h>
#include <unistd.h>

// Builds argument lists for the REST tool, runs it under a lock and turns the text it prints into
// result codes. runZQREST is the centre: it logs in through zqrestPostSessions when no session id
// is held, runs the operation, has validateZQRESTReturnCode judge the output and may try once
// more. The login leaves the session id and session location in members; later runs pass the id
// along, and deleteSession uses the location to end the session. The user name and password stay
// in their encoded form throughout and are handed over together with --enc.
#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

// Cuts tool output at its first NUL, so the text searches see only what precedes it: "ok\0rest"
// gives "ok", and output without a NUL comes back whole.
QByteArray upToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul >= 0 ? bytes.left(nul) : bytes;
}

// Waits while keeping the event loop alive.
void timeToWait(int ms)
{
    // Handlers run by processEvents execute inside the caller's wait; runZQREST waits here with
    // its lock still held, so they must not count on that lock being free.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The sleep is capped by the time left, so with 20 ms remaining it asks for 20 ms rather
        // than 50.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, ms - timer.elapsed() > 0 ? ms - timer.elapsed() : 0)));
    }
}

// Output lines are logged without the session token.
QString withoutToken(const QByteArray& output)
{
    static const QRegularExpression token(QStringLiteral("X-Auth-Token: [\\w\\d]+"));
    return QString::fromUtf8(output).remove(token);
}

// The payload file holds the encoded credentials: owner-only from its creation.
bool writePrivateFile(const QString& path, const QString& text)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes an existing file of that name a failure instead of something to reuse, and
    // O_NOFOLLOW refuses a symlink in its place.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ris::writeSecret(fd, text);
    // close comes first in the expression so that the descriptor is released even when the write
    // failed; a failing close also counts as a failed write.
    return ::close(fd) == 0 && ok;
}

}  // namespace

QString CRISAdapter::formPayloadFileName()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The time runs down to milliseconds, unpadded: 45 ms past 14:07:09 gives "14-07-09-45". This
    // keeps successive names apart, which matters because writePrivateFile refuses a name already
    // present.
    const QString name = QStringLiteral("%1_%2_%3_%4.txt")
                             .arg(PAYLOAD_FILENAME, now.toString(QStringLiteral("dd-MM-yyyy")),
                                  now.toString(QStringLiteral("hh-mm-ss-z")),
                                  CGlobal::isAuto ? QStringLiteral("service") : QStringLiteral("ondemand"));
    return QDir(m_appdir).absoluteFilePath(name);
}

// Judges a run from its printed text, in order: return code 75 means an invalid session whatever
// the operation; RESTGOOEY and RESTDOWNLOADCOMP are decided by the printed return code alone; the
// others go by the first three-digit number in square brackets. A missing return code leaves an
// empty string, which matches neither "75" nor "0".
RetCode CRISAdapter::validateZQRESTReturnCode(QString op, QByteArray& output)
{
    const QString text = QString::fromUtf8(upToNul(output));
    static const QRegularExpression returnCode(QStringLiteral("KELREST return code: (\\d+)"));
    const QString code = returnCode.match(text).captured(1);
    if (code == QLatin1String("75"))
        return RC_KELREST_SESSION_INVALID;
    if (sameText(op, RESTGOOEY) || sameText(op, RESTDOWNLOADCOMP))
        return code == QLatin1String("0") ? RC_OK : RC_HTTP_OTHER;
    static const QRegularExpression status(QStringLiteral("\\[([0-9]{3})\\]"));
    // Without a bracketed status the capture is empty and toInt gives 0, which ends in
    // RC_HTTP_OTHER. A RESTGET showing [200] but no "{" becomes RC_NO_JSON_OBJECT, which runZQREST
    // tries again.
    const int http = status.match(text).captured(1).toInt();
    switch (http) {
    case 200: return sameText(op, RESTGET) && !text.contains(QLatin1Char('{')) ? RC_NO_JSON_OBJECT : RC_OK;
    case 201: return RC_OK;
    case 204: return RC_HTTP_204;
    case 400: return RC_HTTP_400;
    case 401: return RC_HTTP_401;
    case 404: return RC_HTTP_404;
    case 412: return RC_STATE_CHANGED_IN_SERVER_SETTINGS;
    case 415: return RC_HTTP_415;
    case 500: return RC_HTTP_500;
    default: return RC_HTTP_OTHER;
    }
}

// Logs in by posting a payload file and returns 0 only when the reply yields a session location.
// The session id is stored before that check, so it may have changed even when 1 is returned.
int CRISAdapter::zqrestPostSessions()
{
    const bool both = !m_kelusername.isEmpty() && !m_kelpassword.isEmpty();
    QSharedPointer<CHIntent> body(new CHIntent());
    // Both fields fall back to a single space if either credential is missing, so a user name
    // without a password is not sent alone.
    body->amm(QStringLiteral("UserName"), both ? m_kelusername : QStringLiteral(" "));
    body->amm(QStringLiteral("Password"), both ? m_kelpassword : QStringLiteral(" "));
    CHIntent request;
    request.amm(QStringLiteral("path"), m_sessionsuri);
    request.amm(QStringLiteral("body"), body, false);
    QString json = request.toJsonFromHIntent();
    const QString payloadFile = formPayloadFileName();
    const bool written = writePrivateFile(payloadFile, json);
    ris::wipe(json);

    int result = 1;
    QStringList args{QStringLiteral("--nologo"), RESTPOST, payloadFile, QStringLiteral("--getheaders"),
                     QStringLiteral("--service")};
    // Logged before the credentials are appended, which keeps them out of the log; keep this
    // order.
    RISLOG(LOG_INFO, QStringLiteral("Running zqrest command with: %1").arg(args.join(QLatin1Char(' '))));
    if (both)
        args << QStringLiteral("-u") << m_kelusername << QStringLiteral("-p") << m_kelpassword << QStringLiteral("--enc");
    QByteArray output, error;
    if (!written || m_restbinary.isEmpty()
        || !CGlobal::runProcess(m_restlogdir, m_restbinary, args, output, error,
                                static_cast<int>(CHostSettings::number(HostKey::RisRestToolTimeout)))) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to execute zqrest command"));
    } else {
        // Text printed ahead of the JSON is skipped by starting at the first "{"; with none there
        // is no reply object and the login counts as failed.
        const int brace = output.indexOf('{');
        const QSharedPointer<CHIntent> reply =
            brace >= 0 ? CHIntent::toHIntentFromJson(QString::fromUtf8(output.mid(brace))) : QSharedPointer<CHIntent>();
        if (reply) {
            bool ok = false;
            m_kelsessionid = reply->gs(QStringLiteral("x-auth-token"), ok);
            RISLOG(LOG_INFO, ok ? QStringLiteral("Setting the m_kelsessionid success")
                                : QStringLiteral("Setting the m_kelsessionid failed"));
            m_sessionlocation = reply->gs(QStringLiteral("location"), ok);
            if (!ok) {
                RISLOG(LOG_INFO, QStringLiteral("Session location setting failed"));
            } else {
                RISLOG(LOG_INFO, QStringLiteral("Session location is : %1").arg(m_sessionlocation));
                result = 0;
            }
        }
    }
    ris::wipe(output);
    // Reached on success and failure alike, so the payload with the credentials does not outlive
    // the call.
    CGlobal::deleteFile(payloadFile);
    return result;
}

// Makes at most two attempts under the lock. Each attempt clears the reply first, so the caller
// receives the output of the last one only.
RetCode CRISAdapter::runZQREST(QString op, QString uri, QByteArray& reply, bool binFile)
{
    if (lockZQREST() != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return RC_FAILURE;
    }
    RetCode result = RC_FAILURE;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        reply.clear();
        QByteArray error;
        // The login's result is not checked: the operation still runs if it fails, with the
        // credentials but possibly no session id.
        if (m_kelsessionid.isEmpty())
            zqrestPostSessions();
        QStringList args{QStringLiteral("-v"), QStringLiteral("--nologo")};
        if (attempt == 2)
            args << QStringLiteral("-d");
        args << op;
        const bool blobOrDownload = sameText(op, RESTGOOEY) || sameText(op, RESTDOWNLOADCOMP);
        if (blobOrDownload) {
            // For these operations the uri may carry several arguments, so "a b" becomes two. The
            // empty check matters because splitting an empty string would still add one empty
            // argument.
            if (!uri.isEmpty())
                args << uri.split(QLatin1Char(' '));
            if (sameText(op, RESTGOOEY) && binFile)
                args << REST_COMMAND_ARG_BINFILE;
        } else {
            args << uri << QStringLiteral("--getheaders") << QStringLiteral("--response") << QStringLiteral("--service");
        }
        if (op != RESTGET && op != RESTGOOEY && op != RESTDOWNLOADCOMP)
            args << (m_isMk10OrHigher ? QStringLiteral("--providerid=OXU-PROVIDER")
                                      : QStringLiteral("--providerid=ZQOXU-PROVIDER"));
        // The credentials and the session id are appended after this line so that they are not
        // logged.
        RISLOG(LOG_INFO, QStringLiteral("Running zqrest command with: %1").arg(args.join(QLatin1Char(' '))));
        if (!m_kelusername.isEmpty() && !m_kelpassword.isEmpty())
            args << QStringLiteral("-u") << m_kelusername << QStringLiteral("-p") << m_kelpassword
                 << QStringLiteral("--enc");
        if (op != RESTDOWNLOADCOMP && op != RESTGOOEY && !m_kelsessionid.isEmpty())
            args << QStringLiteral("--sessionid=") + m_kelsessionid;

        if (m_restbinary.isEmpty()
            || !CGlobal::runProcess(m_restlogdir, m_restbinary, args, reply, error,
                                    static_cast<int>(CHostSettings::number(HostKey::RisRestToolTimeout)))) {
            RISLOG(LOG_WARN, QStringLiteral("Failed to execute zqrest command"));
        } else {
            result = validateZQRESTReturnCode(op, reply);
            const QString text = QString::fromUtf8(upToNul(reply));
            // Checked even when the result is good, because the new login replaces the stored
            // session id for a second attempt and for later calls.
            if (text.contains(QLatin1String("AutoLogin"), Qt::CaseInsensitive)
                || text.contains(QLatin1String("Current session has expired or is invalid"), Qt::CaseInsensitive)) {
                RISLOG(LOG_INFO, QStringLiteral("AutoLogin is detected. OXU will now explicitly login to Kel"));
                if (zqrestPostSessions() == 0)
                    RISLOG(LOG_INFO, QStringLiteral("Kel login successful"));
                else
                    RISLOG(LOG_ERROR, QStringLiteral("Failed to create session to Kel"));
            }
            if (result == RC_OK)
                break;
            if (!reply.isEmpty()) {
                RISLOG(LOG_INFO, QStringLiteral("Debug output from zqrest: %1").arg(withoutToken(reply)));
                RISLOG(LOG_INFO, QStringLiteral("Error from zqrest: %1").arg(QString::fromUtf8(error)));
            }
        }
        // A tool that could not be run on the first attempt leaves RC_FAILURE, which is not
        // retried, nor is an invalid session or a 404. If only the second run fails to start, the
        // first attempt's result is returned.
        const bool retried = result == RC_HTTP_500 || result == RC_HTTP_401 || result == RC_NO_JSON_OBJECT
            || result == RC_HTTP_OTHER;
        if (attempt == 2 || !retried)
            break;
        timeToWait(static_cast<int>(CHostSettings::number(HostKey::RisRestToolRetryPause)));
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray("src/risadapter"),
                                        __LINE__, QStringLiteral("Retrying zqrest operation"), 7, 3);
    }
    // Every way out of the loop is a break or its normal end, so the lock is released here; a
    // return added inside the loop would skip this.
    unlockZQREST();
    return result;
}

RetCode CRISAdapter::deleteSession()
{
    if (m_sessionlocation.isEmpty())
        return RC_FAILURE;
    m_sessionlocation.remove(QStringLiteral("https://"));
    // A location with a host part is sent as its path, not as "host/path".
    if (!m_sessionlocation.startsWith(QLatin1Char('/')) && m_sessionlocation.contains(QLatin1Char('/')))
        m_sessionlocation = m_sessionlocation.mid(m_sessionlocation.indexOf(QLatin1Char('/')));
    QByteArray reply;
    const RetCode result = performRIScalls(RESTDELETE, m_sessionlocation, reply, CHIntent());
    if (result == RC_OK)
        RISLOG(LOG_INFO, QStringLiteral("Session deleted succesfully"));
    return result;
}
