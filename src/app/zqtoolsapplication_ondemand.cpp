// CZQTOOLSApplication::executeOnDemandMode: one command from the command line
// to its result: parse, take the credentials, refuse while an installation's
// initialisation is pending, bring the provider and namespaces up to date,
// decide the update mode, then build the executor through the factory and run it.
#include "src/app/zqtoolsapplication.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/app/staleengineruns.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/cli/commandlineparser.h"
#include "src/executor/command.h"
#include "src/executor/commandexecutor.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kInvalidCommand = QStringLiteral(
    "Command or parameter(s) is invalid or out-of-range. Use oxu /help to get available commands and syntax.");

// The text reaches the log as well as the console, so it must not hold a secret.
void tell(const QString& text)
{
    CGlobal::printOnConsole(text, true);
    OXU_LOG(LOG_INFO, text);
}

// The argument list for a log line, a password value masked.
QString masked(const QStringList& arguments)
{
    // Anchored at both ends, so it works on a single argument and not on a joined line.
    // KELPASSWORD=abc becomes KELPASSWORD= followed by REPLACINGSTRING; \1 keeps the name in the
    // letter case it was typed in.
    static const QRegularExpression password(QStringLiteral("^(KELPASSWORD=).*$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    // The loop variable is a copy because QString::replace changes the string in place; the
    // caller's list stays unmasked for the parser.
    for (QString a : arguments)
        out.append(a.replace(password, QStringLiteral("\\1") + REPLACINGSTRING));
    return out.join(QLatin1Char(' '));
}

// The commands turned away when the update mode is "not in use" or "nothing to do".
bool isStageOrDeploy(int id)
{
    return id == CMD_STAGE || id == CMD_DEPLOY || id == CMD_DEPLOYREBOOT;
}

}  // namespace

// Refusals set a flag instead of returning, and each later step tests it. This way every path
// reaches the end, where the logs are posted and the session is deleted. A new check must follow
// the same pattern.
int CZQTOOLSApplication::executeOnDemandMode()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Executing OnDemand mode command"));
    // Held to the end of the command: other runs see this one as live.
    CStaleEngineRuns staleRuns;
    // An old processor message id must not lead this command's status reports.
    CRISAdapter::Kelmsgid = QString();
    CCommandLineParser parser(m_risInterface);

    QStringList arguments;
    getArgumentsOnLinux(arguments);
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // Stops after the first match, so a second --silent would stay in the list and reach the
    // parser.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i).compare(QLatin1String("--silent"), Qt::CaseInsensitive) == 0) {
            arguments.removeAt(i);
            break;
        }
    }
    bool installer = false;
    // Walks backwards so that a removal doesn't shift the entries still to be visited; every
    // occurrence is dropped, in any letter case.
    for (int i = arguments.size() - 1; i >= 0; --i) {
        if (arguments.at(i).compare(QLatin1String("-installer"), Qt::CaseInsensitive) == 0) {
            arguments.removeAt(i);
            installer = true;
        }
    }
    if (installer)
        OXU_LOG(LOG_INFO, QStringLiteral("Detected Installer parameter, truncating it to %1").arg(masked(arguments)));

    // Holds for refusals before the update mode step: bad syntax, unknown command, failed
    // credentials or pending initialisation all return 1.
    int result = 1;
    int commandId = 0;
    bool kestrelFlag = false;
    // The result when the factory can't build the executor. It changes to RC_REQUEST_REFUSED once
    // the namespace step has run.
    int fallback = 1;
    bool refused = false;

    if (!parser.parseCommandLine(arguments.join(QLatin1Char(' ')))) {
        tell(kInvalidCommand);
        refused = true;
    }
    QSharedPointer<CHIntent> record;
    if (!refused) {
        record = parser.getCommandHIntent();
        if (!record) {
            tell(QStringLiteral("Command not supported"));
            refused = true;
        }
    }
    QList<QSharedPointer<CHIntent> > parameters;
    if (!refused) {
        bool ok = false;
        commandId = record->gi(QStringLiteral("command_index"), ok);
        OXU_LOG(LOG_INFO, QStringLiteral("Executing command %1").arg(commandId));
        if (!ok) {
            CGlobal::printOnConsole(QStringLiteral("Command not supported"), true);
            OXU_LOG(LOG_INFO, QStringLiteral("Failed to retrieve command index"));
            refused = true;
        }
    }
    if (!refused) {
        bool ok = false;
        // A command without parameters is no error: the list stays empty.
        QSharedPointer<CHIntent> holder = record->gh(QStringLiteral("parameters"), ok);
        if (ok && holder)
            parameters = holder->ghl(QStringLiteral("parameter"), ok);
        if (commandId == CMD_DEPLOY || commandId == CMD_CONFIGURE)
            CGlobal::g_writeToBlob = true;

        // Must come before the steps that use the adapter, because it hands over the credentials.
        // It also takes the credential entries out of the list, so the executor built below
        // doesn't receive them.
        if (!handleKELCredentials(commandId, record, parameters)) {
            result = 1;
            refused = true;
        }

        const bool special =
            containsText(arguments, "offlinehighsecurity") || containsText(arguments, "serversettings");
        // These two skip both the marker check and the namespace step.
        const bool early = commandId == CMD_HELP || commandId == CMD_DEPLOYFINISH;
        const bool markerExempt = commandId == CMD_VERSION || commandId == CMD_CLEARKELCREDS ||
                                  commandId == CMD_ADDCERTIFICATE || commandId == CMD_CLEARCERTIFICATE;
        // With the marker file present, a running service is taken to be doing the initialisation
        // and the user is asked to retry. Without the service, this process does the recovery
        // itself and goes on only if that returns 0.
        if (!early && !markerExempt && !special &&
            QFileInfo::exists(CHostSettings::text(HostKey::RecoveryMarkerFile))) {
            if (CGlobal::isZQOXUServiceRunning()) {
                tell(QStringLiteral("OXU initialization is in progress, please retry the command later."));
                refused = true;
            } else if (recoverInitialisation() != 0) {
                refused = true;
            }
        }
        // Register and deregister have to pass the marker check but skip the provider and
        // namespace work below.
        const bool namespaceStep = !early && !markerExempt && !special && commandId != CMD_REGISTER &&
                                   commandId != CMD_DEREGISTER;
        if (!refused && namespaceStep) {
            // The order matters: the provider is restored and migrated before the namespaces are
            // synchronised, and checkUpdateMode comes before getUpdateMode. The results of the
            // first two calls are not tested because both return 1 also when there was simply
            // nothing to do.
            restoreProvider(false, m_risInterface, m_risAdapter, m_offlineEnvironment);
            migrateProvider(false);
            m_risInterface.syncFromRIS(true, true, true, true);
            logOSDetailsAndKelDetails();
            m_risInterface.checkUpdateMode();
            const int mode = m_risInterface.getUpdateMode();
            OXU_LOG(LOG_INFO, QStringLiteral("Mode of update is detected as %1.").arg(mode));
            // Besides synchronising, the switch decides kestrelFlag, which the factory receives
            // below. It becomes true for the queued modes and for "nothing to do", and stays false
            // for "not in use" and for values not listed.
            switch (mode) {
            case UPDATE_MODE_QUEUED_PENDING:
            case UPDATE_MODE_QUEUED_REBOOT_REQUIRED:
            case UPDATE_MODE_QUEUED_IN_PROGRESS:
                m_risInterface.syncOStoZQTools(true);
                // Of the three modes sharing this branch, only the pending one clears the setting,
                // and only when the OS Administrator made the request.
                if (mode == UPDATE_MODE_QUEUED_PENDING &&
                    m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"))
                            .compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0)
                    m_risInterface.clearNonKestrelMode();
                kestrelFlag = true;
                break;
            case UPDATE_MODE_QUEUED_COMPLETED:
                m_risInterface.syncOStoZQTools(true);
                kestrelFlag = true;
                break;
            case UPDATE_MODE_NOT_IN_USE:
                if (isStageOrDeploy(commandId)) {
                    OXU_LOG(LOG_INFO,
                            QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
                    CGlobal::printOnConsole(QStringLiteral("Firmware update request is not supported"), true);
                    refused = true;
                } else {
                    m_risInterface.syncOStoZQTools(false);
                }
                break;
            case UPDATE_MODE_NOTHING_TO_DO:
                // Only stage and deploy commands are turned away; others still synchronise and
                // run, with kestrelFlag set.
                if (isStageOrDeploy(commandId)) {
                    tell(QStringLiteral("No action needed, firmware deployment request and Kel task queue both are empty."));
                    refused = true;
                } else {
                    m_risInterface.syncOStoZQTools(true);
                }
                kestrelFlag = true;
                break;
            default:
                break;
            }
            if (m_offlineEnvironment)
                m_risInterface.syncTaskSettingsFromYK();
            // What a cut-off run left in progress is closed before this command acts on it.
            staleRuns.recover(m_risAdapter, m_risInterface, false, m_offlineEnvironment);
            // The block is entered unrefused, so a refusal seen here comes from the switch and
            // gets its own code instead of 1.
            if (refused)
                result = RC_REQUEST_REFUSED;
            fallback = RC_REQUEST_REFUSED;
        }
    }

    // A word whose executor is not part of this build is refused like an unknown one.
    if (!refused && !CCommandExecutorFactory::hasExecutor(commandId) && commandId != CMD_KELQUEUEDUPDATE) {
        tell(kInvalidCommand);
        result = 1;
        refused = true;
    }
    if (!refused) {
        CCommandExecutorFactory factory(m_risAdapter, m_risInterface, false, m_offlineEnvironment, false, kestrelFlag);
        QSharedPointer<CCommandExecutor> executor;
        if (factory.create(commandId, parameters, executor, installer)) {
            OXU_LOG(LOG_INFO, QStringLiteral("Object creation successfull, executing the command %1").arg(commandId));
            result = executor->execute();
            // Takes back the flag set before the run. It stays set after a deploy or after a
            // configure with another result.
            if (result == 0 && commandId == CMD_CONFIGURE)
                CGlobal::g_writeToBlob = false;
        } else {
            OXU_LOG(LOG_INFO, QStringLiteral("Object creation failed for command command %1").arg(commandId));
            result = fallback;
        }
    }

    // Refused commands pass here too, so their log lines are posted as well.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
    // After a parse failure commandId is still 0, so the session is deleted in that case too.
    if (commandId != CMD_HELP && commandId != CMD_VERSION && commandId != CMD_CLEARKELCREDS)
        callDeleteSession();
    return result;
}
