// CCommand: the record it builds, the dispatch to the validator of a command id
// and the helpers the validators share. The validators themselves are in
// command_validators.cpp. Called by CCommandLineParser.
#include "src/executor/command.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

// The interface is kept as a plain pointer, so it must outlive the command.
CCommand::CCommand(int id, QString word, QString parameterText, CRISInterface& risInterface)
    : mp_risInterface(&risInterface)
{
    initialize(id, word, parameterText);
}

void CCommand::initialize(int id, QString word, QString parameterText)
{
    m_commandId = id;
    m_commandName = word;
    m_parameterText = parameterText;
    // No parameter has a position yet; one appended while this still holds is recorded with index
    // -1.
    m_parameterIndex = -1;
    // New objects instead of cleared ones: a record handed out before a second initialize keeps
    // its contents.
    m_parameters = QSharedPointer<CHIntent>::create();
    m_command = QSharedPointer<CHIntent>::create();
    // The key tables are filled for the set command only; for other ids this call leaves them as
    // they are.
    if (id == CMD_SET)
        initSetCommandParamHash(m_setKeys, m_internalKeys);
}

bool CCommand::validateParameterAndValues()
{
    // Exactly one validator runs and its answer is returned unchanged. An id without a case is
    // refused, so a new command needs a line here besides its validator.
    switch (m_commandId) {
    case CMD_HELP: return validateParametersHelpCommand();
    case CMD_STATUS:
        OXU_LOG(LOG_INFO, QStringLiteral("Inside the validate parameter check for status"));
        return validateParametersStatusCommand();
    case CMD_STAGE: return validateParametersStageCommand();
    case CMD_DEPLOY: return validateParametersInstallCommand();
    case CMD_DEPLOYREBOOT: return validateParametersInstallrebootCommand();
    case CMD_SET: return validateParametersSetCommand();
    case CMD_IMPORTCONFIG: return validateParametersImportConfigCommand();
    case CMD_EXPORTCONFIG: return validateParametersExportConfigCommand();
    case CMD_REGISTER: return validateParametersRegisterCommand();
    case CMD_DEREGISTER: return validateParametersDeregisterCommand();
    case CMD_CLEARSTAGING: return validateParametersClearStagingCommand();
    case CMD_ACTIVATE: return validateParametersActivateCommand();
    case CMD_STOP: return validateParametersStopCommand();
    case CMD_START: return validateParametersStartCommand();
    case CMD_VERSION: return validateParametersVersionCommand();
    case CMD_DEPLOYFINISH: return validateParametersInstallFinishCommand();
    case CMD_VERIFY: return validateParametersVerifyCommand();
    case CMD_ISSELFUPDATE: return validateParametersIsSelfUpdateCommand();
    case CMD_CONFIGURE: return validateParametersConfigureCommand();
    case CMD_IMPORTKEYS: return validateParametersImportKeysCommand();
    case CMD_IMPORTCONFIGFROMQPK: return validateParametersImportConfigFromQPKCommand();
    case CMD_KELQUEUEDUPDATE: return validateParametersKelQueuedUpdateCommand();
    case CMD_CLEARKELCREDS: return validateParametersClearKELCredsCommand();
    case CMD_ADDCERTIFICATE: return validateParametersAddCertificateCommand();
    case CMD_CLEARCERTIFICATE: return validateParametersClearCertificateCommand();
    default: return false;  // 0, 18, 21, 24 and ids outside the table
    }
}

void CCommand::addParamToCommand()
{
    // Call this once the validator has appended its parameters, as the record is complete only
    // then.
    m_command->addModifyMember(QStringLiteral("command_name"), m_commandName);
    m_command->addModifyMember(QStringLiteral("command_index"), m_commandId);
    // A copy: parameters added after this moment do not reach the record.
    m_command->addModifyMember(QStringLiteral("parameters"), m_parameters, false);
    m_command->setName(QStringLiteral("command"));
}

void CCommand::createAndAppendParameters(QString name, QString value)
{
    const QString list = QStringLiteral("parameter");
    // The first parameter creates the empty list; the second finds a count of 1 and is only
    // appended, so earlier entries survive.
    if (m_parameters->lcount(list) <= 0)
        m_parameters->addModifyMember(list, QList<QSharedPointer<CHIntent> >(), false);
    CHIntent parameter;
    parameter.addModifyMember(QStringLiteral("parameter_name"), name);
    parameter.addModifyMember(QStringLiteral("parameter_value"), value);
    // Takes the index as it stands at the call, so m_parameterIndex has to be moved to the
    // parameter before it is appended.
    parameter.addModifyMember(QStringLiteral("parameter_index"), m_parameterIndex);
    m_parameters->append(list, &parameter, false);
}

bool CCommand::checkFileExists(QString path)
{
    // True for a folder as well as for a file, and false for a symbolic link whose target is gone.
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool CCommand::checkDirExists(QString path)
{
    // Tests the folder that would hold the path, not the path itself: "/tmp/out/a.xml" asks for
    // "/tmp/out", and a bare "a.xml" for the current folder. This suits output files that do not
    // exist yet.
    return QDir(QFileInfo(path).absolutePath()).exists();
}

QString CCommand::maskCommandText(const QString& text)
{
    // Empty parts are kept so that the join restores runs of blanks and the text differs only in
    // the masked values.
    QStringList tokens = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (QString& token : tokens) {
        // The first "=" ends the name, so in "KELPASSWORD=a=b" all of "a=b" is replaced.
        const int eq = token.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Also "-kelpassword=..." typed in place of a command word.
        QString name = token.left(eq);
        // Strips any number of leading dashes and slashes, so "--KelPassword" and "/KELPASSWORD"
        // match too. Only the copy is stripped; the token keeps its prefix in the result.
        while (name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (name.compare(QLatin1String("KELPASSWORD"), Qt::CaseInsensitive) == 0)
            token = token.left(eq + 1) + REPLACINGSTRING;
    }
    return tokens.join(QLatin1Char(' '));
}
