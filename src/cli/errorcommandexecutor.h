// CErrorCommandExecutor: turns a failure code into the failed request state
// that fits the request in progress, so the console sees it end. No flow
// builds it through the factory; callers construct it and run it.
#pragma once

#include "src/executor/commandexecutor.h"

class CRISAdapter;

class CErrorCommandExecutor : public CCommandExecutor {
public:
    CErrorCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                          RetCode code);
    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    [[maybe_unused]] CRISAdapter& m_risAdapter;  // held for the commands that chain it
    RetCode m_code;
};
