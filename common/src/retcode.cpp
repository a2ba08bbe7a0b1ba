#include "common/src/retcode.h"

// A plain switch: names are spelled as the registry has them, misspellings included.
QString convertRetCodeToMessageID(RetCode code)
{
    switch (static_cast<int>(code)) {
    case 7: return QStringLiteral("ComponentFailedToDeploy");
    case 16: return QStringLiteral("StateChangedInServerSettings");
    case 33: return QStringLiteral("Success");
    case 34: return QStringLiteral("ClearStagingFailed");
    case 35: return QStringLiteral("InvalidBaselineUri");
    case 36: return QStringLiteral("InvalidBaselineUriDetail");
    case 37: return QStringLiteral("InsufficientDiskSpace");
    case 38: return QStringLiteral("InsufficientDiskSpaceDetail");
    case 39: return QStringLiteral("VirtualMediaMountingFailed");
    case 40: return QStringLiteral("VirtualMediaBusy");
    case 42: return QStringLiteral("BaselineUriIsNotAnQPK");
    case 43: return QStringLiteral("BaselineUriIsNotAnQPKDetail");
    case 44: return QStringLiteral("FileCopyError");
    case 45: return QStringLiteral("ZQPUXExecutionError");
    case 46: return QStringLiteral("ZQPUXInventoryFailed");
    case 47: return QStringLiteral("ZQPUXDeploymentFailed");
    case 48: return QStringLiteral("ZQPUXVersionMismatch");
    case 49: return QStringLiteral("PuxRunningInstanceFound");
    case 50: return QStringLiteral("StagingDirectoryValidationFailed");
    case 51: return QStringLiteral("StagingDirectoryValidationFailedDetail");
    case 52: return QStringLiteral("StagingDirectoryCreationFailed");
    case 53: return QStringLiteral("StagingDirectoryCreationFailedDetail");
    case 54: return QStringLiteral("StagingTimeOutOccurred");
    case 55: return QStringLiteral("RebootError");
    case 56: return QStringLiteral("RecoveryStageFailed");
    case 57: return QStringLiteral("RecoveryDeployFailed");
    case 58: return QStringLiteral("UnknownDataInZQServerSettings");
    case 63: return QStringLiteral("ScheduleMissed");
    case 64: return QStringLiteral("UnsupportedModeForSchedule");
    case 65: return QStringLiteral("InvalidScheduleTime");
    case 66: return QStringLiteral("StagedInOnDemandMode");
    case 67: return QStringLiteral("StagedInAutoMode");
    case 68: return QStringLiteral("DeployedInOnDemandMode");
    case 69: return QStringLiteral("DeployedInAutoMode");
    case 70: return QStringLiteral("RetryStageAtScheduleTime");
    case 72: return QStringLiteral("PUXSecurityVerficationFailed");
    case 73: return QStringLiteral("ActivationFailed");
    case 74: return QStringLiteral("ActivationFailedDetail");
    case 75: return QStringLiteral("ActivationFailedDueToMissingFiles");
    case 76: return QStringLiteral("PUXDebrandedVersion");
    case 77: return QStringLiteral("PUXPreviousVersion");
    case 78: return QStringLiteral("InstallFailedDueToMissingFiles");
    case 79: return QStringLiteral("CompSecurityVerficationFailed");
    case 80: return QStringLiteral("RebootDetectionFailed");
    case 83: return QStringLiteral("KelQueuedUpdatePending");
    case 84: return QStringLiteral("KelQueuedUpdateRebootRequired");
    case 85: return QStringLiteral("KelQueuedUpdateInProgress");
    case 86: return QStringLiteral("KelQueuedUpdateCompleted");
    case 87: return QStringLiteral("LegacyAndKelQueuedUpdatesRequested");
    case 88: return QStringLiteral("KelQueuedUpdateDisabled");
    case 98: return QStringLiteral("PUXExecutionError");
    case 99: return QStringLiteral("PUXInventoryFailed");
    case 100: return QStringLiteral("PUXDeploymentFailed");
    case 101: return QStringLiteral("StagedInOnDemandKelQueuedMode");
    case 102: return QStringLiteral("StagedInAutoKelQueuedMode");
    case 103: return QStringLiteral("DeployedInOnDemandKelQueuedMode");
    case 104: return QStringLiteral("DeployedInAutoKelQueuedMode");
    case 105: return QStringLiteral("PUXVersionMismatchInHighSecurityMode");
    case 106: return QStringLiteral("SystemNotInMaintenanceMode");
    case 108: return QStringLiteral("FailedDependencyComponent");
    case 110: return QStringLiteral("RebootCouldNotBeHonored");
    case 111: return QStringLiteral("PendingRequestAccepted");
    case 112: return QStringLiteral("VirtualMediaMountSuccesfull");
    case 113: return QStringLiteral("VirtualMediaMountRetry");
    case 114: return QStringLiteral("CopyingRequiredFiles");
    case 115: return QStringLiteral("LaunchPUXStaging");
    case 116: return QStringLiteral("LaunchPUXInstall");
    case 117: return QStringLiteral("LaunchPUXVerify");
    case 118: return QStringLiteral("StageComponent");
    case 119: return QStringLiteral("VerifyStagedFiles");
    case 120: return QStringLiteral("RebootingSystem");
    case 123: return QStringLiteral("ComponentUptoDate");
    default: return QString();
    }
}
