// CSetParameterRules: the set-parameter codes and the rules for the values of
// settings. The record classes validate namespace members with them, and the
// command framework's CCommand takes them over, so they live below both.
#pragma once

#include <QHash>
#include <QString>

// Set-parameter codes: one per settable key. The internal codes (14-20, 22,
// 27) never come from the set command line; only a configuration file carries
// them.
enum SetCommandParam {
    SETPARAM_POLLINGINTERVALINMINUTES = 1,
    SETPARAM_MODE = 2,
    SETPARAM_STAGINGDIRECTORY = 3,
    SETPARAM_FORCE = 4,
    SETPARAM_IGNOREWARNINGS = 5,
    SETPARAM_OPTIONALCOMPONENTS = 6,
    SETPARAM_ACTION = 7,
    SETPARAM_REBOOTMESSAGE = 8,
    SETPARAM_REBOOTDELAY = 9,
    SETPARAM_BASELINEURI = 10,
    SETPARAM_SAVELOGS = 11,
    SETPARAM_STAGERETRYCOUNT = 12,
    SETPARAM_TPMBYPASSFLAG = 13,
    SETPARAM_OPERATIONREQUESTOR = 14,
    SETPARAM_ISSELFUPDATE = 15,
    SETPARAM_SELFUPDATESTATUS = 16,
    SETPARAM_OXUCOMPNAME = 17,
    SETPARAM_ZQPUXPID = 18,
    SETPARAM_REQUESTSTATUS = 19,
    SETPARAM_BASELINEVERSION = 20,
    SETPARAM_INSTALLSTAGEOCCURREDMODE = 21,
    SETPARAM_VERIFY = 22,
    SETPARAM_REBOOTALLOWED = 23,
    SETPARAM_ENABLEKELQUEUEDUPDATES = 24,
    SETPARAM_KELUSERNAME = 25,
    SETPARAM_KELPASSWORD = 26,
    SETPARAM_DIRECTDEPLOY = 27,
    SETPARAM_KELCERTIFICATE = 28
};

class CSetParameterRules {
public:
    // ---- set-parameter codes and value rules ----

    // Empties setKeys and enters the 19 set keys; enters the 9 internal keys
    // into internalKeys without emptying it.
    static void initSetCommandParamHash(QHash<QString, int>& setKeys, QHash<QString, int>& internalKeys);
    // True when value satisfies the rule of code; FORCE and REBOOTALLOWED may
    // be rewritten in place. A refusal is reported through printAndLogMessage.
    static bool validateValuesSetCommandParam(int code, QString& value, bool quiet);
    // accept for the internal codes but 27, false for every other code.
    static bool validateValuesSpecialSetCommandParam(int code, QString& value, bool accept, bool quiet);
    static bool validateForceValues(QString& value);
    static bool validateOptionalComponents(QString& value);
    // The console (unless quiet) and always the log, as an information line.
    static void printAndLogMessage(QString message, bool quiet);

    // ---- end of set-parameter codes ----
};
