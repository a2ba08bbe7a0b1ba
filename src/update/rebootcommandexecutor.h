// CRebootCommandExecutor: the ACTIVATE command, and the reboot step of the
// deploy, deploy-finish and queued-update graphs. Moves "InstalledPendingReboot"
// to "Activating" and asks the host to reboot; the verify command finishes
// the request after the restart. A record in the work folder, written before
// "Activating", tells a later run whether the reboot was ever asked.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QString>

class CRebootCommandExecutor : public CCommandExecutor {
public:
    // kestrelMode: the managed mode, which writes no request state.
    CRebootCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, bool askConfirmation,
                           bool kestrelMode);

    // 33 when the host took the reboot, 55 when it refused, 1 when refused,
    // aborted or the reboot is to be manual; else a failed status write's result.
    int execute() override;
    bool isCommandAllowed() override;

    // "Activating" that a cut-off activation left while no reboot was asked
    // and the host has not booted since goes back to "InstalledPendingReboot".
    // Called by the stale-run recovery while no other run holds the run
    // lock; the text says what was done (empty when nothing).
    QString settleInterruptedActivation();

    // Always asks the host for a 10-second delay: delaySeconds is not used.
    bool rebootServer(QString message, unsigned int delaySeconds);
    bool rebootEsxiServer(QString message, unsigned int delaySeconds);

private:
    bool confirmed();
    void reportMaintenanceMode(const QString& stagingDir);

    bool askConfirmation;
    bool kestrelMode;
    bool updateRequestState = true;
    // This run wrote the activation record (it asks the reboot).
    bool recorded = false;
};
