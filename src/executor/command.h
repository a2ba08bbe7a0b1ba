// CCommand: one command of the command line, checked and turned into the
// "command" record that the on-demand flow, the factory and the executors
// read. CCommandLineParser makes and owns it. It also carries the
// set-parameter rules (from the layer below), which the import commands use
// on configuration files.
//
// The command record:
//   "command_name"  (string)  the command word, upper-cased
//   "command_index" (integer) the command id
//   "parameters"    (record)  a copy of the parameters gathered, taken when the
//                             record is completed; its list "parameter" holds
//                             records of "parameter_name", "parameter_value"
//                             and "parameter_index" (the set-parameter code
//                             for the set command, -1 otherwise), and is
//                             absent when the command has no parameter.
// It is complete exactly when it has "command_name".
#pragma once

#include "intent/rules/setparameters.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CRISInterface;

// Command ids. 18, 21 and 25 are started by the program itself and have no
// command word; 24 is unused.
enum CommandId {
    CMD_HELP = 1,
    CMD_STATUS = 2,
    CMD_STAGE = 3,
    CMD_DEPLOY = 4,
    CMD_DEPLOYREBOOT = 5,
    CMD_SET = 6,
    CMD_IMPORTCONFIG = 7,
    CMD_EXPORTCONFIG = 8,
    CMD_REGISTER = 9,
    CMD_DEREGISTER = 10,
    CMD_CLEARSTAGING = 11,
    CMD_ACTIVATE = 12,
    CMD_STOP = 13,
    CMD_START = 14,
    CMD_VERSION = 15,
    CMD_DEPLOYFINISH = 16,
    CMD_VERIFY = 17,
    CMD_RECOVER = 18,
    CMD_ISSELFUPDATE = 19,
    CMD_CONFIGURE = 20,
    CMD_SCHEDULE = 21,
    CMD_IMPORTKEYS = 22,
    CMD_IMPORTCONFIGFROMQPK = 23,
    CMD_KELQUEUEDUPDATE = 25,
    CMD_CLEARKELCREDS = 26,
    CMD_ADDCERTIFICATE = 27,
    CMD_CLEARCERTIFICATE = 28
};

class CCommand : public CSetParameterRules {
public:
    // Keeps the namespace interface (handed on, never read here) and
    // initialises with the id, word and parameter text.
    CCommand(int id, QString word, QString parameterText, CRISInterface& risInterface);
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Fresh, empty records; the set-key tables only for the set command.
    void initialize(int id, QString word, QString parameterText);

    // Runs the validator of the command id; false for an id without one.
    bool validateParameterAndValues();
    // Completes the command record (again, with a fresh copy of the parameters).
    void addParamToCommand();
    // Appends a parameter record carrying the current parameter index.
    void createAndAppendParameters(QString name, QString value);

    // A file or directory exists at the path.
    static bool checkFileExists(QString path);
    // The directory that would hold the path exists (the working directory
    // for a bare file name).
    static bool checkDirExists(QString path);

    // The text with the value of every KELPASSWORD token replaced by
    // REPLACINGSTRING: every log line that carries command text goes through it.
    static QString maskCommandText(const QString& text);

    int getCommandId() const { return m_commandId; }
    QString getCommandName() const { return m_commandName; }
    QString getParameterText() const { return m_parameterText; }
    // The command record (a shared handle) and the parameters gathered so far.
    QSharedPointer<CHIntent> getCommandHIntent() const { return m_command; }
    QSharedPointer<CHIntent> getParametersHIntent() const { return m_parameters; }
    CRISInterface& getRISInterface() const { return *mp_risInterface; }

    // ---- validators, one per command id ----
    bool validateParametersHelpCommand();
    bool validateParametersStatusCommand();
    bool validateParametersStageCommand();
    bool validateParametersInstallCommand();
    bool validateParametersInstallrebootCommand();
    bool validateParametersSetCommand();
    bool validateParametersImportConfigCommand();
    bool validateParametersExportConfigCommand();
    bool validateParametersRegisterCommand();
    bool validateParametersDeregisterCommand();
    bool validateParametersClearStagingCommand();
    bool validateParametersActivateCommand();
    bool validateParametersStopCommand();
    bool validateParametersStartCommand();
    bool validateParametersVersionCommand();
    bool validateParametersInstallFinishCommand();
    bool validateParametersVerifyCommand();
    bool validateParametersIsSelfUpdateCommand();
    bool validateParametersConfigureCommand();
    bool validateParametersImportKeysCommand();
    bool validateParametersImportConfigFromQPKCommand();
    bool validateParametersKelQueuedUpdateCommand();
    bool validateParametersClearKELCredsCommand();
    bool validateParametersAddCertificateCommand();
    bool validateParametersClearCertificateCommand();

    // No parameter text: completes the record and answers true.
    bool validateParametersNoParam();
    // Every token's name must be in allowed (any case); each becomes a record
    // under its upper-cased name with its value as typed.
    bool validateParametersFromList(QStringList allowed);

private:
    // No parameters, or only names from the list.
    bool noParamOrFromList(const QStringList& allowed);
    // The whole parameter text as the path of an existing entry ("FILENAME").
    bool validateExistingPathParameter();
    // "oxureturncode" with a value, or nothing; logName names the validator.
    bool validateReturnCodeParameters(const char* logName);

    int m_commandId = 0;
    int m_parameterIndex = -1;
    CRISInterface* mp_risInterface;
    QString m_commandName;
    QString m_parameterText;
    QHash<QString, int> m_setKeys;
    QHash<QString, int> m_internalKeys;
    QSharedPointer<CHIntent> m_parameters;
    QSharedPointer<CHIntent> m_command;
};
