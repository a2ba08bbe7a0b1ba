// CRISInterface: the console's task list copied into the program's task
// settings and back, and the reset of the program's legacy request fields.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface_p.h"

// Each direction reads one task list through its cached namespace and stops with RC_FAILURE before
// any write if that record is invalid or the list unreadable. Inbound replaces the whole record,
// outbound writes a single member, and both restore the cache when the processor refuses.
RetCode CRISInterface::syncTaskSettingsFromYK()
{
    const CYKTaskSettingsNS console = getYKTaskSettingsNS();
    if (!console.isValid()) {
        RILOG(LOG_WARN, QStringLiteral("Invalid data found in zqserversetting/tasksettings"));
        return RC_FAILURE;
    }
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > tasks = console.ghl(QStringLiteral("TaskSettings"), ok);
    if (!ok) {
        RILOG(LOG_WARN, QStringLiteral("Unable to read TaskSettings from zqserversetting/tasksettings"));
        return RC_FAILURE;
    }
    // Starts from an empty record, so the write replaces the cached task settings with this list
    // alone.
    CTaskSettingsNS copy;
    copy.amm(QStringLiteral("TaskSettings"), tasks, true);
    return setTaskSettingsNS(copy);
}

RetCode CRISInterface::syncTaskSettingsToYK(int index)
{
    const CTaskSettingsNS own = getTaskSettingsNS();
    if (!own.isValid()) {
        RILOG(LOG_ERROR, QStringLiteral("Invalid data found in zqoxu/tasksettings"));
        return RC_FAILURE;
    }
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > tasks = own.ghl(QStringLiteral("TaskSettings"), ok);
    // With three tasks, 0 to 2 pass while -1 and 3 fail; an empty list fails for every index, so
    // it never reaches the console.
    if (!ok || index < 0 || index >= tasks.size()) {
        RILOG(LOG_ERROR, QStringLiteral("Nothing to sync"));
        return RC_FAILURE;
    }
    // The index only admits the copy; the console gets the whole list.
    return setHIntentList(OS_YKTASKSETTINGS_NS, QStringLiteral("TaskSettings"), tasks);
}

RetCode CRISInterface::clearNonKestrelMode()
{
    setRequestState(RequestState::Idle);
    setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), QString());
    // Unlike the string writes, which send nothing when unchanged, this list is sent every time.
    setHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"), QList<QSharedPointer<CHIntent> >());
    // checkUpdateMode treats "None" like an empty baseline.
    setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"), QStringLiteral("None"));
    return setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), QString());
}
