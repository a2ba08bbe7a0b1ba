// CRISInterface: construction, the load rules of every namespace name, the
// typed reads and the whole-record copies. Every read works on a deep copy
// of the cache, so nothing a caller does with a result reaches it.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"

#include <stdexcept>

// Serves reads of the management processor's namespaces from one cached record each, loading a
// record on first use. A typed read runs in a fixed order: initialize loads the record, refuseRead
// stops at a member set aside by that load, selectNSObject copies the record, verifyType checks
// the stored kind, and the getter takes the value. The whole-record getters load the same way but
// hand out the cached record by value without those checks. The loaded flags decide whether the
// adapter is asked again, and unInitialize resets some of them. The adapter is held by address, so
// it must outlive this object.
CRISInterface::CRISInterface(CRISAdapter& adapter, bool offlineEnvironment)
    : m_offlineEnvironment(offlineEnvironment), m_risAdapter(&adapter)
{
}

CRISInterface::~CRISInterface() = default;

// Maps a name to the member that caches it, without loading anything. The pointer leads into this
// object, so a change made through it changes the cache; reads that hand data out go through
// selectNSObject instead.
CHIntent* CRISInterface::cachedRecord(const QString& ns)
{
    if (ns == ZQTOOLS_NS)
        return &m_zqToolsNS;
    if (ns == ZQTOOLS_SETTINGS_NS)
        return &m_zqToolsSettingsNS;
    if (ns == ZQTOOLS_SYSTEM_INVENTORY_NS)
        return &m_zqToolsSystemInventoryNS;
    if (ns == OS_SETTINGS_NS)
        return &m_osSettingsNS;
    if (ns == OS_YKTASKSETTINGS_NS)
        return &m_ykTaskSettingsNS;
    if (ns == ZQTOOLS_TASKSETTINGS_NS)
        return &m_taskSettingsNS;
    if (ns == KEL_TASK_QUEUE)
        return &m_kelTaskQueueNS;
    return nullptr;
}

// Loads a namespace unless its flag says it is loaded; a loaded or unknown name falls through to
// the final RC_OK. What a failed load does differs by name: some are marked loaded and report
// RC_OK, others pass the code on.
RetCode CRISInterface::initialize(QString ns)
{
    CRISAdapter& kel = *m_risAdapter;
    if (ns == ZQTOOLS_NS && !m_zqToolsNSLoaded) {
        RetCode r = loadRootNamespace();
        // 204 means the processor has no such record yet, so one is created and that result
        // replaces the 204. A 204 followed by RC_OK therefore counts as a successful load.
        if (r == RC_HTTP_204)
            r = kel.initZQToolsNS(m_zqToolsNS);
        if (r != RC_OK)
            kel.KelversionAndUDCcheckMessaging();
        // Set after a failure too, so the load is not repeated at each read; callers then work
        // with whatever the record holds.
        m_zqToolsNSLoaded = true;
        return RC_OK;
    }
    if (ns == ZQTOOLS_SETTINGS_NS && !m_settingsNSLoaded) {
        RetCode r = loadSettingsNamespace();
        if (r == RC_HTTP_204)
            r = kel.initZQToolsSettingsNS(m_zqToolsSettingsNS);
        if (r != RC_OK)
            kel.KelversionAndUDCcheckMessaging();
        m_settingsNSLoaded = true;
        return RC_OK;
    }
    if (ns == ZQTOOLS_TASKSETTINGS_NS && !m_taskSettingsNSLoaded) {
        // Must come before the read below, so that the record fetched can include what the sync
        // brought over.
        syncTaskSettingsFromYK();
        if (kel.getTaskSettingsNS(m_taskSettingsNS) != RC_OK)
            kel.KelversionAndUDCcheckMessaging();
        m_taskSettingsNSLoaded = true;
        return RC_OK;
    }
    if (ns == ZQTOOLS_SYSTEM_INVENTORY_NS && !m_systemInventoryNSLoaded) {
        RetCode r = kel.getZQToolsSystemInventoryNS(m_zqToolsSystemInventoryNS);
        if (r == RC_HTTP_204)
            r = kel.initZQToolsSystemInventoryNS(m_zqToolsSystemInventoryNS);
        if (r != RC_OK)
            kel.KelversionAndUDCcheckMessaging();
        m_systemInventoryNSLoaded = true;
        return RC_OK;
    }
    if (ns == OS_SETTINGS_NS && !m_osSettingsNSLoaded) {
        const RetCode r = kel.getOperatingSystemSettingsNS(m_osSettingsNS);
        // Marked loaded even on failure: the first call returns the error, and later calls return
        // RC_OK without a new read. The valid flag keeps the real outcome until unInitialize
        // clears both.
        m_osSettingsNSLoaded = true;
        m_osSettingsNSValid = r == RC_OK;
        return r;
    }
    if (ns == OS_YKTASKSETTINGS_NS && !m_ykTaskSettingsNSLoaded) {
        const RetCode r = kel.getYKTaskSettingsNS(m_ykTaskSettingsNS);
        // Only success sets the flag, so a failed read is tried again at the next call.
        if (r == RC_OK)
            m_ykTaskSettingsNSLoaded = true;
        return r;
    }
    // The queue has no loaded flag: from Mk10 on, each call reads it anew. Before Mk10 nothing is
    // read and the cached record stays as it was.
    if (ns == KEL_TASK_QUEUE) {
        if (kel.isMk10OrHigher())
            return kel.getKELTaskQueueNS(m_kelTaskQueueNS);
        return RC_OK;
    }
    return RC_OK;
}

