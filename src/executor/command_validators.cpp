// CCommand's validators: one per command id, over the parameter text. Each
// appends the parameter records it accepts and completes the command record
// only when the whole text passed. Nothing here prints, except the value rules
// of the set command.
#include "src/executor/command.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

namespace {

// Spelt in the upper case that the records carry. validateParametersFromList matches them in any
// case, so lower-case input is accepted too.
const QString kUserName = QStringLiteral("KELUSERNAME");
const QString kPassword = QStringLiteral("KELPASSWORD");
const QString kCertificate = QStringLiteral("KELCERTIFICATE");
const QString kFileName = QStringLiteral("FILENAME");

// One blank-separated piece of the parameter text: the name before the first
// "=", the value up to the second (anything after it is dropped).
struct Token {
    QString name;
    QString value;
    bool hasValue = false;  // the token holds an "="
};

// Cuts the text at each blank, then each piece at "=". "simulate KELUSERNAME=a=b" gives simulate
// without a value and KELUSERNAME with "a". An empty text still gives one token, with an empty
// name, so a loop over the result runs at least once.
QList<Token> tokensOf(const QString& parameterText)
{
    QList<Token> tokens;
    // Empty pieces are kept: two blanks in a row make a token that matches no name.
    for (const QString& piece : parameterText.split(QLatin1Char(' '), Qt::KeepEmptyParts)) {
        const QStringList parts = piece.split(QLatin1Char('='), Qt::KeepEmptyParts);
        Token t;
        t.name = parts.at(0);
        // Tells "name=" (given but empty) from a bare "name"; value is empty in both.
        t.hasValue = parts.size() > 1;
        if (t.hasValue)
            t.value = parts.at(1);
        tokens.append(t);
    }
    return tokens;
}

}  // namespace

// ---------------------------------------------------------------- shared validators

bool CCommand::validateParametersNoParam()
{
    // Nothing is trimmed, so a text made only of blanks is refused.
    if (!m_parameterText.isEmpty())
        return false;
    addParamToCommand();
    return true;
}

// Checks names only: "simulate" and "simulate=x" both pass where simulate is listed. Records of
// accepted tokens stay in the parameters even when another token fails; the command record left
// incomplete is what marks the refusal. An empty text fails here, because its one token has an
// empty name.
bool CCommand::validateParametersFromList(QStringList allowed)
{
    bool accepted = true;
    for (const Token& t : tokensOf(m_parameterText)) {
        if (allowed.contains(t.name, Qt::CaseInsensitive))
            createAndAppendParameters(t.name.toUpper(), t.value);
        else
            accepted = false;  // the remaining tokens are still looked at
    }
    if (accepted)
        addParamToCommand();
    return accepted;
}

// The order matters: an empty text is accepted by the first call and the second never runs. For
// any other text the first call answers false without changing anything.
bool CCommand::noParamOrFromList(const QStringList& allowed)
{
    return validateParametersNoParam() || validateParametersFromList(allowed);
}

// Works on the text without tokensOf, so a path holding "=" also stays whole. Nothing is appended
// unless the path exists.
bool CCommand::validateExistingPathParameter()
{
    // The whole text is one path: blanks inside it stay.
    const QString path = m_parameterText.trimmed();
    if (path.isEmpty() || !checkFileExists(path))
        return false;
    createAndAppendParameters(kFileName, path);
    addParamToCommand();
    return true;
}

// An empty text gives one token with an empty name, which reaches the else branch and is accepted
// without a parameter record. "oxureturncode=5" appends OXURETURNCODE with "5". The value is not
// checked to be a number, but a bare "oxureturncode" is refused at once.
bool CCommand::validateReturnCodeParameters(const char* logName)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Inside %1 rest of the command %2")
                          .arg(QLatin1String(logName), maskCommandText(m_parameterText)));
    bool accepted = false;
    for (const Token& t : tokensOf(m_parameterText)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Parameter name %1").arg(t.name.toUpper()));
        if (sameText(t.name, "oxureturncode")) {
            if (!t.hasValue)
                return false;
            OXU_LOG(LOG_INFO, QStringLiteral("Parameter value %1").arg(t.value));
            createAndAppendParameters(t.name.toUpper(), t.value.trimmed());
            accepted = true;
        } else {
            // True only for an empty text; the last token decides.
            accepted = validateParametersNoParam();
        }
    }
    // For an empty text the loop has already completed the record; doing it again only takes a
    // fresh copy of the parameters.
    if (accepted)
        addParamToCommand();
    return accepted;
}

// ---------------------------------------------------------------- commands without parameters

bool CCommand::validateParametersHelpCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersRegisterCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersDeregisterCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersIsSelfUpdateCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersImportConfigFromQPKCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersClearKELCredsCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersClearCertificateCommand() { return validateParametersNoParam(); }

// ---------------------------------------------------------------- commands with optional names

bool CCommand::validateParametersStatusCommand()
{
    return noParamOrFromList({QStringLiteral("serversettings"), kUserName, kPassword, kCertificate});
}

bool CCommand::validateParametersStageCommand()
{
    return noParamOrFromList({QStringLiteral("simulate"), kUserName, kPassword, kCertificate});
}

bool CCommand::validateParametersInstallCommand()
{
    return noParamOrFromList({QStringLiteral("simulate"), QStringLiteral("noautoverify"), kUserName, kPassword,
                              QStringLiteral("offlinehighsecurity"), kCertificate});
}

