// CRISAdapter: construction, the resource paths by generation, the
// cross-process lock on "kelrest.lock" and the single entry point with its
// attempts, re-login (inside CRedfishLib) and the processor's message id.
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/cryptointerfacelinux.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stopquery.h"
#include "src/ris/redfishlib.h"
#include "src/ris/secret.h"
#include "zqsrv/channel/chif.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Sends requests to the management processor for one process at a time and unpacks the replies.
// The raw get, patch and put calls pass through performRIScalls, which turns the payload into
// text, lets runRedfishLib take the lock and make the attempts, and after a failure searches the
// reply for a message id. The CRedfishLib object is made on first use and shared by later calls
// until it is dropped. The constructor has to open the lock file first, since without it each
// operation ends in RC_FAILURE. The compressed upload takes the same lock but a path of its own,
// with a single attempt.
#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

QString CRISAdapter::Kelmsgid;

namespace {

// The first try counts too: a call that keeps failing is sent three times, with two pauses
// between.
constexpr int kAttempts = 3;

// Results after which another attempt cannot help.
bool isFinal(RetCode r)
{
    // RC_HTTP_204 ends the attempts just as RC_OK does but is passed on unchanged, so a test for
    // RC_OK alone doesn't cover it.
    return r == RC_OK || r == RC_HTTP_204 || r == RC_HTTP_401 || r == RC_CHANNEL_DRIVER_NOT_INSTALLED
        || r == RC_ACCESS_DENIED;
}

// Holds the cross-process lock for one operation.
class LockHold {
public:
    explicit LockHold(CRISAdapter& adapter) : m_adapter(adapter), m_locked(adapter.lockZQREST() == 0) {}
    ~LockHold()
    {
        // Only a hold that was really taken is given back. An unlock without one would lower the
        // count of another hold in this process, or release it.
        if (m_locked)
            m_adapter.unlockZQREST();
    }
    bool locked() const { return m_locked; }

private:
    CRISAdapter& m_adapter;
    bool m_locked;
};

}  // namespace

