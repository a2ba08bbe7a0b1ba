// CImportConfigFromQPKCommandExecutor: insert, find, read, hand on, eject.
#include "src/settings/importconfigfromqpkcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "intent/rules/setparameters.h"
#include "src/engine/isomounter.h"
#include "src/executor/command.h"
#include "src/namespaces/risinterface.h"
#include "src/settings/exportconfigcommandexecutor.h"
#include "src/settings/importconfigcommandexecutor.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Imports the settings file carried inside a configuration package on the baseline image, during a
// self-update that is installing. execute() mounts the image named by UriBaseline,
// findConfigFile() works out the path below the mount points, importFrom() reads the file and runs
// the set executor, and the image is dismounted last. Parsing, key lookup and the masked baseline
// filter are shared with the export and import executors, while the key maps are this object's
// own.
const char kConfigPackagePattern[] = "zqoxu-1.0.1-*.linux.x86_64_conf";
const char kConfigFileName[] = "oxu_cfg.dat";

}  // namespace

CImportConfigFromQPKCommandExecutor::CImportConfigFromQPKCommandExecutor(
    bool autoMode, bool silent, CRISAdapter& risAdapter, CRISInterface& risInterface,
    QList<QSharedPointer<CHIntent> > parameters, QSharedPointer<CCommandExecutor> setExecutor)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_risInterface(risInterface),
      m_risAdapter(risAdapter),
      m_parameters(std::move(parameters)),
      m_setExecutor(std::move(setExecutor))
{
    // The name check looks only in these two maps, so they must be filled before any file is read.
    CCommand::initSetCommandParamHash(m_setKeys, m_internalKeys);
}

CImportConfigFromQPKCommandExecutor::~CImportConfigFromQPKCommandExecutor() = default;

bool CImportConfigFromQPKCommandExecutor::isCommandAllowed()
{
    // The text as read goes into the message; the decision takes its value.
    const QString stateText = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // Both conditions are needed: an Installing state without a self-update is refused, and so is
    // a self-update in any other state.
    if (selfUpdate && parseRequestState(stateText) == RequestState::Installing)
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(stateText),
                     true, true, MSG_INFO, 0);
    return false;
}

bool CImportConfigFromQPKCommandExecutor::isConfigParameterNameValid(QString name, int& code)
{
    return CImportConfigCommandExecutor::lookUpConfigKey(m_setKeys, m_internalKeys, name, code);
}

bool CImportConfigFromQPKCommandExecutor::isConfigParameterValueValid(int code, QString value)
{
    // A key without a code is refused here, before its value reaches the validator.
    if (code == -1)
        return false;
    // Not quiet: a refused value is shown although the command is silent.
    return CCommand::validateValuesSetCommandParam(code, value, false);
}

bool CImportConfigFromQPKCommandExecutor::readConfigFileContents(QString path,
                                                                 QList<QSharedPointer<CHIntent> >& entries)
{
    return CExportConfigCommandExecutor::readConfigFileContents(
        path, entries, [this](const QString& name, int& code) { return isConfigParameterNameValid(name, code); },
        [this](int code, const QString& value) { return isConfigParameterValueValid(code, value); });
}