bool CCommand::validateParametersInstallrebootCommand()
{
    return noParamOrFromList({QStringLiteral("noautoverify"), kUserName, kPassword, kCertificate});
}

bool CCommand::validateParametersClearStagingCommand()
{
    return noParamOrFromList({kUserName, kPassword});
}

bool CCommand::validateParametersActivateCommand()
{
    return noParamOrFromList({QStringLiteral("force"), kUserName, kPassword, kCertificate});
}

bool CCommand::validateParametersStopCommand()
{
    return noParamOrFromList({kUserName, kPassword, kCertificate});
}

bool CCommand::validateParametersStartCommand()
{
    return noParamOrFromList({kUserName, kPassword, kCertificate});
}

bool CCommand::validateParametersVerifyCommand()
{
    return noParamOrFromList({QStringLiteral("force"), kUserName, kPassword, kCertificate});
}

// ---------------------------------------------------------------- paths

bool CCommand::validateParametersImportConfigCommand() { return validateExistingPathParameter(); }
bool CCommand::validateParametersAddCertificateCommand() { return validateExistingPathParameter(); }

// Unlike the import, this accepts an empty text, recorded as a FILENAME with an empty value, and a
// path that does not exist yet. Only the folder must exist or be creatable.
bool CCommand::validateParametersExportConfigCommand()
{
    const QString path = m_parameterText.trimmed();
    if (path.isEmpty()) {
        createAndAppendParameters(kFileName, QString());
        addParamToCommand();
        return true;
    }
    bool accepted = checkDirExists(path);
    if (!accepted) {
        // The folder is made now, so the export itself only writes the file.
        const QString folder = QFileInfo(path).absolutePath();
        // The whole parameter text counts as the path, so a password token typed after it can end
        // up in the folder name; hence the masking.
        OXU_LOG(LOG_INFO, QStringLiteral("Absolute path of the file is %1").arg(maskCommandText(folder)));
        // mkpath also makes missing parents: for "out/a/b.json" with nothing there yet it creates
        // out and out/a under the working directory.
        accepted = QDir().mkpath(folder);
        OXU_LOG(LOG_INFO, accepted ? QStringLiteral("Successfully created the location provided")
                                   : QStringLiteral("Could not create the provided location"));
    }
    createAndAppendParameters(kFileName, path);
    if (accepted)
        addParamToCommand();
    return accepted;
}

// Each token must be dir=path with an existing entry, and each adds its own IMPORTKEYS record. The
// text is cut at blanks, so "dir=/a b" becomes "dir=/a" and "b", and "b" is refused.
bool CCommand::validateParametersImportKeysCommand()
{
    // An empty text is one empty token, so it is refused.
    for (const Token& t : tokensOf(m_parameterText)) {
        if (!sameText(t.name, "dir") || !t.hasValue || !checkFileExists(t.value))
            return false;
        createAndAppendParameters(QStringLiteral("IMPORTKEYS"), t.value);
    }
    addParamToCommand();
    return true;
}

// ---------------------------------------------------------------- the rest

bool CCommand::validateParametersVersionCommand()
{
    if (m_parameterText.isEmpty())
        return validateParametersNoParam();
    if (!sameText(m_parameterText, "short"))
        return false;
    createAndAppendParameters(m_parameterText, QString());  // the name as typed
    addParamToCommand();
    return true;
}

// The first token that fails ends the check. An empty text is refused too, since its one empty
// name matches no branch.
bool CCommand::validateParametersConfigureCommand()
{
    for (const Token& t : tokensOf(m_parameterText)) {
        if (sameText(t.name, "options")) {
            if (!t.hasValue)
                return false;
            // A substring test: "options=bios" passes, and so does a longer value containing
            // either word. The record keeps the letter case as typed.
            if (!t.value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive) &&
                !t.value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
                return false;
            createAndAppendParameters(t.name.toUpper(), t.value.trimmed());
        } else if (sameText(t.name, "serversettings") || sameText(t.name, "stage")) {
            createAndAppendParameters(t.name.toUpper(), QString());  // a value is ignored
        } else {
            return false;
        }
    }
    addParamToCommand();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand()
{
    return validateReturnCodeParameters("validateParametersInstallFinishCommand");
}

bool CCommand::validateParametersKelQueuedUpdateCommand()
{
    return validateReturnCodeParameters("validateParametersKelQueuedUpdateCommand");
}

// Failures are handled in two ways. An unknown key marks the command as refused but the loop goes
// on, so later values are still checked; a missing or invalid value ends the check at once.
bool CCommand::validateParametersSetCommand()
{
    bool accepted = true;
    for (const Token& t : tokensOf(m_parameterText)) {
        const QString key = t.name.toUpper();
        // The set keys only: internal keys come from configuration files alone.
        if (!m_setKeys.contains(key)) {
            accepted = false;
            continue;
        }
        if (!t.hasValue)
            return false;
        // Must be set before createAndAppendParameters, which stores the current index in the
        // record as "parameter_index". It also selects the value rule applied below.
        m_parameterIndex = m_setKeys.value(key);
        QString value = t.value;
        if (!validateValuesSetCommandParam(m_parameterIndex, value, false))
            return false;
        createAndAppendParameters(key, value.trimmed());
    }
    if (accepted)
        addParamToCommand();
    return accepted;
}
