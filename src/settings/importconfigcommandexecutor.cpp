// CImportConfigCommandExecutor: read, check, hand on, then the inventory.
#include "src/settings/importconfigcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "intent/rules/setparameters.h"
#include "src/executor/command.h"
#include "src/namespaces/risinterface.h"
#include "src/reports/systeminventoryfile.h"
#include "src/settings/exportconfigcommandexecutor.h"

#include <QFileInfo>

// Reads a configuration file and hands its settings to the set executor given at construction.
// execute() asks isCommandAllowed() first, takes the path from the first parameter and lets the
// reader of CExportConfigCommandExecutor parse the file. That reader is given the name and value
// checks defined here, which rest on the two key maps the constructor fills. Refused entries and
// masked baseline URIs are taken out before the rest is handed on. An inventory restore can
// follow, whether or not the import succeeded.
CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                           QList<QSharedPointer<CHIntent> > parameters,
                                                           QSharedPointer<CCommandExecutor> setExecutor,
                                                           bool importEverything, bool offlineEnvironment)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_parameters(std::move(parameters)),
      m_setExecutor(std::move(setExecutor)),
      m_importEverything(importEverything),
      m_offlineEnvironment(offlineEnvironment)
{
    CCommand::initSetCommandParamHash(m_setKeys, m_internalKeys);
}

bool CImportConfigCommandExecutor::isCommandAllowed()
{
    // The text as read goes into the message; the decision takes its value.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    using S = RequestState;
    // These states allow the import whatever the mode. The two tests below only widen the set, so
    // their order does not change the answer.
    if (isAnyOf(state, {S::Idle, S::Pending, S::StageFailed, S::InstallFailed, S::Activated, S::ActivateFailed,
                        S::InstalledPendingReboot}))
        return true;
    if (selfUpdate && isAnyOf(state, {S::Staged, S::Scheduled, S::Installing}))
        return true;
    // Offline mode lifts the state check altogether, unless the executor was built for an offline
    // environment. For example, Staged without a self-update passes when OperationMode reads
    // "OFFLINE", as case is ignored, and m_offlineEnvironment is false.
    if (!m_offlineEnvironment &&
        risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"))
                .compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0)
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(stateText),
                     true, true, MSG_INFO, 0);
    return false;
}

// Builds a new list and leaves the caller's untouched; the kept entries stay in file order and are
// shared, not cloned.
QList<QSharedPointer<CHIntent> > CImportConfigCommandExecutor::withoutMaskedBaseline(
    const QList<QSharedPointer<CHIntent> >& entries, const QString& file)
{
    QList<QSharedPointer<CHIntent> > applied;
    for (const auto& e : entries) {
        bool ok = false;
        // Both conditions must hold: a masked text under another key passes through, and so does a
        // baseline URI without the mask.
        if (e->gi(QStringLiteral("parameter_index"), ok) == SETPARAM_BASELINEURI &&
            e->gs(QStringLiteral("parameter_value"), ok).contains(REPLACINGSTRING)) {
            OXU_LOG(LOG_WARN, QStringLiteral("Masked baseline URI in %1 skipped; the stored URI is kept").arg(file));
            continue;
        }
        applied.append(e);
    }
    return applied;
}

// The set keys are searched first, so a name present in both maps gets its set code. On a miss,
// code keeps the value the caller gave it. The match is case-sensitive and relies on the reader
// upper-casing the key word.
bool CImportConfigCommandExecutor::lookUpConfigKey(const QHash<QString, int>& setKeys,
                                                   const QHash<QString, int>& internalKeys, const QString& name,
                                                   int& code)
{
    for (const QHash<QString, int>* keys : {&setKeys, &internalKeys}) {
        const auto it = keys->constFind(name);
        if (it != keys->constEnd()) {
            code = it.value();
            return true;
        }
    }
    return false;
}

bool CImportConfigCommandExecutor::isConfigParameterNameValid(QString name, int& code)
{
    return lookUpConfigKey(m_setKeys, m_internalKeys, name, code);
}

bool CImportConfigCommandExecutor::isConfigParameterValueValid(int code, QString value)
{
    // -1 stands for no known key, so the value is refused before the validator sees it.
    if (code == -1)
        return false;
    return CCommand::validateValuesSetCommandParam(code, value, silent);
}

bool CImportConfigCommandExecutor::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& entries)
{
    return CExportConfigCommandExecutor::readConfigFileContents(
        path, entries, [this](const QString& name, int& code) { return isConfigParameterNameValid(name, code); },
        [this](int code, const QString& value) { return isConfigParameterValueValid(code, value); });
}

int CImportConfigCommandExecutor::importSystemInventoryNS(CHIntent& inventory)
{
    return CSystemInventoryFile::importSystemInventoryNS(risInterface, inventory);
}

int CImportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    printUserMessage(QStringLiteral("Importing configuration settings"), true, true, MSG_INFO, 0);
    QString path;
    // Only the first parameter is looked at, and it must be named FILENAME. Otherwise the path
    // stays empty and the import ends in the missing file branch below.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        if (m_parameters.first()->gs(QStringLiteral("parameter_name"), ok) == QLatin1String("FILENAME"))
            path = m_parameters.first()->gs(QStringLiteral("parameter_value"), ok);
    }
    // Stays 1 through the three failure branches below; only a run of the set executor replaces
    // it.
    int result = 1;
    QList<QSharedPointer<CHIntent> > entries;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        printUserMessage(QStringLiteral("Config file %1 does not exist in QPK").arg(path), true, true, MSG_ERROR, 0);
    } else if (!readConfigFileContents(path, entries)) {
        printUserMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true, MSG_ERROR, 0);
    } else if (!m_setExecutor) {
        printUserMessage(QStringLiteral("Failed to import configuration settings"), true, true, MSG_ERROR, 0);
    } else {
        // Must come before the hand-over: a refused entry carries a message in place of a setting,
        // and this call takes it out of the list.
        const QStringList refused = CExportConfigCommandExecutor::takeRefusedEntries(entries);
        for (const QString& why : refused)
            printUserMessage(why, true, true, MSG_ERROR, 0);
        m_setExecutor->setParameterList(withoutMaskedBaseline(entries, path));
        result = m_setExecutor->execute();
        // The good entries have been handed on by now, but a refused line must still show in the
        // exit code. With ten entries and one refused, nine go to the set executor; if it returns
        // 0, the result becomes RC_COMMAND_NOT_ALLOWED and the failure message is printed. An
        // error of the set executor itself is kept.
        if (result == 0 && !refused.isEmpty())
            result = RC_COMMAND_NOT_ALLOWED;
        if (result != 0)
            printUserMessage(QStringLiteral("Failed to import configuration settings"), true, true, MSG_ERROR, 0);
        else
            printUserMessage(QStringLiteral("Configuration settings imported successfully and will take effect during "
                                            "stage/deploy operation"),
                             true, true, MSG_INFO, 0);
    }
    // Reached after a failed import too, but not when the command was refused at the top. The
    // returned code remains that of the settings import.
    if (m_importEverything || risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate")))
        CSystemInventoryFile::restoreSystemInventoryNS(risInterface);
    return result;
}
