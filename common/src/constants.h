// Named texts shared by the whole program: one spelling per word.
// Inline variables give one instance per process and are initialised before
// any non-inline static of a unit that includes this header first.
#pragma once

#include <QString>
#include <QStringList>


// Base constants
inline const QString AESKEY_FILE = QStringLiteral("//oxu_aes");
inline const QString HIGHSECURITYMODE_CREDENTIALS = QStringLiteral("highsecurity_mode_credentials");
inline const QString HIGHSECURITYMODE_SESSIONID = QStringLiteral("highsecurity_mode_sessionid");
inline const QString OXU_INSTALL_PATH = QStringLiteral("/opt/oxu/");
inline const QString REPLACINGSTRING = QStringLiteral("<********>");
inline const QString REGEX_URI_CHECK = QStringLiteral("htt[ps]+://.*:.*@.*");
inline const QString REGEX_SYSTEM_GENERATION = QStringLiteral("(Mk\\s*\\d+)");
inline const QString REGEX_PRODUCT_NAME = QStringLiteral("Product Name: *(.+)");

// Namespace names
inline const QString ZQTOOLS_NS = QStringLiteral("ZQOXU");
inline const QString ZQTOOLS_SETTINGS_NS = QStringLiteral("Settings");
inline const QString ZQTOOLS_DEPLOY_RESULTS_NS = QStringLiteral("DeployResults");
inline const QString ZQTOOLS_SYSTEM_INVENTORY_NS = QStringLiteral("SystemInventory");
inline const QString OS_SETTINGS_NS = QStringLiteral("ZqServerSettings");
inline const QString OS_FWSETTINGS_NS = QStringLiteral("firmwaredriverbaselinesettings");
inline const QString OS_YKTASKSETTINGS_NS = QStringLiteral("yktasksettings");
inline const QString ZQTOOLS_TASKSETTINGS_NS = QStringLiteral("tasksettings");
inline const QString KEL_TASK_QUEUE = QStringLiteral("updatetaskqueue");
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");

// Operation words and REST tool arguments
inline const QString RESTPOST = QStringLiteral("rawpost");
inline const QString RESTGET = QStringLiteral("rawget");
inline const QString RESTPATCH = QStringLiteral("rawpatch");
inline const QString RESTDELETE = QStringLiteral("rawdelete");
inline const QString RESTPUT = QStringLiteral("rawput");
inline const QString RESTDOWNLOADCOMP = QStringLiteral("downloadcomp");
inline const QString RESTGOOEY = QStringLiteral("zqgooey");
inline const QString REST_POST = QStringLiteral("rawpost");
inline const QString REST_GET = QStringLiteral("rawget");
inline const QString REST_PATCH = QStringLiteral("rawpatch");
inline const QString REST_DELETE = QStringLiteral("rawdelete");
inline const QString REST_PUT = QStringLiteral("rawput");
inline const QString REST_ZQGOOEY = QStringLiteral("zqgooey");
inline const QString REST_DOWNLOADCOMP = QStringLiteral("downloadcomp");
inline const QString REST_OUTDIR = QStringLiteral("--outdir");
inline const QString REST_COMMAND_ARG = QStringLiteral("-e");
inline const QString REST_COMMAND_ARG_BINFILE = QStringLiteral("--binfile");
inline const QString PAYLOAD_ARG = QStringLiteral("-f");
inline const QString PAYLOAD_FILENAME = QStringLiteral("JsonPayload");
inline const QString CONTENT_ARG = QStringLiteral("-c");
inline const QString CONTENT_TYPE_VALUE = QStringLiteral("application/json");
inline const QString ZQBLOBEXENAME = QStringLiteral("zqblob");
inline const QString ZQREST_LOG_FILE_LOCATION_LINUX = QStringLiteral("/opt/oxu/rest/usr/sbin/");
inline const QString REST_BINARY_LOCATION_LINUX = QStringLiteral("/opt/oxu/rest/usr/sbin/kelrest");
inline const QString ZQREST_BINARY_FILE = QStringLiteral("../rest/kelrest.exe");
inline const QString ZQOXU_JSON = QStringLiteral("../schemas/OXU.json");
inline const QString ZQOXU_TASKSETTINGS_JSON = QStringLiteral("../schemas/OXUTasksettings.json");
inline const QString REGISTRY_EN = QStringLiteral("../schemas/OXURegistryEN_Redfish.json");
inline const QString REGISTRY_SEQUENCE = QStringLiteral("../schemas/OXURegisterSequence.json");

