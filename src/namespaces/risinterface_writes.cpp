// CRISInterface: typed writes of one member and whole-record writes. A typed
// write changes the cache, then sends only that member wherever the namespace
// takes a one-member PATCH; an unchanged scalar sends nothing. A write the
// processor refused puts the cache back as it was, so the cache never claims
// what the processor does not hold.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"

#include <cmath>
#include <memory>

namespace {

bool isWritten(const QString& ns)
{
    return ns == ZQTOOLS_NS || ns == ZQTOOLS_SETTINGS_NS || ns == ZQTOOLS_SYSTEM_INVENTORY_NS || ns == OS_SETTINGS_NS
        || ns == OS_YKTASKSETTINGS_NS || ns == ZQTOOLS_TASKSETTINGS_NS;
}

}  // namespace

RetCode CRISInterface::sendWrite(const QString& ns, const QString& member, int memberType)
{
    CRISAdapter& kel = *m_risAdapter;
    const MemberType kind = static_cast<MemberType>(memberType);
    if (ns == ZQTOOLS_NS)
        return kel.patchZQToolsNS(m_zqToolsNS, member, kind);
    if (ns == ZQTOOLS_SETTINGS_NS)
        return kel.patchZQToolsSettingsNS(m_zqToolsSettingsNS, member, kind);
    if (ns == ZQTOOLS_SYSTEM_INVENTORY_NS)
        return kel.putZQToolsSystemInventoryNS(m_zqToolsSystemInventoryNS);
    if (ns == OS_SETTINGS_NS)
        return kel.patchOperatingSystemSettingsNS(m_osSettingsNS, member, kind);
    if (ns == OS_YKTASKSETTINGS_NS)
        return kel.patchYKTaskSettingsNS(m_ykTaskSettingsNS);
    if (ns == ZQTOOLS_TASKSETTINGS_NS)
        return kel.patchTaskSettingsNS(m_taskSettingsNS, member, kind);
    return RC_OK;
}

template <class T>
RetCode CRISInterface::scalarWrite(const QString& ns, const QString& member, const T& value, int memberType)
{
    const RetCode loaded = initialize(ns);
    if (loaded != RC_OK)
        return loaded;
    if (!isWritten(ns))
        return loaded;
    CHIntent* record = cachedRecord(ns);
    bool ok = false;
    T current;
    if constexpr (std::is_same_v<T, QString>)
        current = record->gs(member, ok);
    else if constexpr (std::is_same_v<T, int>)
        current = record->gi(member, ok);
    else if constexpr (std::is_same_v<T, double>)
        current = record->gd(member, ok);
    else
        current = record->gb(member, ok);
    // An absent member reads as the reader's missing value.
    if (current == value)
        return RC_OK;

    std::unique_ptr<CHIntent> before(record->clone());
    // A member held with another kind keeps it; nothing is sent then.
    if (!record->amm(member, value))
        return RC_FAILURE;
    const RetCode sent = sendWrite(ns, member, memberType);
    if (sent != RC_OK)
        *record = *before;
    else
        acceptWritten(ns, member);
    return sent;
}

RetCode CRISInterface::setString(QString ns, QString member, QString value)
{
    return scalarWrite<QString>(ns, member, value, MEMBER_STRING);
}

RetCode CRISInterface::setRequestState(RequestState state)
{
    const QString word = requestStateText(state);
    if (word.isEmpty())
        return RC_FAILURE;
    return setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), word);
}

RetCode CRISInterface::setInteger(QString ns, QString member, int value)
{
    return scalarWrite<int>(ns, member, value, MEMBER_INT);
}

RetCode CRISInterface::setNumber(QString ns, QString member, double value)
{
    return scalarWrite<double>(ns, member, value, MEMBER_DOUBLE);
}

RetCode CRISInterface::setBool(QString ns, QString member, bool value)
{
    return scalarWrite<bool>(ns, member, value, MEMBER_BOOL);
}

RetCode CRISInterface::recordWrite(const QString& ns, const QString& member, int memberType,
                                   const std::function<void(CHIntent&)>& store)
{
    const RetCode loaded = initialize(ns);
    if (loaded != RC_OK)
        return loaded;
    if (!isWritten(ns))
        return loaded;
    CHIntent* record = cachedRecord(ns);
    std::unique_ptr<CHIntent> before(record->clone());
    store(*record);
    const RetCode sent = sendWrite(ns, member, memberType);
    if (sent != RC_OK)
        *record = *before;
    else
        acceptWritten(ns, member);
    return sent;
}

RetCode CRISInterface::setHIntent(QString ns, QString member, QSharedPointer<CHIntent> record)
{
    // Record writes are never compared: the same record twice is sent twice.
    return recordWrite(ns, member, MEMBER_HINTENT,
                       [&](CHIntent& cached) { cached.amm(member, record, true); });
}