CRISAdapter::CRISAdapter(QString appDir, bool offlineEnvironment, bool isMk10OrHigher)
    : m_appdir(appDir), m_isMk10OrHigher(isMk10OrHigher), m_offlineEnvironment(offlineEnvironment)
{
    m_restbinary = CHostSettings::text(HostKey::RestTool);
    m_restlogdir = CHostSettings::text(HostKey::RestToolFolder);
    m_aeskeyfile = CHostSettings::text(HostKey::AesKeyFile);
    // Needs m_appdir, which the initializer list has already set. A failure is only logged here
    // and comes back later, when lockZQREST returns 1.
    initZQRESTLock();

    const bool r = isMk10OrHigher;
    // The first argument is for Mk10 or higher, the second for the legacy generation. The URIs of
    // the first kind end in a slash and the legacy ones don't, so code that extends or compares
    // them has to allow for both forms.
    auto pick = [r](const char* mk10, const char* legacy) { return QString::fromLatin1(r ? mk10 : legacy); };
    m_zqtoolsuri = pick("/redfish/v1/systems/1/zqoxu/", "/rest/v1/systems/1/zqoxu");
    m_ossettingsuri = pick("/redfish/v1/systems/1/zqserversettings/", "/rest/v1/systems/1/zqserversettings");
    m_sessionsuri = pick("/redfish/v1/Sessions/", "/rest/v1/Sessions");
    m_providersuri = pick("/redfish/v1/Providers/", "/rest/v1/Providers");
    m_managersuri = pick("/redfish/v1/Managers/", "/rest/v1/Managers");
    m_registryuri_en = pick("/redfish/v1/registrystore/registries/en/oxureg.v2_5_0.oxureg/",
                            "/rest/v1/registrystore/registries/en/oxureg.2.5.0");
    m_registryuri_jp = pick("/redfish/v1/registrystore/registries/jp/oxureg.v2_5_0.oxureg/",
                            "/rest/v1/registrystore/registries/jp/oxureg.2.5.0");
    m_schemauri_root_en = pick("/redfish/v1/schemastore/en/OXU.v2_5_0.json/", "/rest/v1/schemastore/en/oxu.2.5.0");
    m_schemauri_settings_en =
        pick("/redfish/v1/schemastore/en/OXUSettings.v2_5_0.json/", "/rest/v1/schemastore/en/oxusettings.2.5.0");
    m_schemauri_tasksettings_en = pick("/redfish/v1/schemastore/en/OXUTaskSettings.v2_5_0.json/",
                                       "/redfish/v1/schemastore/en/OXUTaskSettings.2.5.0");
    m_schemauri_inventory_en = pick("/redfish/v1/schemastore/en/OXUSystemInventory.v2_5_0.json/",
                                    "/rest/v1/schemastore/en/oxusysteminventory.2.5.0");
    m_schemauri_root_jp = pick("/redfish/v1/schemastore/jp/OXU.v2_5_0.json/", "/rest/v1/schemastore/jp/oxu.2.5.0");
    m_schemauri_settings_jp =
        pick("/redfish/v1/schemastore/jp/OXUSettings.v2_5_0.json/", "/rest/v1/schemastore/jp/oxusettings.2.5.0");
    m_schemauri_tasksettings_jp = pick("/redfish/v1/schemastore/jp/OXUTaskSettings.v2_5_0.json/",
                                       "/redfish/v1/schemastore/jp/OXUTaskSettings.2.5.0");
    m_schemauri_inventory_jp = pick("/redfish/v1/schemastore/jp/OXUSystemInventory.v2_5_0.json/",
                                    "/rest/v1/schemastore/jp/oxusysteminventory.2.5.0");
    m_datetimeuri = pick("/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime");
    // The file names from here on are relative to the application directory, not to the current
    // one; installedFile turns such a name into an absolute path.
    m_providerfile = pick("../schemas/OXUProvider_Mk10.json", "../schemas/OXUProvider.json");
    m_registryfile_en =
        pick("../schemas/OXURegistryEN_Redfish_zipped.json.gz", "../schemas/OXURegistryEN_Legacy_zipped.json.gz");
    m_registryfile_jp =
        pick("../schemas/OXURegistryJP_Redfish_zipped.json.gz", "../schemas/OXURegistryJP_Legacy_zipped.json.gz");
    m_schemafile_root =
        pick("../schemas/OXUSchema_Redfish_zipped.json.gz", "../schemas/OXUSchema_Legacy_zipped.json.gz");
    m_schemafile_settings = pick("../schemas/OXUSettingsSchema_Redfish_zipped.json.gz",
                                 "../schemas/OXUSettingsSchema_Legacy_zipped.json.gz");
    m_schemafile_tasksettings = pick("../schemas/OXUTasksettings_Redfish_zipped.json.gz",
                                     "../schemas/OXUTasksettings_Legacy_zipped.json.gz");
    m_schemafile_inventory = pick("../schemas/OXUSystemInventorySchema_Redfish_zipped.json.gz",
                                  "../schemas/OXUSystemInventorySchema_Legacy_zipped.json.gz");
    m_oemword = pick("Zqx", "Zq");
    m_settingsdefaultsfile = pick("../schemas/OXUSettings_Mk10.json", "../schemas/OXUSettings.json");
}

// Defined here because the header only forward-declares the two classes held by unique_ptr, and
// destroying them needs their full types. The lock file is closed last.
CRISAdapter::~CRISAdapter()
{
    m_cryptointerface.reset();
    m_redfishlib.reset();
    ris::wipe(m_kelusername);
    ris::wipe(m_kelpassword);
    ris::wipe(m_kelprivatekeypassword);
    ris::wipe(m_kelsessionid);
    releaseKeyMaking();
    uninitZQRESTLock();
}