// Resource paths
inline const QString EXPANDED_KEL_TASK_QUEUE_QUERY = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
inline const QString EXPANDED_KEL_COMPONENT_QUEUE_QUERY = QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
inline const QString EXPANDED_UPDATETASKQUEUE_URI = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
inline const QString EXPANDED_COMPONENTQUEUE_URI = QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
inline const QString UPDATETASKQUEUE_URI = QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
inline const QString SECURITY_SERVICE_URI = QStringLiteral("/redfish/v1/Managers/1/SecurityService/");
inline const QString CERTIFICATE_URI = QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
inline const QString SESSIONS_URI = QStringLiteral("/redfish/v1/Sessions/");
inline const QString ZQTOOLS_URI_END_LEGACY = QStringLiteral("/zqoxu");
inline const QString ZQTOOLS_URI_END_REDFISH = QStringLiteral("/zqoxu/");
inline const QString ZQTOOLS_URI_END = QStringLiteral("/zqoxu");
inline const QString OS_SETTINGS_URI_END_LEGACY = QStringLiteral("/zqserversettings");
inline const QString OS_SETTINGS_URI_END_REDFISH = QStringLiteral("/zqserversettings/");
inline const QString OS_SETTINGS_URI_END = QStringLiteral("/zqserversettings");
inline const QString REST_URI = QStringLiteral(" /rest/v1 ");
inline const QString PROVIDER_URI = QStringLiteral("/rest/v1/Providers");
inline const QString MANAGER_URI = QStringLiteral("/rest/v1/Managers");
inline const QString SYSTEMS_URI = QStringLiteral("/rest/v1/Systems");
inline const QString ZQTOOLS_REGISTRY_PATH_EN = QStringLiteral("/rest/v1/registrystore/registries/en/oxureg.2.5.0");
inline const QString ZQTOOLS_REGISTRY_PATH_JP = QStringLiteral("/rest/v1/registrystore/registries/jp/oxureg.2.5.0");
inline const QString ZQTOOLS_SCHEMA_ZQTOOLS_NS = QStringLiteral("/rest/v1/schemastore/en/oxu.2.5.0");
inline const QString ZQTOOLS_SCHEMA_ZQTOOLS_SETTINGS_NS = QStringLiteral("/rest/v1/schemastore/en/oxusettings.2.5.0");
inline const QString ZQTOOLS_SCHEMA_ZQTOOLS_DEPLOYRESULTS_NS = QStringLiteral("/rest/v1/schemastore/en/oxudeployresults.2.5.0");
inline const QString ZQTOOLS_SCHEMA_ZQTOOLS_INVENTORYRESULTS_NS = QStringLiteral("/rest/v1/schemastore/en/oxusysteminventory.2.5.0");

// Security-state and certificate-login words
inline const QString SECURITY_SERVICE_STATE = QStringLiteral("SecurityState");
inline const QString SECURITY_SERVICE_STATE_HIGHSECURITY = QStringLiteral("HighSecurity");
inline const QString SECURITY_SERVICE_STATE_SUITEB = QStringLiteral("SuiteB");
inline const QString SECURITY_SERVICE_STATE_FIPS = QStringLiteral("FIPS");
inline const QString CERTIFICATE_LOGIN_ENABLED = QStringLiteral("CertificateLoginEnabled");
inline const QString STRICT_CAC_MODE_ENABLED = QStringLiteral("StrictCACModeEnabled");