// Drops only the loaded mark, so the next initialize reads again; the old record stays in the
// cache until then. The two task settings names have no branch here and stay loaded, and the queue
// needs none.
void CRISInterface::unInitialize(QString ns)
{
    if (ns == ZQTOOLS_NS) {
        m_zqToolsNSLoaded = false;
    } else if (ns == ZQTOOLS_SETTINGS_NS) {
        m_settingsNSLoaded = false;
    } else if (ns == ZQTOOLS_SYSTEM_INVENTORY_NS) {
        m_systemInventoryNSLoaded = false;
    } else if (ns == OS_SETTINGS_NS) {
        m_osSettingsNSLoaded = false;
        m_osSettingsNSValid = false;
    }
}

// Does not load, so callers run initialize first. A name without a cache gives an empty record.
CHIntent CRISInterface::selectNSObject(QString ns)
{
    const CHIntent* record = cachedRecord(ns);
    return record ? CHIntent(*record) : CHIntent();
}

// The kind must match exactly, with no conversion: getInteger asks for LongLong, so a number
// stored as Double throws there and has to be read with getNumber.
void CRISInterface::verifyType(CHIntent& record, QString member, QVariant::Type expected)
{
    if (member.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Field %1 is missing while reading from Kel").arg(member).toLatin1().toStdString());
    if (record.type(member) != static_cast<int>(expected))
        throw std::runtime_error(
            QStringLiteral("Type mismatch when reading field %1 from Kel").arg(member).toLatin1().toStdString());
}

namespace {

// Last step of a typed read, for a getter that reports failure although the kind matched.
[[noreturn]] void unreadable(const QString& ns, const QString& member)
{
    throw std::runtime_error(
        QStringLiteral("Unable to read %1 from %2 name space").arg(member, ns).toUtf8().toStdString());
}

}  // namespace

int CRISInterface::getInteger(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return 0;
    // Has to follow initialize, because the load is what decides which members are set aside.
    refuseRead(ns, member);
    CHIntent copy = selectNSObject(ns);
    verifyType(copy, member, QVariant::LongLong);
    bool ok = false;
    const int value = copy.gi(member, ok);
    if (!ok)
        unreadable(ns, member);
    return value;
}

RequestState CRISInterface::requestState()
{
    QString asRead;
    return requestState(asRead);
}

// The text is stored before it is parsed, so the caller can show a word the parser does not
// recognise. If getString throws, asRead keeps its earlier content.
RequestState CRISInterface::requestState(QString& asRead)
{
    asRead = getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    return parseRequestState(asRead);
}

QString CRISInterface::getString(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return QString();
    refuseRead(ns, member);
    CHIntent copy = selectNSObject(ns);
    verifyType(copy, member, QVariant::String);
    bool ok = false;
    const QString value = copy.gs(member, ok);
    if (!ok)
        unreadable(ns, member);
    return value;
}

double CRISInterface::getNumber(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return 0.0;
    refuseRead(ns, member);
    CHIntent copy = selectNSObject(ns);
    verifyType(copy, member, QVariant::Double);
    bool ok = false;
    const double value = copy.gd(member, ok);
    if (!ok)
        unreadable(ns, member);
    return value;
}

bool CRISInterface::getBool(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return false;
    refuseRead(ns, member);
    CHIntent copy = selectNSObject(ns);
    verifyType(copy, member, QVariant::Bool);
    bool ok = false;
    const bool value = copy.gb(member, ok);
    if (!ok)
        unreadable(ns, member);
    return value;
}

// Looks at the cache directly, since only a bool leaves it. Unlike the typed reads it does not
// throw for a member that was set aside.
bool CRISInterface::hasMember(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return false;
    const CHIntent* record = cachedRecord(ns);
    return record && record->hasMember(member);
}

QSharedPointer<CHIntent> CRISInterface::getHIntent(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return QSharedPointer<CHIntent>();
    refuseRead(ns, member);
    const CHIntent copy = selectNSObject(ns);
    bool ok = false;
    const QSharedPointer<CHIntent> child = copy.gh(member, ok);
    // A missing child gives a null pointer, not an exception, so callers must test the result.
    if (!ok || !child)
        return QSharedPointer<CHIntent>();
    // Detached from the copy, which ends here.
    QSharedPointer<CHIntent> out(child->clone());
    out->setParent(nullptr);
    return out;
}

QList<QSharedPointer<CHIntent> > CRISInterface::getHIntentList(QString ns, QString member)
{
    QList<QSharedPointer<CHIntent> > out;
    if (initialize(ns) != RC_OK)
        return out;
    refuseRead(ns, member);
    const CHIntent copy = selectNSObject(ns);
    bool ok = false;
    for (const QSharedPointer<CHIntent>& child : copy.ghl(member, ok)) {
        // Null entries are dropped, so the result can be shorter than the stored list and
        // positions may shift: of three entries with the second null, the third comes back at
        // index 1.
        if (!child)
            continue;
        QSharedPointer<CHIntent> c(child->clone());
        c->setParent(nullptr);
        out.append(c);
    }
    return out;
}

QStringList CRISInterface::getStringList(QString ns, QString member)
{
    if (initialize(ns) != RC_OK)
        return QStringList();
    const CHIntent copy = selectNSObject(ns);
    bool ok = false;
    return copy.gsl(member, ok);
}

RetCode CRISInterface::getZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& out)
{
    initialize(ZQTOOLS_SYSTEM_INVENTORY_NS);
    if (!m_systemInventoryNSLoaded)
        return RC_FAILURE;
    out = m_zqToolsSystemInventoryNS;
    RILOG(LOG_INFO, QStringLiteral("Reading from the System Inventory RIS"));
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
    return RC_OK;
}

