// CRISInterface: the progress message ids, "AdditionalMessageIDs" of
// "Settings": always ten records when written (the id first, nine empty
// fillers), removed whole when cleared, and mirrored to the console while it
// holds the request. The engine's progress watcher calls SetAdditionalMessageID
// from its own thread while the main thread waits for the engine.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"


namespace {

const QString kAdditional = QStringLiteral("AdditionalMessageIDs");

}  // namespace

int CRISInterface::SetAdditionalMessageID(QString messageId, QString args, bool splitArgs)
{
    QList<QSharedPointer<CHIntent> > list;
    QSharedPointer<CHIntent> first(new CHIntent());
    first->amm(QStringLiteral("MessageID"), messageId);
    if (!args.isEmpty())
        first->amm(QStringLiteral("MessageArgs"), splitArgs ? args.split(QLatin1Char(',')) : QStringList{args});
    list.append(first);
    for (int i = 1; i < 10; ++i) {
        QSharedPointer<CHIntent> filler(new CHIntent());
        filler->amm(QStringLiteral("MessageID"), QString());
        list.append(filler);
    }

    clearAdditionalMessageIDNS(false);
    RILOG(LOG_INFO, QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    if (setHIntentList(ZQTOOLS_SETTINGS_NS, kAdditional, list) != RC_OK) {
        RILOG(LOG_INFO, QStringLiteral("Failed to set additional message\n"));
        return RC_FAILURE;
    }
    const RetCode synced = syncZQToolstoOS(false, true);
    if (synced != RC_OK) {
        RILOG(LOG_INFO, QStringLiteral("Failed to sync data from OXU namespace to YK namespace\n"));
        return synced;
    }
    return RC_OK;
}

RetCode CRISInterface::clearAdditionalMessageIDNS(bool alsoConsole)
{
    CRISAdapter& kel = *m_risAdapter;
    // A stale cache must not be put back over what the processor holds.
    const RetCode read = kel.getZQToolsSettingsNS(m_zqToolsSettingsNS);
    if (read != RC_OK)
        return read;
    const CZQToolsSettingsNS before = m_zqToolsSettingsNS;
    m_zqToolsSettingsNS.removeMember(kAdditional);
    RetCode r = kel.putZQToolsSettingsNS(m_zqToolsSettingsNS);
    if (r != RC_OK)
        m_zqToolsSettingsNS = before;
    if (!alsoConsole)
        return r;

    bool ok = false;
    const QString requestor = m_zqToolsNS.gs(QStringLiteral("OperationRequestor"), ok);
    if (!ok || !(sameText(requestor, QStringLiteral("ZQSkyloom")) || sameText(requestor, QStringLiteral("ZQX Skyloom"))))
        return r;
    QSharedPointer<CHIntent> resource;
    if (kel.executeRawGetCommand(consoleResourcePath(), resource) != RC_OK || !resource)
        return r;
    const QSharedPointer<CHIntent> installState = resource->gh(QStringLiteral("InstallState"), ok);
    if (!ok || !installState)
        return r;
    QSharedPointer<CHIntent> changed(installState->clone());
    changed->removeMember(kAdditional);
    resource->removeMember(QStringLiteral("InstallState"));
    resource->amm(QStringLiteral("InstallState"), changed, true);
    return kel.executeRawPutCommand(resource, consoleResourcePath(), false);
}
