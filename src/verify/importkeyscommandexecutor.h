// CImportKeysCommandExecutor: the IMPORTKEYS command. Imports the signing
// keys of a folder (loose ".pub" files and ".gz" key archives) into the rpm
// keyring and records them in the GPG key file, refused while a deploy is
// "Installing".
#pragma once

#include "src/executor/commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CHIntent;
class CSecurityUtilityLinux;

class CImportKeysCommandExecutor : public CCommandExecutor {
public:
    CImportKeysCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                               QSharedPointer<CSecurityUtilityLinux> securityUtility,
                               QList<QSharedPointer<CHIntent> > parameters);
    // 1 when refused, else the result of the import.
    int execute() override;
    // A key folder was given and the request state is not "Installing".
    bool isCommandAllowed() override;

private:
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    QString m_keyFolder;
};
