// CDeleteCertificateCommandExecutor: CLEARCERTIFICATE. Empties the stored
// certificate login details, except while a request is being worked on.
#pragma once

#include "src/executor/commandexecutor.h"

class CRISAdapter;

class CDeleteCertificateCommandExecutor : public CCommandExecutor {
public:
    CDeleteCertificateCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                      CRISAdapter& risAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

private:
    CRISAdapter& m_risAdapter;
};