// Returns the path the file should have, or an empty string when no baseline folder or no matching
// package is found. Whether the file itself exists is left to importFrom().
QString CImportConfigFromQPKCommandExecutor::findConfigFile(const QStringList& mountPaths)
{
    // Empty means not found yet; both the outer loop and the test after it rely on this.
    QString packages;
    for (const QString& mount : mountPaths) {
        for (const QString& folder : CHostSettings::list(HostKey::BaselineFolders)) {
            const QString candidate = mount + QLatin1Char('/') + folder;
            if (QFileInfo(candidate).isDir()) {
                packages = candidate;
                // Leaves only the folder loop; the test below ends the walk over the mounts. The
                // first mount with a listed folder therefore wins, even if it holds no matching
                // package and a later mount does.
                break;
            }
        }
        if (!packages.isEmpty())
            break;
    }
    if (packages.isEmpty())
        return QString();
    // The file system's own order: the first package listed wins.
    const QStringList found = QDir(packages).entryList(QStringList{QLatin1String(kConfigPackagePattern)},
                                                       QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (found.isEmpty())
        return QString();
    // With mount "/mnt/a", folder "repo" and package "zqoxu-1.0.1-7.linux.x86_64_conf" this gives
    // "/mnt/a/repo/zqoxu-1.0.1-7.linux.x86_64_conf/oxu_cfg.dat".
    return packages + QLatin1Char('/') + found.first() + QLatin1Char('/') + QLatin1String(kConfigFileName);
}

// Returns 0 when the file is missing or cannot be read, so the caller sees an error only from a
// missing set executor, a refused entry or the set executor's own result. The message is printed
// in each case.
int CImportConfigFromQPKCommandExecutor::importFrom(const QString& file)
{
    QList<QSharedPointer<CHIntent> > entries;
    // An empty path from findConfigFile() ends here as well, and the message then shows no file
    // name.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        printUserMessage(QStringLiteral("Config file %1 does not exist in QPK").arg(file), true, true, MSG_ERROR, 0);
        return 0;
    }
    if (!readConfigFileContents(file, entries)) {
        printUserMessage(QStringLiteral("Error while reading config file %1").arg(file), true, true, MSG_ERROR, 0);
        return 0;
    }
    if (!m_setExecutor) {
        printUserMessage(QStringLiteral("Failed to import configuration settings"), true, true, MSG_ERROR, 0);
        return 1;
    }
    // Takes the refused entries out of the list, so that only real settings reach the set
    // executor; their messages are printed first.
    const QStringList refused = CExportConfigCommandExecutor::takeRefusedEntries(entries);
    for (const QString& why : refused)
        printUserMessage(why, true, true, MSG_ERROR, 0);
    m_setExecutor->setParameterList(CImportConfigCommandExecutor::withoutMaskedBaseline(entries, file));
    int result = m_setExecutor->execute();
    // One refused entry turns a success into RC_COMMAND_NOT_ALLOWED although the other entries
    // were handed on; a nonzero result is left as it is.
    if (result == 0 && !refused.isEmpty())
        result = RC_COMMAND_NOT_ALLOWED;
    if (result == 0)
        printUserMessage(QStringLiteral("Configuration settings imported successfully and will take effect during "
                                        "stage/deploy operation"),
                         true, true, MSG_INFO, 0);
    else
        printUserMessage(QStringLiteral("Failed to import configuration settings"), true, true, MSG_ERROR, 0);
    return result;
}

int CImportConfigFromQPKCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    printUserMessage(QStringLiteral("Importing configuration settings"), true, true, MSG_INFO, 0);
    const QString uri = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    CISOMounter mounter(m_risAdapter);
    QStringList mountPaths;
    const int mounted = mounter.mountISO(uri, mountPaths, QStringLiteral("DVD"));
    // A busy virtual media gets its own log line, so it can be told from other mount failures.
    // Both branches return the mounter's code and leave before the dismount.
    if (mounted == RC_VIRTUAL_MEDIA_MAX_CONNECTIONS) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to mount QPK because Kel virtual media is busy"));
        return RC_VIRTUAL_MEDIA_MAX_CONNECTIONS;
    }
    if (mounted != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to mount QPK"));
        return mounted;
    }
    // The file lies on the mounted image, so finding and reading it must be finished before the
    // dismount below.
    const int result = importFrom(findConfigFile(mountPaths));
    OXU_LOG(LOG_INFO, QStringLiteral("Dismounting ISO\n"));
    // A failed dismount is only logged; the outcome of the import is still what the caller gets.
    if (mounter.disMount(QStringLiteral("DVD")) != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("Dismounting ISO failed\n"));
    return result;
}
