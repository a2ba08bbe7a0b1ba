// CClearStagingDirectoryCommandExecutor: the CLEARSTAGING command, and the
// clear-staging step of the stage, deploy, recovery and queued-update graphs.
// Empties the staging folder named by "StagingDirectory" (the marker stays),
// after moving a folder of the old install location to the work folder.
#pragma once

#include "src/executor/commandexecutor.h"
#include "src/namespaces/risinterface.h"

class CClearStagingDirectoryCommandExecutor : public CCommandExecutor {
public:
    // internal: built into another command's graph; kestrelMode: the managed
    // mode, which may clear during a request.
    CClearStagingDirectoryCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, bool internal,
                                          bool kestrelMode);
    ~CClearStagingDirectoryCommandExecutor() override;

    // 0 when the folder was cleared or does not exist; 1 when refused or
    // clearing failed.
    int execute() override;
    bool isCommandAllowed() override;

private:
    // Reads and writes go through this copy: a graph sees the namespaces as
    // they were cached when it was built.
    CRISInterface m_risInterfaceCopy;
    // The relocated path is written through the process's interface, so its
    // cache does not keep pointing at the old folder.
    CRISInterface& m_sharedInterface;
    bool m_internal;
    bool m_kestrelMode;
};