QString CRISAdapter::installedFile(const QString& relative) const
{
    // With "/opt/x/bin" as the application directory, "../schemas/A.json" becomes
    // "/opt/x/schemas/A.json". This works on the text alone and doesn't check that the file
    // exists.
    return QDir::cleanPath(QDir(m_appdir).absoluteFilePath(relative));
}

// Puts the lock file beside the application directory, in its parent: "/opt/x/bin" gives
// "/opt/x/kelrest.lock". Processes exclude each other only if they arrive at the same path.
void CRISAdapter::initZQRESTLock()
{
    QDir folder(m_appdir);
    if (m_appdir.isEmpty() || !folder.cdUp()) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to get temp path"));
        m_lockpath.clear();
    } else {
        m_lockpath = folder.absoluteFilePath(QStringLiteral("kelrest.lock"));
    }
    if (!m_lockpath.isEmpty()) {
        const QByteArray path = m_lockpath.toUtf8();
        // An flock belongs to the open file, and a child would inherit the descriptor. O_CLOEXEC
        // closes it on exec, so a started program can't keep the lock alive after this process has
        // ended.
        m_lockfd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    }
    // m_lockfd starts at -1, so an empty path, for which open() was skipped, ends up here as well.
    if (m_lockfd < 0) {
        m_lockfd = -1;
        RISLOG(LOG_ERROR, QStringLiteral("Unable to create %1 file").arg(m_lockpath));
    }
}

void CRISAdapter::uninitZQRESTLock()
{
    // The reset to -1 makes a second call do nothing, and makes later lock and unlock calls return
    // 1.
    if (m_lockfd != -1) {
        ::close(m_lockfd);
        m_lockfd = -1;
    }
}

// Returns 0 once the lock is held and 1 if it can't be had. It keeps processes apart, not threads:
// a second thread that calls while the depth is 1 gets depth 2 and goes on. The mutex stays held
// during the wait, so other threads of this process queue behind it.
int CRISAdapter::lockZQREST()
{
    if (m_lockfd == -1)
        return 1;
    std::lock_guard<std::mutex> guard(m_lockMutex);
    // Held already by this process (an operation that holds the lock around
    // calls that take it again): only the outermost release lets it go.
    if (m_lockDepth > 0) {
        ++m_lockDepth;
        return 0;
    }
    bool told = false;
    for (;;) {
        if (::flock(m_lockfd, LOCK_EX | LOCK_NB) == 0)
            break;
        // Lock held elsewhere and interrupted call are the two cases worth another round; a
        // different error ends the wait at once.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return 1;
        if (!told) {
            // Another process holds the lock and may need a channel node to
            // finish: nodes are few, so none of ours is kept while we wait.
            told = true;
            const int released = zqsrv::chif::releaseIdleNodes();
            RISLOG(LOG_INFO, QStringLiteral("kelrest.lock is held by another process: %1 channel node(s) given back, "
                                             "%2 in use while waiting for it")
                                  .arg(released)
                                  .arg(zqsrv::chif::openNodes()));
        }
        // Polled rather than blocked on: a stop must end the wait like any other.
        if (CStopQuery::requested() || !CStopQuery::pause(CHostSettings::number(HostKey::RisLockPollPause))) {
            RISLOG(LOG_INFO, QStringLiteral("Stop requested while waiting for kelrest.lock"));
            return 1;
        }
    }
    // Set only after flock succeeded, so a failed or stopped wait leaves the depth at 0.
    m_lockDepth = 1;
    return 0;
}

int CRISAdapter::unlockZQREST()
{
    if (m_lockfd == -1)
        return 1;
    std::lock_guard<std::mutex> guard(m_lockMutex);
    // Two nested holds run through the depths 1, 2, 1, 0, and only the step from 1 to 0 reaches
    // flock.
    if (m_lockDepth > 1) {
        --m_lockDepth;
        return 0;
    }
    m_lockDepth = 0;
    return ::flock(m_lockfd, LOCK_UN) == 0 ? 0 : 1;
}

