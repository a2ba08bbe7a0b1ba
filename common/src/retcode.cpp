/*
 * Turns a numeric result code into the message identifier reported for it, through one fixed table
 * with no lookup state, no logging and no failure path. Each listed code has its own text and no
 * two codes share one, so an identifier leads back to a single code. A code outside the table
 * gives a null string, which is how a caller learns that there is no identifier to report.
 */
#include "common/src/retcode.h"

// A plain switch: names are spelled as the registry has them, misspellings included.
QString convertRetCodeToMessageID(RetCode code)
{
    // The order of the cases has no effect on the result, and two labels with the same value would
    // not compile. The default label keeps the usual -Wswitch warning quiet, so a code added
    // without a case here builds cleanly and simply yields no identifier.
    switch (code) {
    case RC_COMPONENT_FAILED_TO_DEPLOY: return QStringLiteral("ComponentFailedToDeploy");
    case RC_STATE_CHANGED_IN_SERVER_SETTINGS: return QStringLiteral("StateChangedInServerSettings");
    // Success has an identifier as well, so a non-empty result does not mean that something
    // failed.
    case RC_SUCCESS: return QStringLiteral("Success");
    case RC_CLEAR_STAGING_FAILED: return QStringLiteral("ClearStagingFailed");
    case RC_INVALID_BASELINE_URI: return QStringLiteral("InvalidBaselineUri");
    // A _DETAIL code is an identifier of its own, not a flag on the plain code: the plain one
    // above gives InvalidBaselineUri, this one InvalidBaselineUriDetail. Both need their own case.
    case RC_INVALID_BASELINE_URI_DETAIL: return QStringLiteral("InvalidBaselineUriDetail");
    case RC_INSUFFICIENT_DISK_SPACE: return QStringLiteral("InsufficientDiskSpace");
    case RC_INSUFFICIENT_DISK_SPACE_DETAIL: return QStringLiteral("InsufficientDiskSpaceDetail");
    case RC_VIRTUAL_MEDIA_MOUNTING_FAILED: return QStringLiteral("VirtualMediaMountingFailed");
    case RC_VIRTUAL_MEDIA_BUSY: return QStringLiteral("VirtualMediaBusy");
    case RC_BASELINE_URI_IS_NOT_AN_QPK: return QStringLiteral("BaselineUriIsNotAnQPK");
    case RC_BASELINE_URI_IS_NOT_AN_QPK_DETAIL: return QStringLiteral("BaselineUriIsNotAnQPKDetail");
    case RC_FILE_COPY_ERROR: return QStringLiteral("FileCopyError");
    // The ZQPUX codes are separate from the PUX codes further down: this one gives
    // ZQPUXExecutionError, while RC_PUX_EXECUTION_ERROR gives PUXExecutionError. Exchanging them
    // would compile and report the wrong identifier.
    case RC_ZQPUX_EXECUTION_ERROR: return QStringLiteral("ZQPUXExecutionError");
    case RC_ZQPUX_INVENTORY_FAILED: return QStringLiteral("ZQPUXInventoryFailed");
    case RC_ZQPUX_DEPLOYMENT_FAILED: return QStringLiteral("ZQPUXDeploymentFailed");
    case RC_ZQPUX_VERSION_MISMATCH: return QStringLiteral("ZQPUXVersionMismatch");
    // Mixed case here, unlike the PUX spelling of the other cases, so the text cannot be derived
    // from the constant's name by a rule.
    case RC_PUX_RUNNING_INSTANCE_FOUND: return QStringLiteral("PuxRunningInstanceFound");
    case RC_STAGING_DIRECTORY_VALIDATION_FAILED: return QStringLiteral("StagingDirectoryValidationFailed");
    case RC_STAGING_DIRECTORY_VALIDATION_FAILED_DETAIL: return QStringLiteral("StagingDirectoryValidationFailedDetail");
    case RC_STAGING_DIRECTORY_CREATION_FAILED: return QStringLiteral("StagingDirectoryCreationFailed");
    case RC_STAGING_DIRECTORY_CREATION_FAILED_DETAIL: return QStringLiteral("StagingDirectoryCreationFailedDetail");
    case RC_STAGING_TIME_OUT_OCCURRED: return QStringLiteral("StagingTimeOutOccurred");
    case RC_REBOOT_ERROR: return QStringLiteral("RebootError");
    case RC_RECOVERY_STAGE_FAILED: return QStringLiteral("RecoveryStageFailed");
    case RC_RECOVERY_DEPLOY_FAILED: return QStringLiteral("RecoveryDeployFailed");
    case RC_UNKNOWN_DATA_IN_ZQSERVER_SETTINGS: return QStringLiteral("UnknownDataInZQServerSettings");
    case RC_SCHEDULE_MISSED: return QStringLiteral("ScheduleMissed");
    case RC_UNSUPPORTED_MODE_FOR_SCHEDULE: return QStringLiteral("UnsupportedModeForSchedule");
    case RC_INVALID_SCHEDULE_TIME: return QStringLiteral("InvalidScheduleTime");
    // Staged or deployed, combined with on-demand or auto, makes four identifiers here. The same
    // four return below with KelQueued before Mode, for example StagedInAutoMode and
    // StagedInAutoKelQueuedMode.
    case RC_STAGED_IN_ON_DEMAND_MODE: return QStringLiteral("StagedInOnDemandMode");
    case RC_STAGED_IN_AUTO_MODE: return QStringLiteral("StagedInAutoMode");
    case RC_DEPLOYED_IN_ON_DEMAND_MODE: return QStringLiteral("DeployedInOnDemandMode");
    case RC_DEPLOYED_IN_AUTO_MODE: return QStringLiteral("DeployedInAutoMode");
    case RC_RETRY_STAGE_AT_SCHEDULE_TIME: return QStringLiteral("RetryStageAtScheduleTime");
    // The text reads Verfication although the constant reads VERIFICATION, and the component case
    // below does the same. Anything comparing identifiers has to use this exact spelling.
    case RC_PUX_SECURITY_VERIFICATION_FAILED: return QStringLiteral("PUXSecurityVerficationFailed");
    case RC_ACTIVATION_FAILED: return QStringLiteral("ActivationFailed");
    case RC_ACTIVATION_FAILED_DETAIL: return QStringLiteral("ActivationFailedDetail");
    case RC_ACTIVATION_FAILED_DUE_TO_MISSING_FILES: return QStringLiteral("ActivationFailedDueToMissingFiles");
    case RC_PUX_DEBRANDED_VERSION: return QStringLiteral("PUXDebrandedVersion");
    case RC_PUX_PREVIOUS_VERSION: return QStringLiteral("PUXPreviousVersion");
    case RC_INSTALL_FAILED_DUE_TO_MISSING_FILES: return QStringLiteral("InstallFailedDueToMissingFiles");
    case RC_COMP_SECURITY_VERIFICATION_FAILED: return QStringLiteral("CompSecurityVerficationFailed");
    case RC_REBOOT_DETECTION_FAILED: return QStringLiteral("RebootDetectionFailed");
    // KEL in the constants becomes Kel in the text, whereas PUX and QPK mostly stay in capitals.
    case RC_KEL_QUEUED_UPDATE_PENDING: return QStringLiteral("KelQueuedUpdatePending");
    case RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED: return QStringLiteral("KelQueuedUpdateRebootRequired");
    case RC_KEL_QUEUED_UPDATE_IN_PROGRESS: return QStringLiteral("KelQueuedUpdateInProgress");
    case RC_KEL_QUEUED_UPDATE_COMPLETED: return QStringLiteral("KelQueuedUpdateCompleted");
    case RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED: return QStringLiteral("LegacyAndKelQueuedUpdatesRequested");
    case RC_KEL_QUEUED_UPDATE_DISABLED: return QStringLiteral("KelQueuedUpdateDisabled");
    case RC_PUX_EXECUTION_ERROR: return QStringLiteral("PUXExecutionError");
    case RC_PUX_INVENTORY_FAILED: return QStringLiteral("PUXInventoryFailed");
    case RC_PUX_DEPLOYMENT_FAILED: return QStringLiteral("PUXDeploymentFailed");
    case RC_STAGED_IN_ON_DEMAND_KEL_QUEUED_MODE: return QStringLiteral("StagedInOnDemandKelQueuedMode");
    case RC_STAGED_IN_AUTO_KEL_QUEUED_MODE: return QStringLiteral("StagedInAutoKelQueuedMode");
    case RC_DEPLOYED_IN_ON_DEMAND_KEL_QUEUED_MODE: return QStringLiteral("DeployedInOnDemandKelQueuedMode");
    case RC_DEPLOYED_IN_AUTO_KEL_QUEUED_MODE: return QStringLiteral("DeployedInAutoKelQueuedMode");
    case RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE: return QStringLiteral("PUXVersionMismatchInHighSecurityMode");
    case RC_SYSTEM_NOT_IN_MAINTENANCE_MODE: return QStringLiteral("SystemNotInMaintenanceMode");
    case RC_FAILED_DEPENDENCY_COMPONENT: return QStringLiteral("FailedDependencyComponent");
    case RC_REBOOT_COULD_NOT_BE_HONORED: return QStringLiteral("RebootCouldNotBeHonored");
    case RC_PENDING_REQUEST_ACCEPTED: return QStringLiteral("PendingRequestAccepted");
    // Succesfull is the spelling handed out, so a search for the correct word does not find it.
    case RC_VIRTUAL_MEDIA_MOUNT_SUCCESSFUL: return QStringLiteral("VirtualMediaMountSuccesfull");
    case RC_VIRTUAL_MEDIA_MOUNT_RETRY: return QStringLiteral("VirtualMediaMountRetry");
    case RC_COPYING_REQUIRED_FILES: return QStringLiteral("CopyingRequiredFiles");
    case RC_LAUNCH_PUX_STAGING: return QStringLiteral("LaunchPUXStaging");
    case RC_LAUNCH_PUX_INSTALL: return QStringLiteral("LaunchPUXInstall");
    case RC_LAUNCH_PUX_VERIFY: return QStringLiteral("LaunchPUXVerify");
    case RC_STAGE_COMPONENT: return QStringLiteral("StageComponent");
    case RC_VERIFY_STAGED_FILES: return QStringLiteral("VerifyStagedFiles");
    case RC_REBOOTING_SYSTEM: return QStringLiteral("RebootingSystem");
    case RC_COMPONENT_UPTO_DATE: return QStringLiteral("ComponentUptoDate");
    // Reached by any value without a case above. The result is a null QString, for which both
    // isNull() and isEmpty() hold, and nothing is logged, so a caller has to test for it before
    // using the text as an identifier.
    default: return QString();
    }
}
