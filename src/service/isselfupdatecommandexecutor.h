// CIsSelfUpdateCommandExecutor: the ISSELFUPDATE command; prints "yes" or
// "no" for "IsSelfUpdate" of the root namespace. The answer is the word: the
// result is always 1.
#pragma once

#include "src/executor/commandexecutor.h"

class CIsSelfUpdateCommandExecutor : public CCommandExecutor {
public:
    CIsSelfUpdateCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface);
    int execute() override;
    bool isCommandAllowed() override { return true; }
};
