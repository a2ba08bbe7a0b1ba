// One engine run's input: the TPM option, the input text of a mode, the
// enciphered input file with its fresh key, and the engine's argument list.
// The adapter reads the namespace members and the stored credentials and
// hands them in; nothing here talks to the management processor.
#pragma once

#include <QString>
#include <QStringList>

// What the input text of a run depends on, as the adapter read it.
struct EngineInputOptions {
    QString mode;          // "Stage", "Deploy" or "Verify" (exact)
    bool debranded = false;
    QString sourcePath;
    QString stagingDir;
    QString zqpuxVersion;  // "major.minor", empty before a version query
    bool directDeploy = false;  // "DirectDeploy" of Settings
    // "InstallationOptions" of Settings; missing counts as false.
    bool softwareOnly = false;
    bool firmwareOnly = false;
    bool rewrite = false;
    bool downgrade = false;
    // The stored management-processor credentials (plain text, kept only for the run).
    QString userName;
    QString password;
};

// Adds the TPM option when the TPM is enabled and present: an argument for
// engines 7.4 and 7.5, else the line "TPMBYPASS=YES" ahead of the text.
void updateTPMFlag(bool tpmEnabledAndPresent, const QString& zqpuxVersion, QStringList& args, QString& text);

// The input text of a mode (no line feed after its last piece). The text is
// logged before the target block, so the credentials never reach the log.
QString prepareInputFileContents(const EngineInputOptions& options);

// Enciphers content into filePath (one line of lowercase hex) under a fresh
// 16-byte key, handed back as 32 hex digits; 0 on success.
int createEncryptedInputFile(const QString& content, const QString& filePath, QString& key);

// Appends the mode's argument, "-inputfileenc" and the path.
void getCommandArgList(QStringList& args, const QString& inputFilePath, const QString& mode, bool ignoreWarnings);

// The input file of a mode inside the staging directory.
QString inputFilePath(const QString& stagingDir, const QString& mode);
