// CVerifyCommandExecutor: the VERIFY command, and the verify step of the
// deploy, deploy-finish, schedule and recovery graphs. Closes a request of the
// engine road after its reboot: "InstalledPendingReboot" or "Activating"
// becomes "Activated" or "ActivateFailed" once the staged engine and
// components have been checked.
// Files: verifycommandexecutor.cpp (admission, the road, reboot detection),
// verifycommandexecutor_checks.cpp (presence checks, engine verification,
// recording the outcome).
#pragma once

#include "src/executor/commandexecutor.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class CRISAdapter;
class CZQPUXAdapter;
class CZQToolsServiceManager;

class CVerifyCommandExecutor : public CCommandExecutor {
public:
    // Result of a reboot detection that found the boot time gone backwards,
    // when the console copy of its message id succeeded.
    static constexpr int kRebootDetectionFailed = RC_REBOOT_DETECTION_FAILED;

    CVerifyCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                           QSharedPointer<CCommandExecutor> deregisterExecutor,
                           QSharedPointer<CZQToolsServiceManager> serviceManager, bool skipRebootCheck, bool force);
    ~CVerifyCommandExecutor() override;

    // RC_COMMAND_NOT_ALLOWED refused, 33 "Activated", 73/75 (72 for a failed signature check)
    // "ActivateFailed"; a failed status write's result; otherwise see execute().
    int execute() override;
    bool isCommandAllowed() override;

private:
    enum class Reboot { Detected, NotDetected, WentBackwards };
    Reboot detectReboot(QDateTime& currentBoot);
    void removeService(const QString& mode, int serviceStatus, int& fallback);
    // Presence checks, the debranded engine's run and the record; the result.
    int verifyStaged(const QString& stagingDir, bool& debranded);
    int missingFiles();
    // 0 when the staged engine and components pass the security utility.
    int stagedFilesUnverified(const QString& stagingDir);
    int engineVerification(CZQPUXAdapter& engine, const QString& stagingDir, bool& allComponents);
    int recordActivated(CZQPUXAdapter& engine, bool allComponents);
    int forcedActivation(const QString& previousVerify);
    QString optional(const QString& ns, const char* member);
    void finish(bool passedStart, const QString& stagingDir, bool debranded);

    bool m_skipRebootCheck;
    bool m_forceflag;
    CRISAdapter& m_risAdapter;
    QSharedPointer<CZQToolsServiceManager> m_serviceManager;
    QSharedPointer<CCommandExecutor> m_deregisterExecutor;
};