// JSON member names
inline const QString LINKS_TAG = QStringLiteral("links");
inline const QString VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
inline const QString MEDIA_TYPES = QStringLiteral("MediaTypes");
inline const QString MEDIA_INSERTED = QStringLiteral("Inserted");
inline const QString MEMBER_TAG = QStringLiteral("Member");
inline const QString MEMBERS_TAG = QStringLiteral("Members");
inline const QString RESOURCES_TAG = QStringLiteral("Resources");
inline const QString HREF_TAG = QStringLiteral("href");
inline const QString TYPE_TAG = QStringLiteral("Type");
inline const QString FIRMWARE_TAG = QStringLiteral("Firmware");
inline const QString CURRENT_TAG = QStringLiteral("Current");
inline const QString VERSIONSTRING_TAG = QStringLiteral("VersionString");
inline const QString FIRMWARE_VERSION_TAG = QStringLiteral("FirmwareVersion");
inline const QString REGSEQ_TAG = QStringLiteral("RegisterSequence");
inline const QString TRUSTEDMODULES_TAG = QStringLiteral("TrustedModules");
inline const QString OEM_TAG = QStringLiteral("Oem");
inline const QString STATUS_TAG = QStringLiteral("Status");
inline const QString TPM_STATE_TAG = QStringLiteral("State");
inline const QString PRESENT_AND_ENABLED = QStringLiteral("PresentEnabled");
inline const QString TPM_STATE_ENABLED = QStringLiteral("Enabled");
inline const QString ODATA_ID = QStringLiteral("@odata.id");
inline const QString ODATA_TYPE = QStringLiteral("@odata.type");
inline const QString ODATA_CONTEXT = QStringLiteral("@odata.context");
inline const QString MSG_EXTENSION_INFO = QStringLiteral("@Message.ExtendedInfo");
inline const QString MSGID = QStringLiteral("MessageId");
inline const QString REGEX_REDFISH_KEL_VERSION = QStringLiteral("Kel ([45]) version ([0-9]+\\.[0-9][0-9])");
inline const QString REGEX_KEL_VERSION = QStringLiteral("Kel ([45]) v([0-9]+\\.[0-9][0-9])");

// File-cache keys
inline const QString RIS_FILE_CACHE_ENTRY_ZQOXU_NAME_SPACE_REF = QStringLiteral("zqoxuNSRef");
inline const QString RIS_FILE_CACHE_ENTRY_YK_NAME_SPACE_REF = QStringLiteral("ykNSRef");
inline const QString RIS_FILE_CACHE_ENTRY_ZQOXU_PROVIDER_URL = QStringLiteral("zqoxuProviderURL");
inline const QString RIS_FILE_CACHE_ENTRY_KEL_FW_VERSION = QStringLiteral("KelFWVersion");
inline const QString RIS_FILE_CACHE_ENTRY_KEL_TYPE = QStringLiteral("KelType");
inline const QString RIS_FILE_CACHE_ENTRY_ZQOXU_PROVIDER_TYPE = QStringLiteral("zqoxuProviderType");

// Update results
inline const QString UpdateFailed = QStringLiteral("UpdateFailed");
inline const QString UpdateSuccess = QStringLiteral("SuccessFeedback");
inline const QString UpdateSuccessOnly = QStringLiteral("Success");
inline const QString UpdateRebootRequired = QStringLiteral("SystemResetRequired");
inline const QString UpdateDeviceResetRequired = QStringLiteral("DeviceResetRequired");
inline const QString UpToDate = QStringLiteral("AlreadyUpToDate");
inline const QString UpdateRepositoryUnavailable = QStringLiteral("UpdateRepositoryUnavailable");
inline const QString UpdateNotApplicable = QStringLiteral("UpdateNotApplicable");
inline const QString UpdateBadParameter = QStringLiteral("UpdateBadParameter");
inline const QString UpdateInvalidOS = QStringLiteral("UpdateInvalidOS");
inline const QString UpdateInvalidFile = QStringLiteral("UpdateInvalidFile");
inline const QString UpdateResetRequired = QStringLiteral("ResetRequired");
inline const QString UpdateCancelled = QStringLiteral("UpdateCancelled");
inline const QString UpdateAlreadyInProgress = QStringLiteral("UpdateAlreadyInProgress");
inline const QString UpdateDependencyFailure = QStringLiteral("UpdateDependencyFailure");
inline const QString UpdateInternalError = QStringLiteral("InternalError");
inline const QString FWFlashTPMOverrideEnabled = QStringLiteral("FWFlashTPMOverrideEnabled");