RetCode CRISInterface::setHIntentList(QString ns, QString member, QList<QSharedPointer<CHIntent> > list)
{
    return recordWrite(ns, member, MEMBER_HINTENT_LIST, [&](CHIntent& cached) {
        // An empty JSON array reads back as an empty text list; it holds no
        // records of another kind, so it gives way to the list of records.
        if (cached.hasMember(member) && cached.lcount(member) == 0)
            cached.removeMember(member);
        cached.amm(member, list, true);
    });
}

namespace {

// Replaces a cached record whole and sends it; the old one comes back when
// the processor refused it.
template <class T, class Send>
RetCode replaceWhole(T& cached, const T& record, Send send)
{
    const T before = cached;
    cached = record;
    const RetCode r = send(cached);
    if (r != RC_OK)
        cached = before;
    return r;
}

}  // namespace

RetCode CRISInterface::setZQToolsNS(CZQToolsNS record)
{
    const QStringList kept = rootMembersKeptAsStored(record);
    if (kept.isEmpty()) {
        const RetCode r =
            replaceWhole(m_zqToolsNS, record, [this](CZQToolsNS& sent) { return m_risAdapter->putZQToolsNS(sent); });
        // A whole record is sent only when every checked member passes.
        if (r == RC_OK) {
            m_refusedMembers.clear();
            m_setAsideRoot.clear();
        }
        return r;
    }
    // Members set aside and left alone stay as the processor holds them: the
    // rest is checked and sent as a PATCH without them, so a bad stored value
    // is neither checked again nor replaced by what stood in for it.
    QStringList refused = record.refusedMembers();
    for (const QString& member : kept)
        refused.removeAll(member);
    if (!refused.isEmpty()) {
        RILOG(LOG_INFO, QStringLiteral("Failed to put into zqoxu name space"));
        return RC_FAILURE;
    }
    const QStringList written = m_setAsideRoot;
    const RetCode r = replaceWhole(m_zqToolsNS, record, [this, &kept](CZQToolsNS& cached) {
        CHIntent body(cached);
        for (const QString& member : kept)
            body.removeMember(member);
        return m_risAdapter->putPatch(&body, QString(), RESTPATCH, QString());
    });
    if (r == RC_OK) {
        for (const QString& member : written)
            if (!kept.contains(member))
                acceptWritten(ZQTOOLS_NS, member);
    }
    return r;
}

RetCode CRISInterface::setMembers(QString ns, const CHIntent& record, const CHIntent& changes)
{
    const RetCode loaded = initialize(ns);
    if (loaded != RC_OK)
        return loaded;
    if (ns != ZQTOOLS_NS && ns != ZQTOOLS_SETTINGS_NS)
        return RC_FAILURE;
    const QStringList members = changes.getMemberList();
    if (members.isEmpty())
        return RC_OK;
    CHIntent* cached = cachedRecord(ns);
    std::unique_ptr<CHIntent> before(cached->clone());
    for (const QString& member : members) {
        if (!record.hasMember(member))
            return RC_FAILURE;
    }
    CHIntent body(changes);
    for (const QString& member : members)
        cached->takeMemberFrom(record, member);
    const QStringList refused =
        ns == ZQTOOLS_NS ? m_zqToolsNS.refusedMembers() : m_zqToolsSettingsNS.refusedMembers();
    for (const QString& member : members) {
        if (refused.contains(member)) {
            RILOG(LOG_INFO, QStringLiteral("Failed to write %1 into the %2 name space").arg(member, ns));
            *cached = *before;
            return RC_FAILURE;
        }
    }
    const RetCode sent =
        m_risAdapter->putPatch(&body, ns == ZQTOOLS_NS ? QString() : QStringLiteral("settings"), RESTPATCH, QString());
    if (sent != RC_OK) {
        *cached = *before;
        return sent;
    }
    for (const QString& member : members)
        acceptWritten(ns, member);
    return RC_OK;
}

RetCode CRISInterface::setZQToolsSettingsNS(CZQToolsSettingsNS record)
{
    return replaceWhole(m_zqToolsSettingsNS, record,
                        [this](CZQToolsSettingsNS& r) { return m_risAdapter->putZQToolsSettingsNS(r); });
}

RetCode CRISInterface::setZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS record)
{
    return replaceWhole(m_zqToolsSystemInventoryNS, record, [this](CZQToolsSystemInventoryNS& r) {
        return m_risAdapter->putZQToolsSystemInventoryNS(r);
    });
}

RetCode CRISInterface::setTaskSettingsNS(CTaskSettingsNS record)
{
    return replaceWhole(m_taskSettingsNS, record,
                        [this](CTaskSettingsNS& r) { return m_risAdapter->putTaskSettingsNS(r); });
}

RetCode CRISInterface::setYKTaskSettingsNS(CYKTaskSettingsNS record)
{
    return replaceWhole(m_ykTaskSettingsNS, record,
                        [this](CYKTaskSettingsNS& r) { return m_risAdapter->patchYKTaskSettingsNS(r); });
}
