// CSecurityUtility: the one verification interface. It decides whether the
// update engine's files and the staged components may run or be installed,
// and brings the built-in signing keys into the host's package keyring.
// Held by the stage, deploy and queued-update executors; every result is 0 for
// success and 1 for failure, and nothing throws.
#pragma once

#include <QString>

class CSecurityUtility {
public:
    virtual ~CSecurityUtility() {}
    virtual int verifyComponents(QString stagingDir) = 0;
    virtual int verifyComponent(QString package) = 0;
    virtual int verifyZQPUXFiles(QString stagingDir) = 0;
    virtual int importKnownComponentKeys() = 0;
    virtual int checkComponentForKnownKey(QString package) = 0;
};