// Component installation
inline const QString gFwRPMExecParams = QStringLiteral("-Uvh --noscripts --nodeps --replacefiles --replacepkgs --oldpackage");
inline const QString gSwRPMExecParams = QStringLiteral("-Uvh --nodeps --replacefiles --replacepkgs --oldpackage");
inline const QString gzqsetupParams = QStringLiteral("-s");
inline const QString gwindowsCompParams = QStringLiteral("/s");
inline const QString gSwZIPExecParams = QStringLiteral("software vib install");
inline const QString gFwZIPExecParams = QStringLiteral("-s -f");
inline const QString validateVIBCommand = QStringLiteral("esxcli software sources vib list -d");
inline const QString VDX_LOG_FILE = QStringLiteral("/var/vdx/Component.log");
inline const QString VDX_LOG_DIR = QStringLiteral("/var/vdx");
inline const QString RPM_REBOOT_REQUIRED_FLAG = QStringLiteral("/var/vdx/zqx-rpm-reboot-required");
inline const QString RPM_EXECUTE_SHELL_SCRIPT = QStringLiteral("rpmselfupdate.sh");
inline const QString CONSOLE_OUTPUT_LOG = QStringLiteral("consolelog.log");
inline const QString LOG_ENTRY_TAG = QStringLiteral("\n=============== Oxuware Installation Log ===============\n");
inline const QString LOG_END_TAG = QStringLiteral("\n==================================================================\n");
inline const QString NO_LOG_TAG = QStringLiteral("\nError: Update log is not generated by component.\n");

// Update engine
inline const QString ZQPUXBINARY = QStringLiteral("zqpux_bin_x64");
inline const QString ZQPUXBINARY_DEBRANDED = QStringLiteral("pux_bin_x64");
inline const QString GATHERLOGS_SCRIPT = QStringLiteral("gatherlogs.sh");
inline const QString ZQONCFGNAME = QStringLiteral("zqoncfg");
inline const QString ZQPUXDROPTABLE = QStringLiteral("zqpux_drop_table_x64");
inline const QString ZQPUXMIGRATION = QStringLiteral("zqpux_migration_x64");
inline const QString ZQPUXDROPTABLE_DEBRANDED = QStringLiteral("pux_drop_table_x64");
inline const QString ZQPUXMIGRATION_DEBRANDED = QStringLiteral("pux_migration_x64");
inline const QString ZQONCFGDLLNAME = QStringLiteral("libzqoncfg64.so");
inline const QString ZQPUXBUILDFILENAME = QStringLiteral("*pux*_b*.txt");
inline const QString ZQPUX_INPUT_FILE = QStringLiteral("-inputfile");
inline const QString ZQPUX_INPUT_FILE_ENC = QStringLiteral("-inputfileenc");
inline const QString ZQPUX_IGNORE_WARN = QStringLiteral("-ignore_warnings");
inline const QString ZQPUX_OPTIONAL_SNMP = QStringLiteral("-use_snmp");
inline const QString ZQPUX_BINARY_SILENT = QStringLiteral("-s");
inline const QString ZQPUX_VERSION = QStringLiteral("-v");
inline const QString ZQPUX_OVERRIDE_DB = QStringLiteral("-overridedb");
inline const QString ZQPUX_TPMBYPASS = QStringLiteral("-tpmbypass");
inline const QString ZQPUX_IGNORETPM = QStringLiteral("-ignore_tpm");
inline const QString ZQPUX_USE_LOC = QStringLiteral("SOURCEPATH=");
inline const QString ZQPUX_INSTALL_REP = QStringLiteral("INSTALLED_REPORT=YES");
inline const QString ZQPUX_COMBINED_REP = QStringLiteral("COMBINED_REPORT=YES");
inline const QString ZQPUX_SILENT = QStringLiteral("SILENT=YES");
inline const QString ZQPUX_REWRITE = QStringLiteral("REWRITE=YES");
inline const QString ZQPUX_DOWNGRADE = QStringLiteral("DOWNGRADE=YES");
inline const QString ZQPUX_FORCE_FW = QStringLiteral("FORCEROM=YES");
inline const QString ZQPUX_FORCE_SW = QStringLiteral("FORCESOFTWARE=YES");
inline const QString ZQPUX_FORCE_ALL = QStringLiteral("FORCEALL=YES");
inline const QString PUX_INPUTFILE_SECTION_TARGETS = QStringLiteral("[TARGETS]");
inline const QString PUX_INPUTFILE_HOST = QStringLiteral("HOST=localhost");
inline const QString PUX_INPUTFILE_USECURRENTCREDENTIAL = QStringLiteral("USECURRENTCREDENTIAL=YES");
inline const QString PUX_INPUTFILE_SECTION_END = QStringLiteral("[END]");
inline const QString PUX_INPUTFILE_OPTION_KEL_USERNAME = QStringLiteral("KEL_USERNAME");
inline const QString PUX_INPUTFILE_OPTION_KEL_PASSWORD = QStringLiteral("KEL_PASSWORD");
inline const QString ZQPUX_OPTIONAL_WMI = QStringLiteral("USEWMI=YES");
inline const QString ZQPUX_OPTIONAL_JVR = QStringLiteral("USEJVR=YES");
inline const QString ZQPUX_OPTIONAL_NOMGMT = QStringLiteral("NOMGMT=YES");
inline const QString ZQPUX_REBOOT_ALWAYS = QStringLiteral("REBOOTALLOWED=YES");
inline const QString ZQPUX_REBOOT_MSG = QStringLiteral("REBOOTMESSAGE=");
inline const QString ZQPUX_REBOOT_DELAY = QStringLiteral("REBOOTDELAY=");
inline const QString ZQPUX_INPUT_FILENAME_STAGE = QStringLiteral("stageinputfile.txt");
inline const QString ZQPUX_INPUT_FILENAME_DEPLOY = QStringLiteral("deployinputfile.txt");
inline const QString ZQPUX_INPUT_FILENAME_VERIFY = QStringLiteral("verifyinputfile.txt");
inline const QString ZQPUX_DESC = QStringLiteral("Puxware");
inline const QString ZQPUX_TEMP_LOCATION_LINUX = QStringLiteral("/tmp/ZQPUX/localhost/");
inline const QString DEV_NULL_REDIRECT = QStringLiteral("/dev/null");
inline const QString REDIRECT_STANDARD_OUT = QStringLiteral("2>&1");

