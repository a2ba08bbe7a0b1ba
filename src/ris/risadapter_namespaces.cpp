// CRISAdapter: the namespace records. Names become resource paths, records
// are read, written whole (PUT) or one member at a time (PATCH), and the
// init operations fill a namespace with the defaults installed beside the
// executable. Called by the namespace interface and by the registration.
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"

#include <QDir>

// Maps namespace names to resource paths and moves records between callers and the processor.
// Reads go through get, which answers a 404 outside the console settings by running the
// registration and reading once more; writes go through putPatch, which sends one request and
// hands back its result. The typed methods add a validity check for the main, settings and
// tasksettings records, while the others pass records and results through unchecked. The init
// methods load an installed JSON file, where one is used, and end in the matching put method. A
// file that cannot be loaded is remembered in the adapter for the later diagnosis.
#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

const QString kConsoleNs = QStringLiteral("zqserversettings");
const QString kTaskQueueNs = QStringLiteral("updatetaskqueue");
const QString kServiceVersion = QStringLiteral("2.5.0.0");

QString joinSegment(const QString& base, const QString& segment)
{
    // The two Redfish endings take the segment directly and close with a slash; other bases get a
    // slash between and none at the end. With "settings", a base B becomes "Bsettings/" in the
    // first case and "B/settings" in the second.
    if (base.endsWith(OS_SETTINGS_URI_END_REDFISH, Qt::CaseInsensitive)
        || base.endsWith(ZQTOOLS_URI_END_REDFISH, Qt::CaseInsensitive))
        return base + segment + QLatin1Char('/');
    return base + QLatin1Char('/') + segment;
}

// Read rule A: only a valid record reaches the caller.
template <class T>
RetCode readValid(CRISAdapter& adapter, const QString& ns, T& out, const QString& failure)
{
    // Reading into a scratch record keeps the caller's record unchanged when the read fails or the
    // result is not valid.
    T scratch;
    const RetCode result = adapter.get(ns, scratch, QString());
    if (result == RC_OK && scratch.isValid()) {
        out = scratch;
        return RC_OK;
    }
    OXU_LOG_TAG(LOG_INFO, "src/risadapter", failure);
    // These two codes are passed on so that callers can tell them apart. Everything else becomes
    // RC_FAILURE: a 404 does, and so does a successful read whose record is not valid.
    if (result == RC_HTTP_204 || result == RC_KELREST_SESSION_INVALID)
        return result;
    return RC_FAILURE;
}

}  // namespace

// The namespace name is compared with exact case, the sub name without regard to case. The sub
// name counts only for the console settings and is ignored for other namespaces.
QString CRISAdapter::namespacePath(const QString& ns, const QString& sub, bool withTaskQueue) const
{
    if (ns == kConsoleNs) {
        if (sub.isEmpty())
            return m_ossettingsuri;
        // One sub name is swapped for a different last segment here, so callers must pass
        // OS_YKTASKSETTINGS_NS and not build the path themselves.
        const QString segment =
            sub.compare(OS_YKTASKSETTINGS_NS, Qt::CaseInsensitive) == 0 ? ZQTOOLS_TASKSETTINGS_NS : sub;
        return joinSegment(m_ossettingsuri, segment);
    }
    // Reads ask for this fixed address and writes do not: with the flag off, the same name would
    // be joined to m_zqtoolsuri like an ordinary namespace.
    if (withTaskQueue && ns == kTaskQueueNs)
        return UPDATETASKQUEUE_URI;
    // An empty name stands for the main namespace itself, the parent of the joined ones.
    if (ns.isEmpty())
        return m_zqtoolsuri;
    return joinSegment(m_zqtoolsuri, ns);
}

RetCode CRISAdapter::get(QString ns, CHIntent& out, QString sub)
{
    const QString path = namespacePath(ns, sub, true);
    // Empty when the base address has not been set; this returns before a request is made.
    if (path.isEmpty())
        return RC_FAILURE;
    QSharedPointer<CHIntent> record;
    RetCode result = funcRISGet(path, record, false);
    // Console settings are left out, so their 404 goes straight back to the caller. For the rest,
    // the second read is the last: a 404 after a successful registration is returned as it is.
    if (ns != kConsoleNs && result == RC_HTTP_404) {
        // A registration that could not tell what is there ends with that
        // read's result and leaves everything as it was.
        const RetCode registered = initializeZQOXUNS(false);
        if (registered != RC_OK)
            return registered;
        // Drops whatever the first read left behind, so the copy below can only come from the
        // second.
        record.reset();
        result = funcRISGet(path, record, false);
    }
    // The caller's record changes only here. RC_OK without a record leaves it unchanged, so the
    // code alone does not prove that it was filled.
    if (result == RC_OK && record)
        out = *record;
    return result;
}

RetCode CRISAdapter::putPatch(CHIntent* body, QString ns, QString op, QString sub)
{
    QByteArray reply;
    // Sends a plain CHIntent copy, so derived record types lose their own type but the caller's
    // object is not handed over. A null body becomes an empty record, and the reply text is
    // dropped.
    return performRIScalls(op, namespacePath(ns, sub, false), reply, body ? CHIntent(*body) : CHIntent());
}

