// CSecurityUtilityLinux: the verification interface over host tools (the
// SHA-512 digest tool, rpm, tar) and the trust data compiled into the program.
//
// Files: securityutilitylinux_engine.cpp (the update engine's files),
// _package.cpp (one rpm package), _components.cpp (the staged components),
// _keys.cpp (signing-key import and the GPG key file). The process's working
// folder is never changed: every tool runs in the folder it works on.
#pragma once

#include "src/verify/securityutility.h"

#include <QStringList>

class CSecurityUtilityLinux : public CSecurityUtility {
public:
    CSecurityUtilityLinux();
    ~CSecurityUtilityLinux() override;

    int verifyComponents(QString stagingDir) override;
    int verifyComponent(QString package) override;
    int verifyZQPUXFiles(QString stagingDir) override;
    int importKnownComponentKeys() override;
    int checkComponentForKnownKey(QString package) override;

    // The three ways of verifyZQPUXFiles.
    int verifyPUXUsingAggrHash(QString folder);
    int verifyPUXUsingHash(QString folder);
    QStringList determineZqpuxVersion(QStringList buildFileNames);
    int checkZQPUXSignature(QStringList versions);
    int performSHA512SUMValidation(QString version);
    // The digest of the first line of content that names fileName (any case).
    QString getChecksum(const QString& content, const QString& fileName);

    // Component verification in stagingDirectory.
    int verifySignedRPMComponents();
    int verifyUnsignedComponents(QStringList packages);
    int checkSigner(QString package);

    // The GPG key file and the import of further signing keys.
    bool writeToGPGKeyFile(QString entry);
    QStringList readGPGKeyFile();
    int performImportKeysOperation(QString folder);
    int importPublicKeys(QString folder, bool fromFolder);

    QString stagingDirectory;
};
