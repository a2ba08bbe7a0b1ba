/*
 * Builds what an engine run needs before it starts: option lines as plain text, that text
 * enciphered into a file, and the arguments that point to the file. The TPM step comes first
 * because it may start either the argument list or the text, and the later steps append to both.
 * Modes are compared exactly, and a text that is neither of the tested modes falls through to the
 * verify or dry-run choice.
 */
#include "src/engine/engineinput.h"

#include "common/src/constants.h"
#include "common/src/cryptointerfacelinux.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/enginehealthlog.h"
#include "src/engine/enginetrace.h"

#include <QDir>
#include <memory>

namespace {

// Overwrites a text's characters before it is released.
void wipe(QString& text)
{
    // Filling comes before clearing because clear() only lets go of the buffer and would leave the
    // characters in memory.
    text.fill(QLatin1Char('\0'));
    text.clear();
}

const QString kLf = QStringLiteral("\n");

}  // namespace

void updateTPMFlag(bool tpmEnabledAndPresent, const QString& zqpuxVersion, QStringList& args, QString& text)
{
    if (!tpmEnabledAndPresent)
        return;
    OXU_LOG(LOG_INFO, QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    logEngineHealth(QStringLiteral("PUX version %1 ").arg(zqpuxVersion));
    // The version is compared as text, which works because it has already been cut to
    // "major.minor": an engine 7.4.1 arrives as "7.4". An empty version takes the last branch.
    if (zqpuxVersion == QLatin1String("7.4")) {
        args << ZQPUX_TPMBYPASS;
    } else if (zqpuxVersion == QLatin1String("7.5")) {
        args << ZQPUX_IGNORETPM;
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        // Ends in a line feed because the input text of the mode is appended right behind it.
        text += QStringLiteral("TPMBYPASS=YES") + kLf;
    }
}

QString prepareInputFileContents(const EngineInputOptions& o)
{
    logEngineEntry("prepareInputFileContents");
    QString text;
    if (o.debranded) {
        QString logDir = CGlobal::g_tmpDir.canonicalPath();
        OXU_LOG(LOG_INFO, QStringLiteral("Path for pux debug log directory: %1").arg(logDir));
        // canonicalPath() is empty when the folder does not exist, so the staging directory stands
        // in.
        if (logDir.isEmpty()) {
            OXU_LOG(LOG_INFO, QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(o.stagingDir));
            logDir = o.stagingDir;
        }
        text += QStringLiteral("DEBUGLOGDIR=") + logDir + kLf;
    }
    text += ZQPUX_SILENT;
    // From here on each piece brings its own leading line feed, which is why the text ends without
    // one. A new option has to follow the same pattern.
    text += kLf + ZQPUX_USE_LOC + o.sourcePath;
    const bool deploy = o.mode == QLatin1String("Deploy");
    const bool verify = o.mode == QLatin1String("Verify");
    // A mode other than "Deploy" is a dry run, and its report goes to the staging directory, where
    // the stage and verify jobs look for it.
    if (!deploy) {
        text += kLf + QStringLiteral("DRYRUN=YES");
        text += kLf + ZQPUX_COMBINED_REP;
        text += kLf + QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT");
        text += kLf + QStringLiteral("REPORTDIR=") + o.stagingDir;
    } else if (o.directDeploy) {
        text += kLf + QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT");
    }
    // Both flags together mean no restriction, so neither ONLY line is written; the force option
    // takes their place except in a verify.
    if (o.firmwareOnly && o.softwareOnly) {
        if (!verify)
            text += kLf + ZQPUX_FORCE_ALL;
    } else if (o.firmwareOnly) {
        text += kLf + QStringLiteral("ROMONLY=YES");
    } else if (o.softwareOnly) {
        text += kLf + QStringLiteral("SOFTWAREONLY=YES");
    }
    if (!verify && o.rewrite)
        text += kLf + ZQPUX_REWRITE;
    if (!verify && o.downgrade)
        text += kLf + ZQPUX_DOWNGRADE;
    OXU_LOG(LOG_INFO, QStringLiteral("PUX input file content is %1").arg(text));

    // Needs both credentials as well as the version; an empty version converts to 0 and leaves the
    // block out.
    if (o.zqpuxVersion.toDouble() >= 8.1 && !o.userName.isEmpty() && !o.password.isEmpty()) {
        // Together with the next line's own feed this leaves one blank line ahead of the section.
        text += kLf;
        text += kLf + PUX_INPUTFILE_SECTION_TARGETS;
        text += kLf + PUX_INPUTFILE_HOST;
        text += kLf + PUX_INPUTFILE_USECURRENTCREDENTIAL;
        text += kLf + PUX_INPUTFILE_OPTION_KEL_USERNAME + QLatin1Char('=') + o.userName;
        text += kLf + PUX_INPUTFILE_OPTION_KEL_PASSWORD + QLatin1Char('=') + o.password;
        text += kLf + PUX_INPUTFILE_SECTION_END;
        OXU_LOG(LOG_INFO,
                QStringLiteral("Additional information required by PUX to run in Kel High Security Mode is added"));
    }
    return text;
}

// Returns 1 for a failed allocation or write, else the crypto call's own code. key is set only
// after each step has succeeded, so a caller sees its old value on failure, though the file may
// already have been written when the export fails.
int createEncryptedInputFile(const QString& content, const QString& filePath, QString& key)
{
    // The nothrow form gives null when memory runs out; the plain form would throw and never reach
    // the test below.
    std::unique_ptr<CCryptoInterfaceLinux> crypto(new (std::nothrow) CCryptoInterfaceLinux(16));
    if (!crypto) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Memory Allocation Failed"));
        return 1;
    }
    int rc = crypto->generateKey(CCryptoInterface::SESSION_KEY);
    if (rc != 0)
        return rc;
    QString cipherText;
    rc = crypto->encrypt(content, cipherText);
    if (rc != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to encrypt PUX input file"));
        return rc;
    }
    if (!CGlobal::writeToFile(cipherText, filePath)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to create the encrypted PUX input file"));
        return 1;
    }
    QString exported;
    rc = crypto->exportKey(CCryptoInterface::SESSION_KEY, exported, false);
    if (rc != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to export the key used to encrypt PUX input file"));
        return rc;
    }
    key = exported;
    // key shares its buffer with exported at this point. Filling detaches first, so key keeps its
    // digits and the caller has to overwrite them after use, as runMode does.
    wipe(exported);
    return 0;
}

void getCommandArgList(QStringList& args, const QString& inputFilePath, const QString& mode, bool ignoreWarnings)
{
    if (mode == QLatin1String("Stage"))
        args << ZQPUX_OVERRIDE_DB;
    else if (mode == QLatin1String("Deploy") && ignoreWarnings)
        args << ZQPUX_IGNORE_WARN;
    // The path must directly follow its option. Whatever the TPM step put into args stays in
    // front.
    args << ZQPUX_INPUT_FILE_ENC << inputFilePath;
}

QString inputFilePath(const QString& stagingDir, const QString& mode)
{
    // Each mode has its own file name, so one job's input does not overwrite another's.
    const QString name = mode == QLatin1String("Stage")    ? ZQPUX_INPUT_FILENAME_STAGE
                         : mode == QLatin1String("Deploy") ? ZQPUX_INPUT_FILENAME_DEPLOY
                                                           : ZQPUX_INPUT_FILENAME_VERIFY;
    return QDir(stagingDir).absoluteFilePath(name);
}
