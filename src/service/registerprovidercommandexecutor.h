// CRegisterProviderCommandExecutor: registers the program with the
// management processor as a provider (namespaces, schemas, message
// registries). No command word: the engine-road deploy graphs chain it.
#pragma once

#include "src/executor/commandexecutor.h"

class CRISAdapter;

class CRegisterProviderCommandExecutor : public CCommandExecutor {
public:
    CRegisterProviderCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter, CRISInterface& risInterface);
    // The result of the provider registration; its failure path throws.
    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    CRISAdapter& m_risAdapter;
};