bool CRISAdapter::copySingleMemberFromHIntent(CHIntent& from, CHIntent& to, QString member, MemberType type)
{
    // The member is added to the target before the flag is judged, so after a false return the
    // target may hold a placeholder value. The patch methods return at that point and discard the
    // body. An unknown type leaves the target unchanged.
    bool ok = false;
    switch (type) {
    case MEMBER_BOOL: to.amm(member, from.gb(member, ok)); break;
    case MEMBER_INT: to.amm(member, from.gi(member, ok)); break;
    case MEMBER_DOUBLE: to.amm(member, from.gd(member, ok)); break;
    case MEMBER_STRING: to.amm(member, from.gs(member, ok)); break;
    case MEMBER_LONGLONG: to.amm(member, from.gll(member, ok)); break;
    case MEMBER_HINTENT: to.amm(member, from.gh(member, ok), true); break;
    case MEMBER_HINTENT_LIST: to.amm(member, from.ghl(member, ok), true); break;
    default: return false;
    }
    return ok;
}

RetCode CRISAdapter::getZQToolsNS(CZQToolsNS& out)
{
    // The empty name selects the main namespace address.
    return readValid(*this, QString(), out, QStringLiteral("Failed to get data from oxu name space"));
}

RetCode CRISAdapter::getZQToolsSettingsNS(CZQToolsSettingsNS& out)
{
    return readValid(*this, QStringLiteral("settings"), out,
                     QStringLiteral("Failed to get data from oxu settings name space"));
}

RetCode CRISAdapter::getTaskSettingsNS(CTaskSettingsNS& out)
{
    return readValid(*this, QStringLiteral("tasksettings"), out,
                     QStringLiteral("Failed to get data from oxu tasksettings name space"));
}

RetCode CRISAdapter::getZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& out)
{
    RISLOG(LOG_INFO, QStringLiteral("Reading from SystemInventory RIS"));
    // Without a validity check the caller gets the result code of the read itself, not one reduced
    // to RC_FAILURE.
    return get(QStringLiteral("systeminventory"), out, QString());
}

RetCode CRISAdapter::getZQToolsDeployResultNS(CZQToolsDeployResultNS& out)
{
    return get(QStringLiteral("deployresults"), out, QString());
}

RetCode CRISAdapter::getOperatingSystemSettingsNS(COperatingSystemSettingsNS& out)
{
    return get(kConsoleNs, out, OS_FWSETTINGS_NS);
}

RetCode CRISAdapter::getYKTaskSettingsNS(CYKTaskSettingsNS& out)
{
    return get(kConsoleNs, out, OS_YKTASKSETTINGS_NS);
}

RetCode CRISAdapter::getKELTaskQueueNS(CKELTaskQueueNS& out)
{
    // An older processor yields RC_OK with the record untouched, so callers must not take success
    // as proof that a queue was read.
    if (!m_isMk10OrHigher) {
        RISLOG(LOG_INFO, QStringLiteral("Skip reading Kel Task Queue as system is not a Mk10 system"));
        return RC_OK;
    }
    CKELTaskQueueNS scratch;
    const RetCode result = get(kTaskQueueNs, scratch, QString());
    if (result != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to get data from kel task queue name space"));
        return result;
    }
    out = scratch;
    return RC_OK;
}

// Asked without the registration a namespace read makes on a 404: that would
// create the namespace it asks about, so the answer could never be "absent"
// (the installing backup's restore depends on it).
bool CRISAdapter::doesZQOXUNameSpaceExists()
{
    QSharedPointer<CHIntent> scratch;
    // False stands for every result other than RC_OK, including a processor that could not be
    // reached, not just for an absent namespace.
    return funcRISGet(namespacePath(QString(), QString(), false), scratch, false) == RC_OK;
}

RetCode CRISAdapter::putZQToolsNS(CZQToolsNS& ns)
{
    // Checked before sending because a PUT replaces the whole record; an invalid one never reaches
    // the processor through this method.
    if (!ns.isValid()) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to put into zqoxu name space"));
        return RC_FAILURE;
    }
    return putPatch(&ns, QString(), RESTPUT, QString());
}

RetCode CRISAdapter::putZQToolsSettingsNS(CZQToolsSettingsNS& ns)
{
    if (!ns.isValid()) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to put into oxu settings name space"));
        return RC_FAILURE;
    }
    return putPatch(&ns, QStringLiteral("settings"), RESTPUT, QString());
}

RetCode CRISAdapter::putZQToolsTasksettingsNS(CTaskSettingsNS& ns)
{
    if (!ns.isValid()) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to put into oxu tasksettings name space"));
        return RC_FAILURE;
    }
    return putPatch(&ns, QStringLiteral("tasksettings"), RESTPUT, QString());
}

RetCode CRISAdapter::putTaskSettingsNS(CTaskSettingsNS& ns)
{
    // A second name for the same write, including its validity check.
    return putZQToolsTasksettingsNS(ns);
}

