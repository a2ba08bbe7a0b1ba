// CRISInterface: the root namespace read member by member against its
// checks. One refused member ("Mode" 5, an empty "StagingDirectory", a
// polling interval of 0) no longer makes the whole namespace unreadable: the
// record is kept without it. The service goes on with the member's last good
// value, else the installed default (not for the requestor, whose default
// would admit work), and reads the namespace again on its next pass; anywhere
// else, and without such a value, a typed read of the member fails naming it.
// A write of the member clears its refusal; a whole write that leaves it
// alone keeps the processor's value (risinterface_writes.cpp). "Settings" is
// read the same way, with its kind checks beside its value checks and no
// stand-in for a refused member.
// Called from initialize, the typed reads and writes and the set command.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"

#include <QDir>

#include <stdexcept>

namespace {

// Every checked member is a text but the interval.
bool copyChecked(const CHIntent& from, CHIntent& to, const QString& member)
{
    bool ok = false;
    if (member == QLatin1String("PollingIntervalInMinutes")) {
        const int value = from.gi(member, ok);
        return ok && to.amm(member, value);
    }
    const QString value = from.gs(member, ok);
    return ok && to.amm(member, value);
}

// What the processor holds, for the log and the read's error.
QString shownValue(const CHIntent& record, const QString& member)
{
    if (!record.hasMember(member))
        return QStringLiteral("no value");
    bool ok = false;
    const QString text = record.gs(member, ok);
    if (!ok)
        return QStringLiteral("a value of another kind");
    static const int kShown = 80;
    return QLatin1Char('"') + (text.size() > kShown ? text.left(kShown) + QStringLiteral("...") : text) +
           QLatin1Char('"');
}

}  // namespace

RetCode CRISInterface::loadRootNamespace()
{
    m_refusedMembers.clear();
    m_setAsideRoot.clear();
    CZQToolsNS record;
    const RetCode read = m_risAdapter->get(QString(), record, QString());
    if (read != RC_OK || record.getMemberList().isEmpty()) {
        OXU_LOG_TAG(LOG_INFO, "src/risadapter", QStringLiteral("Failed to get data from oxu name space"));
        return read == RC_HTTP_204 || read == RC_KELREST_SESSION_INVALID ? read : RC_FAILURE;
    }
    const QStringList refused = record.refusedMembers();
    for (const QString& member : refused)
        setRefusedMemberAside(record, member);
    for (const QString& member : {QStringLiteral("PollingIntervalInMinutes"), QStringLiteral("StagingDirectory"),
                                  QStringLiteral("Mode"), QStringLiteral("OperationRequestor")}) {
        if (!refused.contains(member))
            copyChecked(record, m_lastGoodRoot, member);
    }
    m_zqToolsNS = record;
    return RC_OK;
}

void CRISInterface::setRefusedMemberAside(CZQToolsNS& record, const QString& member)
{
    const QString shown = shownValue(record, member);
    record.removeMember(member);
    m_setAsideRoot.append(member);
    QString used;
    if (m_keepLastGoodValues) {
        if (copyChecked(m_lastGoodRoot, record, member)) {
            used = QStringLiteral("its last good value");
        } else if (member != QLatin1String("OperationRequestor")) {
            // Not the requestor's: "OS Administrator" would admit a deploy
            // that no one asked for.
            CHIntent defaults;
            // The values the program starts a fresh root namespace with.
            if (!m_risAdapter->getHIntentFromJSONFile(m_risAdapter->installedFile(ZQOXU_JSON), defaults)) {
                QString temp;
                if (member == QLatin1String("StagingDirectory") && CGlobal::getTempPath(temp) && !temp.isEmpty())
                    defaults.amm(member, QDir(QDir(temp).absoluteFilePath(QStringLiteral("oxu")))
                                             .absoluteFilePath(STAGING_DIRECTORY_NAME));
                if (copyChecked(defaults, record, member))
                    used = QStringLiteral("its default");
            }
        }
    }
    if (used.isEmpty()) {
        m_refusedMembers.insert(member, shown);
        RILOG(LOG_WARN, QStringLiteral("%1 of the %2 name space holds %3, which is refused").arg(member, ZQTOOLS_NS, shown));
        return;
    }
    bool ok = false;
    RILOG(LOG_WARN, QStringLiteral("%1 of the %2 name space holds %3, which is refused; going on with %4 %5")
                        .arg(member, ZQTOOLS_NS, shown, used, record.gs(member, ok)));
}

