// CClearKELCredsCommandExecutor: the CLEARKELCREDS command; empties the
// stored management-processor user name and password in the local database.
// It runs in every request state: execute does not ask isCommandAllowed.
#pragma once

#include "src/executor/commandexecutor.h"

class CRISAdapter;

class CClearKELCredsCommandExecutor : public CCommandExecutor {
public:
    CClearKELCredsCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter);
    int execute() override;  // 0 removed, 1 otherwise
    bool isCommandAllowed() override;

private:
    CRISAdapter& m_risAdapter;
};