RetCode CRISAdapter::putZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& ns)
{
    return putPatch(&ns, QStringLiteral("systeminventory"), RESTPUT, QString());
}

RetCode CRISAdapter::putZQToolsDeployResultNS(CZQToolsDeployResultNS& ns)
{
    return putPatch(&ns, QStringLiteral("deployresults"), RESTPUT, QString());
}

RetCode CRISAdapter::patchYKTaskSettingsNS(CYKTaskSettingsNS& ns)
{
    // Sends the whole record as a PATCH, unlike the single-member patches further down.
    return putPatch(&ns, kConsoleNs, RESTPATCH, OS_YKTASKSETTINGS_NS);
}

RetCode CRISAdapter::initZQToolsNS(CZQToolsNS& ns)
{
    const QString path = installedFile(ZQOXU_JSON);
    // True means failure here, the reverse of the usual reading: the loader returns false once the
    // record is filled.
    if (getHIntentFromJSONFile(path, ns)) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return RC_FAILURE;
    }
    QString temp;
    // With a temporary path of /tmp this gives /tmp/oxu/ followed by STAGING_DIRECTORY_NAME.
    // Without a usable temporary path the member is written as an empty string.
    const QString staging = CGlobal::getTempPath(temp) && !temp.isEmpty()
        ? QDir(QDir(temp).absoluteFilePath(QStringLiteral("oxu"))).absoluteFilePath(STAGING_DIRECTORY_NAME)
        : QString();
    // Both members have to be set after the file is loaded, because loading assigns the whole
    // record and would discard them. They also have to precede the put, which checks and sends the
    // finished record.
    ns.amm(QStringLiteral("StagingDirectory"), staging);
    ns.amm(QStringLiteral("ServiceVersion"), kServiceVersion);
    return putZQToolsNS(ns);
}

RetCode CRISAdapter::initZQToolsSettingsNS(CZQToolsSettingsNS& ns)
{
    const QString path = installedFile(m_settingsdefaultsfile);
    if (getHIntentFromJSONFile(path, ns)) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return RC_FAILURE;
    }
    return putZQToolsSettingsNS(ns);
}

RetCode CRISAdapter::initZQToolsTasksettingsNS(CTaskSettingsNS& ns)
{
    const QString path = installedFile(ZQOXU_TASKSETTINGS_JSON);
    if (getHIntentFromJSONFile(path, ns)) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return RC_FAILURE;
    }
    return putZQToolsTasksettingsNS(ns);
}

RetCode CRISAdapter::initZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& ns)
{
    // No defaults file is read here; the record is written just as the caller filled it.
    return putZQToolsSystemInventoryNS(ns);
}

RetCode CRISAdapter::patchZQToolsNS(CZQToolsNS& ns, QString member, MemberType type)
{
    CHIntent body;
    // Stops before the request if the member cannot be copied. On success the body holds that one
    // member, so the rest of the caller's record is not sent.
    if (!copySingleMemberFromHIntent(ns, body, member, type))
        return RC_FAILURE;
    return putPatch(&body, QString(), RESTPATCH, QString());
}

RetCode CRISAdapter::patchZQToolsSettingsNS(CZQToolsSettingsNS& ns, QString member, MemberType type)
{
    CHIntent body;
    if (!copySingleMemberFromHIntent(ns, body, member, type))
        return RC_FAILURE;
    return putPatch(&body, QStringLiteral("settings"), RESTPATCH, QString());
}

RetCode CRISAdapter::patchTaskSettingsNS(CTaskSettingsNS& ns, QString member, MemberType type)
{
    CHIntent body;
    if (!copySingleMemberFromHIntent(ns, body, member, type))
        return RC_FAILURE;
    return putPatch(&body, QStringLiteral("tasksettings"), RESTPATCH, QString());
}

RetCode CRISAdapter::patchOperatingSystemSettingsNS(COperatingSystemSettingsNS& ns, QString member, MemberType type)
{
    CHIntent body;
    if (!copySingleMemberFromHIntent(ns, body, member, type))
        return RC_FAILURE;
    // The sub name is what directs the patch to the firmware settings; without it the path would
    // be the console settings base.
    return putPatch(&body, kConsoleNs, RESTPATCH, OS_FWSETTINGS_NS);
}

bool CRISAdapter::getHIntentFromJSONFile(QString path, CHIntent& out)
{
    QString text;
    const QSharedPointer<CHIntent> record =
        CGlobal::readFromFile(text, path) ? CHIntent::toHIntentFromJson(text) : QSharedPointer<CHIntent>();
    // A file that cannot be read and text that cannot be parsed end here alike. The caller's
    // record stays as it was, and a later successful load does not clear the remembered path.
    if (!record) {
        // Kept for the diagnosis of a namespace or registration that fails for it.
        m_unreadablefile = QDir::cleanPath(path);
        RISLOG(LOG_ERROR, QStringLiteral("The installed file %1 is missing or cannot be read").arg(m_unreadablefile));
        return true;
    }
    out = *record;
    return false;
}