RetCode CRISInterface::loadSettingsNamespace()
{
    m_refusedSettings.clear();
    m_setAsideSettings = CHIntent();
    CZQToolsSettingsNS record;
    const RetCode read = m_risAdapter->get(QStringLiteral("settings"), record, QString());
    if (read != RC_OK || record.getMemberList().isEmpty()) {
        OXU_LOG_TAG(LOG_INFO, "src/risadapter", QStringLiteral("Failed to get data from oxu settings name space"));
        return read == RC_HTTP_204 || read == RC_KELREST_SESSION_INVALID ? read : RC_FAILURE;
    }
    // Nothing stands in for a refused setting: SET mends it, and what needs
    // it fails naming it.
    for (const QString& member : record.refusedMembers()) {
        const QString shown = shownValue(record, member);
        m_setAsideSettings.takeMemberFrom(record, member);
        record.removeMember(member);
        m_refusedSettings.insert(member, shown);
        RILOG(LOG_WARN, QStringLiteral("%1 of the %2 name space holds %3, which is refused")
                            .arg(member, ZQTOOLS_SETTINGS_NS, shown));
    }
    m_zqToolsSettingsNS = record;
    return RC_OK;
}

QSharedPointer<CHIntent> CRISInterface::defaultSettingsChild(const QString& member)
{
    CZQToolsSettingsNS defaults;
    if (m_risAdapter->getHIntentFromJSONFile(m_risAdapter->settingsDefaultsFile(), defaults))
        return QSharedPointer<CHIntent>();
    // Only a default that passes the checks itself.
    if (defaults.refusedMembers().contains(member))
        return QSharedPointer<CHIntent>();
    bool ok = false;
    const QSharedPointer<CHIntent> child = defaults.gh(member, ok);
    if (!ok || !child)
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> out(child->clone());
    out->setParent(nullptr);
    return out;
}

const QMap<QString, QString>* CRISInterface::refusedOf(const QString& ns) const
{
    if (ns == ZQTOOLS_NS)
        return &m_refusedMembers;
    if (ns == ZQTOOLS_SETTINGS_NS)
        return &m_refusedSettings;
    return nullptr;
}

void CRISInterface::refuseRead(const QString& ns, const QString& member) const
{
    const QMap<QString, QString>* refused = refusedOf(ns);
    if (!refused || !refused->contains(member))
        return;
    throw std::runtime_error(QStringLiteral("Unable to read %1 from %2 name space: it holds %3, which is refused")
                                 .arg(member, ns, refused->value(member))
                                 .toUtf8()
                                 .toStdString());
}

bool CRISInterface::isReadRefused(QString ns, QString member)
{
    initialize(ns);
    const QMap<QString, QString>* refused = refusedOf(ns);
    return refused && refused->contains(member);
}

void CRISInterface::acceptWritten(const QString& ns, const QString& member)
{
    if (ns == ZQTOOLS_SETTINGS_NS) {
        m_refusedSettings.remove(member);
        m_setAsideSettings.removeMember(member);
    }
    if (ns != ZQTOOLS_NS)
        return;
    m_refusedMembers.remove(member);
    m_setAsideRoot.removeAll(member);
}

QStringList CRISInterface::rootMembersKeptAsStored(const CZQToolsNS& record) const
{
    // A member the caller did not touch still holds what the read put in its
    // place (nothing, or a stand-in); writing that would silently replace the
    // processor's value.
    QStringList kept;
    for (const QString& member : m_setAsideRoot) {
        bool okCached = false, okGiven = false;
        const bool cached = m_zqToolsNS.hasMember(member);
        if (cached != record.hasMember(member))
            continue;
        if (!cached || (m_zqToolsNS.type(member) == record.type(member) &&
                        m_zqToolsNS.gs(member, okCached) == record.gs(member, okGiven)))
            kept.append(member);
    }
    return kept;
}
