// CHelpCommandExecutor: prints the on-demand help text installed beside the
// program (doc/ next to bin/). Built by the factory for HELP.
#pragma once

#include "src/executor/commandexecutor.h"

class CHelpCommandExecutor : public CCommandExecutor {
public:
    CHelpCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface);
    int execute() override;
    bool isCommandAllowed() override { return true; }
};