// Builds the library from the credentials and certificate as they stand now, replacing any earlier
// one. Later changes to them reach the processor only after the library is made again.
void CRISAdapter::makeRedfishLib()
{
    QString user, password;
    getKelCredentials(user, password);
    m_redfishlib = std::make_unique<CRedfishLib>(user, password, m_isMk10OrHigher, m_kelcertificatepath,
                                                 m_kelprivatekeypath, m_kelprivatekeypassword);
    // The local copy of the password is wiped as soon as the library has been constructed.
    ris::wipe(password);
    m_credentialsset = true;
}

// The next operation finds no library and builds a new one with the credentials current at that
// time.
void CRISAdapter::dropRedfishLib()
{
    m_redfishlib.reset();
}

RetCode CRISAdapter::performRIScalls(QString op, QString uri, QByteArray& reply, CHIntent payload)
{
    RISLOG(LOG_INFO, QStringLiteral("Performing %1 onto %2").arg(op, uri));
    QString payloadText = payload.toJsonFromHIntent();
    const RetCode result = runRedfishLib(op, uri, reply, payloadText);
    // The payload text is wiped on success and failure alike, before the reply is looked at.
    ris::wipe(payloadText);
    if (result != RC_OK)
        takeKelMessageId(op, uri, reply);
    return result;
}

// Looks for the "error" object in a failed reply and takes the id from the first entry of its
// list. Each early return leaves Kelmsgid at its earlier value, so an id found there may stem from
// an older call.
void CRISAdapter::takeKelMessageId(const QString& op, const QString& uri, const QByteArray& reply)
{
    // The console's namespace is read often and may be absent: not an error worth keeping.
    if (op.compare(RESTGET, Qt::CaseInsensitive) == 0 && uri.contains(OS_SETTINGS_NS, Qt::CaseInsensitive))
        return;
    const int brace = reply.indexOf('{');
    if (brace < 0)
        return;
    QByteArray rest = reply.mid(brace);
    // Whatever precedes the first brace is gone by now, and bytes from the first NUL on are cut as
    // well, so the parser sees just the JSON text.
    const int nul = rest.indexOf('\0');
    if (nul >= 0)
        rest.truncate(nul);
    const QSharedPointer<CHIntent> record = CHIntent::toHIntentFromJson(QString::fromLatin1(rest));
    if (!record)
        return;
    bool ok = false;
    const QSharedPointer<CHIntent> error = record->gh(QStringLiteral("error"), ok);
    if (!ok || !error)
        return;
    const QList<QSharedPointer<CHIntent>> info = error->ghl(MSG_EXTENSION_INFO, ok);
    // The list may be absent, empty or start with a null entry; all three are ruled out before
    // first() is dereferenced.
    if (!ok || info.isEmpty() || !info.first()) {
        RISLOG(LOG_INFO, QStringLiteral("No error details in response"));
        return;
    }
    const QString id = info.first()->gs(MSGID, ok);
    if (ok)
        Kelmsgid = id;
    RISLOG(LOG_INFO, QStringLiteral("Kel Error Msg ID is %1").arg(ok ? id : QString()));
}

