// CVersionCommandExecutor: the VERSION command; the short form prints only
// the version text.
#pragma once

#include "src/executor/commandexecutor.h"

class CVersionCommandExecutor : public CCommandExecutor {
public:
    CVersionCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, bool shortForm);
    int execute() override;  // always 0
    bool isCommandAllowed() override { return true; }

    // "2.5.0.0" and the build in double quotes.
    static QString versionText();

private:
    bool m_shortForm;
};
