// CStatusCommandExecutor: the report branch hands over to CZQToolsReport; the
// offline status ("serversettings") is printed here, line by line in the
// report's form, straight to the console so silent runs show it too.
#include "src/reports/statuscommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/isomounter.h"
#include "src/namespaces/risinterface.h"
#include "src/reports/zqtoolsreport.h"
#include "src/ris/risadapter.h"

// Answers STATUS in one of three ways: the full report, the console's request, or a look for an
// install set on the virtual floppy. Without the server settings option the report alone runs;
// otherwise the security state read through the adapter picks between the other two. The console
// branch prints what it read from the settings namespace and the task list, then tells whether
// something is pending, and execute() turns that answer into the exit code.
#define STATUSLOG(level, message) OXU_LOG_TAG(level, "src/statuscommandexecutor.cpp", message)

namespace {

const QString kProduction = QStringLiteral("Production");

// A member that cannot be read becomes an empty string, so its line is still printed, with no
// value.
QString textMember(const CHIntent& record, const QString& name)
{
    bool ok = false;
    const QString value = record.gs(name, ok);
    return ok ? value : QString();
}

void printLine(const QString& label, const QString& value)
{
    CGlobal::printOnConsole(CZQToolsReport::formatOneLine(label, value), true);
}

}  // namespace

// Both references are kept for the whole life of the object, so the interface and the adapter must
// outlive it.
CStatusCommandExecutor::CStatusCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                               CRISAdapter& risAdapter, bool offlineEnvironment, bool serverSettings)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_risInterface(risInterface),
      m_risAdapter(risAdapter),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings)
{
}

int CStatusCommandExecutor::execute()
{
    if (!m_serverSettings) {
        CZQToolsReport report(m_risInterface, m_risAdapter, QString(), false);
        report.printResults(m_offlineEnvironment);
        return 0;
    }
    QString state;
    // Only a state the processor named counts; an unreadable one still shows
    // the console's request (all there is to show) but is labelled as unknown.
    if (m_risAdapter.getSecurityStatus(state) != 0 || state.isEmpty()) {
        // Set before the call because the called method prints it; otherwise the member's default,
        // Production, would be shown for a state nobody confirmed.
        m_securityMode = QStringLiteral("Unknown");
        // The answer is true when nothing is pending, so true becomes exit code 1.
        return displayServerSettingsOnlyStatus() ? 1 : 0;
    }
    if (sameText(state, kProduction)) {
        m_securityMode = kProduction;
        return displayServerSettingsOnlyStatus() ? 1 : 0;
    }
    // Reached for any named state other than Production. The exit code is 0 with or without an
    // install set; only the printed line tells the two apart.
    displayHighSecurityOfflineStatus();
    return 0;
}

void CStatusCommandExecutor::displayHighSecurityOfflineStatus()
{
    QString mountPath;
    const bool found = CISOMounter::findFloppyMountedPath(mountPath, QStringList{QStringLiteral("installset.json")});
    // Pending needs both a successful search and a non-empty path. Bios and LocalStorage are fixed
    // as NA because this branch reads no task list.
    const QString deploy =
        consoleStateText(found && !mountPath.isEmpty() ? ConsoleState::Pending : ConsoleState::Uninitialized);
    printLine(QStringLiteral("Task Status"), QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") + deploy);
    // FIPS and CNSA are shown as the high security they are.
    printLine(QStringLiteral("Kel Security Mode"), QStringLiteral("High Security"));
}

bool CStatusCommandExecutor::displayServerSettingsOnlyStatus()
{
    const COperatingSystemSettingsNS console = m_risInterface.getOperatingSystemSettingsNS();
    bool ok = false;
    const QSharedPointer<CHIntent> installState = console.gh(QStringLiteral("InstallState"), ok);
    if (!ok || !installState) {
        STATUSLOG(LOG_INFO, QStringLiteral("Unable to read InstallState from zqserversettings namespace"));
        return false;
    }
    // The text as read is printed; the decisions take its value.
    QString deploy = textMember(*installState, QStringLiteral("State"));
    ConsoleState deployState = parseConsoleState(deploy);
    QString baseline = textMember(console, QStringLiteral("BaselineUri"));
    // The right side is evaluated after gb() has set ok, so a ForceInstall that cannot be read is
    // shown as "No".
    const bool force = console.gb(QStringLiteral("ForceInstall"), ok) && ok;
    printLine(QStringLiteral("Update Manager URL"), textMember(console, QStringLiteral("ApplianceUri")));
    printLine(QStringLiteral("Deploy Type"), textMember(console, QStringLiteral("InstallType")));

    QString bios;
    QString storage;
    // Fills both strings from the task list; one left empty is printed as N/A below.
    CZQToolsReport::readTaskStates(m_risInterface.getHIntentList(OS_YKTASKSETTINGS_NS, QStringLiteral("TaskSettings")),
                                   bios, storage);
    // A staged or installing request still waits for the offline run.
    if (m_risAdapter.isMk10OrHigher() && isAnyOf(deployState, {ConsoleState::Staged, ConsoleState::Installing})) {
        // Value and text change together: the text goes into the Task Status line, the value into
        // the final test. A Staged request on such a server is therefore printed as pending and
        // counts as pending, while on an older one it stays Staged and does not.
        deployState = ConsoleState::Pending;
        deploy = consoleStateText(deployState);
    }
    // With bios "Pending" and no storage state, the line starts "Bios:Pending; LocalStorage:N/A;
    // Deploy:" and ends with the deploy text.
    QString task = bios.isEmpty() ? QStringLiteral("Bios:N/A; ") : QStringLiteral("Bios:%1; ").arg(bios);
    task += storage.isEmpty() ? QStringLiteral("LocalStorage:N/A; ") : QStringLiteral("LocalStorage:%1; ").arg(storage);
    task += QStringLiteral("Deploy:") + deploy;
    printLine(QStringLiteral("Task Status"), task);

    // Masks the string in place, so it has to come before the line that prints the URI.
    CGlobal::maskUsernameAndPassword(baseline);
    printLine(QStringLiteral("Baseline URI"), baseline);
    printLine(QStringLiteral("Force Deploy"), force ? QStringLiteral("Yes") : QStringLiteral("No"));
    printLine(QStringLiteral("Kel Security Mode"), m_securityMode);

    // One pending part of the three is enough. Deploy is compared by its parsed value, the other
    // two as text, since the task list gives them as strings.
    if (deployState == ConsoleState::Pending || sameText(storage, "Pending") || sameText(bios, "Pending"))
        return false;
    STATUSLOG(LOG_ERROR, QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                             .arg(deploy, storage, bios));
    return true;
}