// Signature tools
inline const QString SHA512SUM = QStringLiteral("sha512sum -c");
inline const QString SHA_EXT = QStringLiteral(".sha512");
inline const QString TOUCH_OPTIONS = QStringLiteral("--touch");
inline const QString ZQPUX = QStringLiteral("zqpux");
inline const QString PUX = QStringLiteral("pux");
inline const QString QPK = QStringLiteral("qpk");
inline const QString RPM_COMMAND = QStringLiteral("rpm");
inline const QString IMPORT_OPTION = QStringLiteral("--import");
inline const QString TAR_COMMAND = QStringLiteral("tar");
inline const QString TAR_OPTIONS = QStringLiteral("-xvf");
inline const QString CHECKSIG = QStringLiteral("--checksig");
inline const QString QPI = QStringLiteral("-qpi");
inline const QString QI = QStringLiteral("-qi");
inline const QString QA = QStringLiteral("-qa");
inline const QString Q = QStringLiteral("-q");
inline const QString QA_GREP = QStringLiteral("-qa | grep");
inline const QString GREP_SIGNATURE = QStringLiteral("| grep -i signature");
inline const QString GPG_KEY_FILE = QStringLiteral(".GPGimportkeys");
inline const QString GPG_GPGKEY = QStringLiteral("gpg-pubkey");
inline const QString RPM_CHECKSIG_REGEX = QStringLiteral("^(.*\\.rpm):((?!NOT OK)[\\s\\S])*OK$");

// Program and file names
inline const QString ZQOXUNAME = QStringLiteral("oxu");
inline const QString ZQOXUVERIFY = QStringLiteral("-verify");
inline const QString HELP_FILE_NAME = QStringLiteral("../doc/OnDemandHelp.txt");
inline const QString EXPORT_CONFIG_DEFAULT_FILE_NAME = QStringLiteral("OxuwaresConfiguration");
inline const QString EXPORT_SYSTEM_INVENTORY_FILE_NAME = QStringLiteral("ExportedSystemInventoryData.json");
inline const QString REGEX_BIOS = QStringLiteral("(biosActuatorZIP[0-9]*)");
inline const QString REGEX_STORAGE = QStringLiteral("(localStorageActuatorZIP[0-9]*)");
inline const QString LOCALSTORAGE_ACTUATOR_ZIP = QStringLiteral("localStorageActuatorZIP");
inline const QString BIOS_ACTUATOR_ZIP = QStringLiteral("biosActuatorZIP");
inline const QString BIOS_ACTUATOR_ZIP_SIG = QStringLiteral("biosActuatorZIP.sig");
inline const QString LOCALSTORAGE_ACTUATOR_ZIP_SIG = QStringLiteral("localStorageActuatorZIP.sig");

// Request states a settings record may carry. "Idle" is written when no request
// is open and is deliberately not in this list; readers that admit it test it
// beside the list.
inline const QStringList NValidStates = {
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("ActivateFailed"), QStringLiteral("Activated"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};