RetCode CRISAdapter::runRedfishLib(QString op, QString uri, QByteArray& reply, QString payload)
{
    // Held across all attempts and the pauses between them, so another process waits until this
    // call has ended for good.
    LockHold hold(*this);
    if (!hold.locked()) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return RC_FAILURE;
    }
    // Done under the lock and only when needed: on the first call, or after dropRedfishLib.
    if (!m_credentialsset || !m_redfishlib)
        makeRedfishLib();
    RetCode result = RC_FAILURE;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = m_redfishlib->executeRedfishCall(op, uri, payload, reply, 0);
        // The last attempt leaves here too, so no pause follows it.
        if (isFinal(result) || attempt == kAttempts)
            break;
        // A POST whose reply was lost may have created its resource: another
        // attempt would create a second one.
        if (op.compare(RESTPOST, Qt::CaseInsensitive) == 0 && m_redfishlib->replyWasLost()) {
            RISLOG(LOG_ERROR, QStringLiteral("The reply to a POST was lost; it is not sent again"));
            break;
        }
        RISLOG(LOG_ERROR, QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        // A false from pause() ends the loop, and the caller gets the result of the attempt just
        // made.
        if (!CStopQuery::pause(CHostSettings::number(HostKey::RisRetryPause))) {
            RISLOG(LOG_INFO, QStringLiteral("Stop requested: %1 onto %2 is not tried again").arg(op, uri));
            break;
        }
    }
    // A success doesn't clear this field: it holds the last failure, not the last result.
    if (result != RC_OK)
        m_lastfailure = result;
    return result;
}

// Makes one attempt with no retry and doesn't search for a message id. The reply stays as the
// caller passed it, and op serves only the log line.
RetCode CRISAdapter::performRIScallsForGZip(QString op, QString uri, QByteArray& reply, const char* data, int length)
{
    Q_UNUSED(reply);
    RISLOG(LOG_INFO, QStringLiteral("Performing %1 onto %2").arg(op, uri));
    LockHold hold(*this);
    if (!hold.locked()) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return RC_FAILURE;
    }
    if (!m_credentialsset || !m_redfishlib)
        makeRedfishLib();
    const RetCode result = m_redfishlib->executeUpdateGZip(uri, data, length, m_isMk10OrHigher);
    if (result != RC_OK)
        m_lastfailure = result;
    return result;
}

// Fetches a resource and parses its JSON. A call that succeeds but brings no brace, or text that
// can't be parsed, gives RC_FAILURE; m_lastfailure isn't changed in that case, as the call itself
// went through.
RetCode CRISAdapter::funcRISGet(QString uri, QSharedPointer<CHIntent>& out, bool mock)
{
    Q_UNUSED(mock);
    QByteArray body;
    const RetCode result = performRIScalls(RESTGET, uri, body, CHIntent());
    if (result != RC_OK)
        return result;
    const int brace = body.indexOf('{');
    if (brace < 0)
        return RC_FAILURE;
    QByteArray rest = body.mid(brace);
    const int nul = rest.indexOf('\0');
    if (nul >= 0)
        rest.truncate(nul);
    if (rest.isEmpty())
        return RC_FAILURE;
    // Assigned before it is tested, so a body that can't be parsed leaves out null.
    out = CHIntent::toHIntentFromJson(QString::fromUtf8(rest));
    return out ? RC_OK : RC_FAILURE;
}

RetCode CRISAdapter::executeRawGetCommand(QString uri, QSharedPointer<CHIntent>& out)
{
    // The caller's record stays as it was when the read fails.
    QSharedPointer<CHIntent> read;
    // Reads into a local because funcRISGet can set its output to null and still fail.
    const RetCode result = funcRISGet(uri, read, false);
    if (result == RC_OK)
        out = read;
    return result;
}

RetCode CRISAdapter::executeRawPatchCommand(QSharedPointer<CHIntent> body, QString uri, bool)
{
    QByteArray reply;
    // A null body is sent as a default CHIntent. The reply text is dropped, but a failure still
    // leaves its code in m_lastfailure and any message id in Kelmsgid.
    return performRIScalls(RESTPATCH, uri, reply, body ? CHIntent(*body) : CHIntent());
}

RetCode CRISAdapter::executeRawPutCommand(QSharedPointer<CHIntent> body, QString uri, bool)
{
    QByteArray reply;
    // Like a PATCH, a PUT may be sent up to three times, even if a reply was lost; only a POST is
    // held back then. Repeating a PUT is meant to end in the same state, since it replaces the
    // resource as a whole.
    return performRIScalls(RESTPUT, uri, reply, body ? CHIntent(*body) : CHIntent());
}