COperatingSystemSettingsNS CRISInterface::getOperatingSystemSettingsNS()
{
    // The load's return code is dropped here, so after a failed read the caller still gets the
    // cached record.
    initialize(OS_SETTINGS_NS);
    return m_osSettingsNS;
}

CZQToolsSettingsNS CRISInterface::getZQToolsSettingsNS()
{
    initialize(ZQTOOLS_SETTINGS_NS);
    return m_zqToolsSettingsNS;
}

CZQToolsNS CRISInterface::getZQToolsNS()
{
    initialize(ZQTOOLS_NS);
    return m_zqToolsNS;
}

CYKTaskSettingsNS CRISInterface::getYKTaskSettingsNS()
{
    initialize(OS_YKTASKSETTINGS_NS);
    return m_ykTaskSettingsNS;
}

CTaskSettingsNS CRISInterface::getTaskSettingsNS()
{
    initialize(ZQTOOLS_TASKSETTINGS_NS);
    return m_taskSettingsNS;
}

QString CRISInterface::getZQOXUProviderType()
{
    initialize(ZQTOOLS_NS);
    bool ok = false;
    // The member holding the type depends on the processor generation. It is read without
    // verifyType, so a failed read ends as an empty string, not an exception.
    const QString value = m_zqToolsNS.gs(m_risAdapter->isMk10OrHigher() ? ODATA_TYPE : TYPE_TAG, ok);
    return ok ? value : QString();
}

RetCode CRISInterface::clearZQToolsSystemInventoryNS()
{
    // Kept for the rollback below, as the cache is emptied before the processor has accepted the
    // empty record.
    const CZQToolsSystemInventoryNS before = m_zqToolsSystemInventoryNS;
    m_zqToolsSystemInventoryNS = CZQToolsSystemInventoryNS();
    const RetCode r = m_risAdapter->putZQToolsSystemInventoryNS(m_zqToolsSystemInventoryNS);
    // The processor still holds the old inventory; so does the cache.
    if (r != RC_OK)
        m_zqToolsSystemInventoryNS = before;
    return r;
}
