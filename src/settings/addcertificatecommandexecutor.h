// CAddCertificateCommandExecutor: ADDCERTIFICATE. Takes the certificate file
// from the command line, asks at the console for the private key file and its
// password, tests a login with them and only then stores them (the password
// enciphered, by CRISAdapter). Needs a generation-5 processor at 2.10 or later.
// The login test uses the certificate alone, never a stored password.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CHIntent;
class CRISAdapter;

class CAddCertificateCommandExecutor : public CCommandExecutor {
public:
    CAddCertificateCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                   QList<QSharedPointer<CHIntent> > parameters);
    ~CAddCertificateCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // Tests the login with the three values and stores them when it works;
    // 0 only when both succeeded.
    int addCertificateToDB();

private:
    bool certificateLogsIn();

    CRISAdapter& m_risAdapter;
    QList<QSharedPointer<CHIntent> > m_parameters;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};
