// The settable keys, their codes and the rule each value must meet.
#include "intent/rules/setparameters.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/retcode.h"

#include <QByteArray>
#include <QStringList>
#include <cstdio>

namespace {

// Maps setting names to numeric codes and checks a value against the rule its code selects.
// initSetCommandParamHash copies the two key tables into hashes the caller owns, and the switch in
// validateValuesSetCommandParam picks the rule for a code. Simple rules go to the small helpers,
// which match words in any case or test a number against limits. Refusals that are reported go
// through printAndLogMessage. The value is passed by reference because some rules replace an
// accepted spelling with a fixed one, so callers should go on with the value as it stands after
// the check. Nothing is remembered between calls.
struct KeyCode {
    const char* key;
    int code;
};

// Keys are in upper case and a QHash lookup is case-sensitive, so a name must be put in upper case
// before it is looked up.
const KeyCode kSetKeys[] = {
    {"POLLINGINTERVALINMINUTES", SETPARAM_POLLINGINTERVALINMINUTES},
    {"MODE", SETPARAM_MODE},
    {"STAGINGDIRECTORY", SETPARAM_STAGINGDIRECTORY},
    {"FORCE", SETPARAM_FORCE},
    {"IGNOREWARNINGS", SETPARAM_IGNOREWARNINGS},
    {"OPTIONALCOMPONENTS", SETPARAM_OPTIONALCOMPONENTS},
    {"ACTION", SETPARAM_ACTION},
    {"REBOOTMESSAGE", SETPARAM_REBOOTMESSAGE},
    {"REBOOTDELAY", SETPARAM_REBOOTDELAY},
    {"BASELINEURI", SETPARAM_BASELINEURI},
    {"SAVELOGS", SETPARAM_SAVELOGS},
    {"STAGERETRYCOUNT", SETPARAM_STAGERETRYCOUNT},
    {"TPMBYPASSFLAG", SETPARAM_TPMBYPASSFLAG},
    {"INSTALLSTAGEOCCURREDMODE", SETPARAM_INSTALLSTAGEOCCURREDMODE},
    {"REBOOTALLOWED", SETPARAM_REBOOTALLOWED},
    {"ENABLEKELQUEUEDUPDATES", SETPARAM_ENABLEKELQUEUEDUPDATES},
    {"KELUSERNAME", SETPARAM_KELUSERNAME},
    {"KELPASSWORD", SETPARAM_KELPASSWORD},
    {"KELCERTIFICATE", SETPARAM_KELCERTIFICATE},
};

// Kept apart from the set keys so that a caller can tell the two kinds by the hash a name is found
// in. validateValuesSetCommandParam has no rule for these codes and accepts whatever value they
// carry.
const KeyCode kInternalKeys[] = {
    {"OPERATIONREQUESTOR", SETPARAM_OPERATIONREQUESTOR},
    {"ISSELFUPDATE", SETPARAM_ISSELFUPDATE},
    {"SELFUPDATESTATUS", SETPARAM_SELFUPDATESTATUS},
    {"OXUCOMPNAME", SETPARAM_OXUCOMPNAME},
    {"ZQPUXPID", SETPARAM_ZQPUXPID},
    {"REQUESTSTATUS", SETPARAM_REQUESTSTATUS},
    {"BASELINEVERSION", SETPARAM_BASELINEVERSION},
    {"VERIFY", SETPARAM_VERIFY},
    {"DIRECTDEPLOY", SETPARAM_DIRECTDEPLOY},
};

// The refusal message for FORCE names these words by index, so a word added or removed here needs
// a change there too. The optional component words below are tied to their message in the same
// way.
const char* const kForceWords[] = {"DOWNGRADE", "REWRITE", "FIRMWARE", "SOFTWARE", "ALL", "None"};
const char* const kOptionalComponentWords[] = {"SNMP", "JVR", "WBEM", "None"};

// inRange fills in both limits; for the polling interval the text ends in (2-1440).
const QString kRangeMessage = QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QString kTrueFalseMessage = QStringLiteral("Invalid options: Supported values are true or false");

bool equalsAnyCase(const QString& value, const char* word)
{
    return value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Compares whole words without trimming, so "ALL" and "all" match but " ALL" with a leading blank
// does not.
template <size_t N>
bool isOneOf(const QString& value, const char* const (&words)[N])
{
    for (const char* w : words)
        if (equalsAnyCase(value, w))
            return true;
    return false;
}

// The value as a decimal integer; 0 when it is not one.
long long decimal(const QString& value)
{
    bool ok = false;
    const long long n = value.toLongLong(&ok, 10);
    return ok ? n : 0;
}

bool inRange(const QString& value, long long low, long long high, bool quiet)
{
    // Both limits belong to the range: with 60 and 3600, the values 60 and 3600 pass while 59 and
    // 3601 are refused. With limits 2 and 1440, text such as "abc" counts as 0 and gets the
    // ordinary range message.
    const long long n = decimal(value);
    if (n >= low && n <= high)
        return true;
    CSetParameterRules::printAndLogMessage(kRangeMessage.arg(low).arg(high), quiet);
    return false;
}

bool trueOrFalse(const QString& value, bool quiet)
{
    // The value keeps the case it was given in, so whoever reads it later must compare it in any
    // case.
    if (equalsAnyCase(value, "TRUE") || equalsAnyCase(value, "FALSE"))
        return true;
    CSetParameterRules::printAndLogMessage(kTrueFalseMessage, quiet);
    return false;
}

// Empty, "None" or one of the mode message names of the stage and deploy results.
bool isInstallStageMode(const QString& value)
{
    if (value.isEmpty() || equalsAnyCase(value, "None"))
        return true;
    const RetCode modes[] = {RC_STAGED_IN_ON_DEMAND_MODE,
                             RC_STAGED_IN_AUTO_MODE,
                             RC_DEPLOYED_IN_ON_DEMAND_MODE,
                             RC_DEPLOYED_IN_AUTO_MODE,
                             RC_STAGED_IN_ON_DEMAND_KEL_QUEUED_MODE,
                             RC_STAGED_IN_AUTO_KEL_QUEUED_MODE,
                             RC_DEPLOYED_IN_ON_DEMAND_KEL_QUEUED_MODE,
                             RC_DEPLOYED_IN_AUTO_KEL_QUEUED_MODE};
    // The accepted names come from the same conversion that names the result codes, so the two
    // cannot drift apart if a name changes.
    for (RetCode code : modes)
        if (value.compare(convertRetCodeToMessageID(code), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

void CSetParameterRules::initSetCommandParamHash(QHash<QString, int>& setKeys, QHash<QString, int>& internalKeys)
{
    setKeys.clear();
    for (const KeyCode& k : kSetKeys)
        setKeys.insert(QString::fromLatin1(k.key), k.code);
    // insert replaces the entry of an equal key, so a repeated call adds no duplicates, and other
    // entries already in internalKeys stay.
    for (const KeyCode& k : kInternalKeys)
        internalKeys.insert(QString::fromLatin1(k.key), k.code);
}

// Checks a comma-separated list piece by piece and refuses it as a whole at the first word outside
// the table. "firmware,all" is accepted and becomes "ALL"; "firmware,software" is accepted and
// stays as typed.
bool CSetParameterRules::validateForceValues(QString& value)
{
    bool all = false;
    // Empty pieces are kept so that they fail the word test: "ALL,,REWRITE" is refused, and so is
    // an empty value, which splits into one empty piece.
    const QStringList pieces = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, kForceWords))
            return false;
        if (equalsAnyCase(piece, "ALL"))
            all = true;
    }
    // Done only after the loop, so a bad word behind ALL still refuses the list and leaves the
    // value untouched.
    if (all)
        value = QStringLiteral("ALL");
    return true;
}

// Same piecewise check as for the force words, empty pieces included, but an accepted list is
// never rewritten.
bool CSetParameterRules::validateOptionalComponents(QString& value)
{
    const QStringList pieces = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& piece : pieces)
        if (!isOneOf(piece, kOptionalComponentWords))
            return false;
    return true;
}

// inRange and trueOrFalse report their own refusals, while the word, length and address rules
// print theirs in the case itself. A new case should do one or the other, or the user sees two
// messages or none.
bool CSetParameterRules::validateValuesSetCommandParam(int code, QString& value, bool quiet)
{
    switch (code) {
    case SETPARAM_POLLINGINTERVALINMINUTES: return inRange(value, 2, 1440, quiet);
    case SETPARAM_MODE:
        if (equalsAnyCase(value, "ONDEMAND") || equalsAnyCase(value, "AUTOSTAGE") ||
            equalsAnyCase(value, "AUTODEPLOY") || equalsAnyCase(value, "AUTODEPLOYREBOOT"))
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot"),
                           quiet);
        return false;
    case SETPARAM_STAGINGDIRECTORY:
        // Only emptiness is tested here; the path is not looked up on disk.
        if (!value.isEmpty())
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Staging directory path cannot be empty"), quiet);
        return false;
    case SETPARAM_FORCE:
        if (validateForceValues(value))
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                               .arg(QLatin1String(kForceWords[0]), QLatin1String(kForceWords[1]),
                                    QLatin1String(kForceWords[2]), QLatin1String(kForceWords[3]),
                                    QLatin1String(kForceWords[4]), QLatin1String(kForceWords[5])),
                           quiet);
        return false;
    case SETPARAM_IGNOREWARNINGS:
    case SETPARAM_SAVELOGS:
    case SETPARAM_TPMBYPASSFLAG:
    case SETPARAM_ENABLEKELQUEUEDUPDATES: return trueOrFalse(value, quiet);
    case SETPARAM_OPTIONALCOMPONENTS:
        if (validateOptionalComponents(value))
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                               .arg(QLatin1String(kOptionalComponentWords[0]),
                                    QLatin1String(kOptionalComponentWords[1]),
                                    QLatin1String(kOptionalComponentWords[2]),
                                    QLatin1String(kOptionalComponentWords[3])),
                           quiet);
        return false;
    case SETPARAM_ACTION:
        // Two vocabularies pass, yes/no and the three words of the message, and the value is not
        // converted, so a reader has to handle both.
        if (equalsAnyCase(value, "yes") || equalsAnyCase(value, "no") || equalsAnyCase(value, "IFNEEDED") ||
            equalsAnyCase(value, "ALWAYS") || equalsAnyCase(value, "NEVER"))
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or IfNeeded"),
                           quiet);
        return false;
    case SETPARAM_REBOOTMESSAGE:
        // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji,
        // uses two of the 256. An empty message passes.
        if (value.size() <= 256)
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters").arg(256),
                           quiet);
        return false;
    case SETPARAM_REBOOTDELAY: return inRange(value, 60, 3600, quiet);
    case SETPARAM_BASELINEURI:
        // Only the two ends of the text are checked, in any case. Anything after .iso, such as a
        // query string, makes it fail.
        if (equalsAnyCase(value, "None") ||
            ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
              value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
             value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive)))
            return true;
        printAndLogMessage(QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso"),
                           quiet);
        return false;
    case SETPARAM_STAGERETRYCOUNT: return inRange(value, 0, 10, quiet);
    case SETPARAM_INSTALLSTAGEOCCURREDMODE: return isInstallStageMode(value);  // refused silently
    case SETPARAM_REBOOTALLOWED:
        // Yes and No are turned into True and False, so an accepted value is always some spelling
        // of true or false: "yes" becomes "True", while "false" passes through trueOrFalse as
        // typed.
        if (equalsAnyCase(value, "YES")) {
            value = QStringLiteral("True");
            return true;
        }
        if (equalsAnyCase(value, "NO")) {
            value = QStringLiteral("False");
            return true;
        }
        return trueOrFalse(value, quiet);
    // A code added to the enum without a case above lands here, and its values go unchecked.
    default: return true;  // internal codes, the credentials and unknown codes
    }
}

// Neither the value nor quiet is used: the answer depends on the code and accept alone, and a
// refusal prints and logs nothing.
bool CSetParameterRules::validateValuesSpecialSetCommandParam(int code, QString& /*value*/, bool accept, bool /*quiet*/)
{
    switch (code) {
    case SETPARAM_OPERATIONREQUESTOR:
    case SETPARAM_ISSELFUPDATE:
    case SETPARAM_SELFUPDATESTATUS:
    case SETPARAM_OXUCOMPNAME:
    case SETPARAM_ZQPUXPID:
    case SETPARAM_REQUESTSTATUS:
    case SETPARAM_BASELINEVERSION:
    case SETPARAM_VERIFY: return accept;
    // DIRECTDEPLOY ends here although its key is in kInternalKeys, so it gets false even when
    // accept is true.
    default: return false;
    }
}

void CSetParameterRules::printAndLogMessage(QString message, bool quiet)
{
    if (!quiet) {
        CGlobal::printOnConsole(message);
        std::fflush(stdout);  // seen before the output of anything started next
    }
    OXU_LOG(LOG_INFO, message);
}
