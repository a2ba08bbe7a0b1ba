// Named texts shared by the whole program: one spelling per word.
// Each is defined once, in constants.cpp, and made before every other static
// of the program, so any static may use them. Inline variables would copy
// their guarded start-up code into each of the hundred-odd units that
// include this header.
#pragma once

#include <QString>
#include <QStringList>

#ifdef OXU_CONSTANTS_DEFINE
// init_priority orders start-up across units: lower numbers run first, objects without the
// attribute run last, and numbers up to 100 are reserved for the implementation. A static given a
// number below 200 would run before these texts exist.
#define OXU_EARLY __attribute__((init_priority(200)))
// The extern declaration must come first: a namespace-scope const has internal linkage by default,
// and references from other units would then not link. QStringLiteral builds the characters at
// compile time, so text must be a literal; adjacent literals join, as in the last entry. The
// caller supplies the final semicolon.
#define OXU_TEXT(name, text) \
    extern const QString name;   \
    const QString name OXU_EARLY = QStringLiteral(text)
#else
// Here the preprocessor drops text, so units that do not define OXU_CONSTANTS_DEFINE get a bare
// declaration and take the value from the linked definition.
#define OXU_TEXT(name, text) extern const QString name
#endif


// Base constants
OXU_TEXT(AESKEY_FILE, "//oxu_aes");
OXU_TEXT(HIGHSECURITYMODE_CREDENTIALS, "highsecurity_mode_credentials");
OXU_TEXT(HIGHSECURITYMODE_SESSIONID, "highsecurity_mode_sessionid");
OXU_TEXT(OXU_INSTALL_PATH, "/opt/oxu/");
OXU_TEXT(REPLACINGSTRING, "<********>");
OXU_TEXT(REGEX_URI_CHECK, "htt[ps]+://.*:.*@.*");
// The group keeps the spacing as found: "Mk 10" yields "Mk 10" and "Mk10" yields "Mk10", so
// normalise before comparing two results.
OXU_TEXT(REGEX_SYSTEM_GENERATION, "(Mk\\s*\\d+)");
// Group 1 is the rest of the line after the label and its spaces, since a dot does not match a
// newline by default; trailing blanks stay in it.
OXU_TEXT(REGEX_PRODUCT_NAME, "Product Name: *(.+)");

// Namespace names
OXU_TEXT(ZQTOOLS_NS, "ZQOXU");
OXU_TEXT(ZQTOOLS_SETTINGS_NS, "Settings");
OXU_TEXT(ZQTOOLS_DEPLOY_RESULTS_NS, "DeployResults");
OXU_TEXT(ZQTOOLS_SYSTEM_INVENTORY_NS, "SystemInventory");
OXU_TEXT(OS_SETTINGS_NS, "ZqServerSettings");
OXU_TEXT(OS_FWSETTINGS_NS, "firmwaredriverbaselinesettings");
OXU_TEXT(OS_YKTASKSETTINGS_NS, "yktasksettings");
OXU_TEXT(ZQTOOLS_TASKSETTINGS_NS, "tasksettings");
OXU_TEXT(KEL_TASK_QUEUE, "updatetaskqueue");
OXU_TEXT(STAGING_DIRECTORY_NAME, "stagingdirectory");

// Operation words and REST tool arguments
OXU_TEXT(RESTPOST, "rawpost");
OXU_TEXT(RESTGET, "rawget");
OXU_TEXT(RESTPATCH, "rawpatch");
OXU_TEXT(RESTDELETE, "rawdelete");
OXU_TEXT(RESTPUT, "rawput");
OXU_TEXT(RESTDOWNLOADCOMP, "downloadcomp");
OXU_TEXT(RESTGOOEY, "zqgooey");
// The REST_ names from here to REST_DOWNLOADCOMP hold the same words as the RESTPOST group above,
// as separate strings. A changed word has to be changed in both.
OXU_TEXT(REST_POST, "rawpost");
OXU_TEXT(REST_GET, "rawget");
OXU_TEXT(REST_PATCH, "rawpatch");
OXU_TEXT(REST_DELETE, "rawdelete");
OXU_TEXT(REST_PUT, "rawput");
OXU_TEXT(REST_ZQGOOEY, "zqgooey");
OXU_TEXT(REST_DOWNLOADCOMP, "downloadcomp");
OXU_TEXT(REST_OUTDIR, "--outdir");
OXU_TEXT(REST_COMMAND_ARG, "-e");
OXU_TEXT(REST_COMMAND_ARG_BINFILE, "--binfile");
OXU_TEXT(PAYLOAD_ARG, "-f");
OXU_TEXT(PAYLOAD_FILENAME, "JsonPayload");
OXU_TEXT(CONTENT_ARG, "-c");
OXU_TEXT(CONTENT_TYPE_VALUE, "application/json");
OXU_TEXT(ZQBLOBEXENAME, "zqblob");
// Written out in full, not built from OXU_INSTALL_PATH, so moving the installation means editing
// this path and the next one too.
OXU_TEXT(ZQREST_LOG_FILE_LOCATION_LINUX, "/opt/oxu/rest/usr/sbin/");
OXU_TEXT(REST_BINARY_LOCATION_LINUX, "/opt/oxu/rest/usr/sbin/kelrest");
// Relative paths such as this one resolve against the process's working folder, not the
// executable's, when handed to a file call as they stand.
OXU_TEXT(ZQREST_BINARY_FILE, "../rest/kelrest.exe");
OXU_TEXT(ZQOXU_JSON, "../schemas/OXU.json");
OXU_TEXT(ZQOXU_TASKSETTINGS_JSON, "../schemas/OXUTasksettings.json");
OXU_TEXT(REGISTRY_EN, "../schemas/OXURegistryEN_Redfish.json");
OXU_TEXT(REGISTRY_SEQUENCE, "../schemas/OXURegisterSequence.json");

// Resource paths
OXU_TEXT(EXPANDED_KEL_TASK_QUEUE_QUERY, "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
// The query asks the service to return the collection's members inline instead of as links. Keep
// it away from an unquoted shell line, where $expand would be replaced as a variable.
OXU_TEXT(EXPANDED_KEL_COMPONENT_QUEUE_QUERY, "/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
// This and the next text equal the two _QUERY texts above; keep the pairs in step.
OXU_TEXT(EXPANDED_UPDATETASKQUEUE_URI, "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
OXU_TEXT(EXPANDED_COMPONENTQUEUE_URI, "/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
// The letter case differs from the expanded form above, so a case-sensitive prefix test of one
// against the other fails.
OXU_TEXT(UPDATETASKQUEUE_URI, "/redfish/v1/updateService/updatetaskqueue/");
OXU_TEXT(SECURITY_SERVICE_URI, "/redfish/v1/Managers/1/SecurityService/");
OXU_TEXT(CERTIFICATE_URI, "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
OXU_TEXT(SESSIONS_URI, "/redfish/v1/Sessions/");
OXU_TEXT(ZQTOOLS_URI_END_LEGACY, "/zqoxu");
// The Redfish ending carries a closing slash and the other two do not: a path ending in "/zqoxu/"
// fails an ends-with test for "/zqoxu". The server-settings endings below follow the same pattern.
OXU_TEXT(ZQTOOLS_URI_END_REDFISH, "/zqoxu/");
OXU_TEXT(ZQTOOLS_URI_END, "/zqoxu");
OXU_TEXT(OS_SETTINGS_URI_END_LEGACY, "/zqserversettings");
OXU_TEXT(OS_SETTINGS_URI_END_REDFISH, "/zqserversettings/");
OXU_TEXT(OS_SETTINGS_URI_END, "/zqserversettings");
// The blanks at both ends let it be joined into a command line without separators. Passed as a
// single argument or used as a path, it must be trimmed first.
OXU_TEXT(REST_URI, " /rest/v1 ");
OXU_TEXT(PROVIDER_URI, "/rest/v1/Providers");
OXU_TEXT(MANAGER_URI, "/rest/v1/Managers");
OXU_TEXT(SYSTEMS_URI, "/rest/v1/Systems");
// The version is part of each of these registry and schema paths, so a new one has to be entered
// in all six.
OXU_TEXT(ZQTOOLS_REGISTRY_PATH_EN, "/rest/v1/registrystore/registries/en/oxureg.2.5.0");
OXU_TEXT(ZQTOOLS_REGISTRY_PATH_JP, "/rest/v1/registrystore/registries/jp/oxureg.2.5.0");
OXU_TEXT(ZQTOOLS_SCHEMA_ZQTOOLS_NS, "/rest/v1/schemastore/en/oxu.2.5.0");
OXU_TEXT(ZQTOOLS_SCHEMA_ZQTOOLS_SETTINGS_NS, "/rest/v1/schemastore/en/oxusettings.2.5.0");
OXU_TEXT(ZQTOOLS_SCHEMA_ZQTOOLS_DEPLOYRESULTS_NS, "/rest/v1/schemastore/en/oxudeployresults.2.5.0");
OXU_TEXT(ZQTOOLS_SCHEMA_ZQTOOLS_INVENTORYRESULTS_NS, "/rest/v1/schemastore/en/oxusysteminventory.2.5.0");

// Security-state and certificate-login words
OXU_TEXT(SECURITY_SERVICE_STATE, "SecurityState");
OXU_TEXT(SECURITY_SERVICE_STATE_HIGHSECURITY, "HighSecurity");
OXU_TEXT(SECURITY_SERVICE_STATE_SUITEB, "SuiteB");
OXU_TEXT(SECURITY_SERVICE_STATE_FIPS, "FIPS");
OXU_TEXT(CERTIFICATE_LOGIN_ENABLED, "CertificateLoginEnabled");
OXU_TEXT(STRICT_CAC_MODE_ENABLED, "StrictCACModeEnabled");

// JSON member names
OXU_TEXT(LINKS_TAG, "links");
OXU_TEXT(VIRTUAL_MEDIA, "VirtualMedia");
OXU_TEXT(MEDIA_TYPES, "MediaTypes");
OXU_TEXT(MEDIA_INSERTED, "Inserted");
OXU_TEXT(MEMBER_TAG, "Member");
OXU_TEXT(MEMBERS_TAG, "Members");
OXU_TEXT(RESOURCES_TAG, "Resources");
// Older REST resources name a link's target "href"; Redfish uses "@odata.id", defined below. JSON
// member names are case-sensitive.
OXU_TEXT(HREF_TAG, "href");
OXU_TEXT(TYPE_TAG, "Type");
OXU_TEXT(FIRMWARE_TAG, "Firmware");
OXU_TEXT(CURRENT_TAG, "Current");
OXU_TEXT(VERSIONSTRING_TAG, "VersionString");
OXU_TEXT(FIRMWARE_VERSION_TAG, "FirmwareVersion");
OXU_TEXT(REGSEQ_TAG, "RegisterSequence");
OXU_TEXT(TRUSTEDMODULES_TAG, "TrustedModules");
OXU_TEXT(OEM_TAG, "Oem");
OXU_TEXT(STATUS_TAG, "Status");
OXU_TEXT(TPM_STATE_TAG, "State");
// Compare the whole value: "PresentEnabled" contains "Enabled", so a substring test for the latter
// accepts both.
OXU_TEXT(PRESENT_AND_ENABLED, "PresentEnabled");
OXU_TEXT(TPM_STATE_ENABLED, "Enabled");
OXU_TEXT(ODATA_ID, "@odata.id");
OXU_TEXT(ODATA_TYPE, "@odata.type");
OXU_TEXT(ODATA_CONTEXT, "@odata.context");
OXU_TEXT(MSG_EXTENSION_INFO, "@Message.ExtendedInfo");
OXU_TEXT(MSGID, "MessageId");
// Group 1 is the generation, 4 or 5, and group 2 the version: "Kel 5 version 2.44" gives "5" and
// "2.44". Two digits are required after the dot, so "2.4" does not match. The next pattern accepts
// "Kel 5 v2.44" and numbers its groups alike, so both results can be read the same way.
OXU_TEXT(REGEX_REDFISH_KEL_VERSION, "Kel ([45]) version ([0-9]+\\.[0-9][0-9])");
OXU_TEXT(REGEX_KEL_VERSION, "Kel ([45]) v([0-9]+\\.[0-9][0-9])");

// File-cache keys
OXU_TEXT(RIS_FILE_CACHE_ENTRY_ZQOXU_NAME_SPACE_REF, "zqoxuNSRef");
OXU_TEXT(RIS_FILE_CACHE_ENTRY_YK_NAME_SPACE_REF, "ykNSRef");
OXU_TEXT(RIS_FILE_CACHE_ENTRY_ZQOXU_PROVIDER_URL, "zqoxuProviderURL");
OXU_TEXT(RIS_FILE_CACHE_ENTRY_KEL_FW_VERSION, "KelFWVersion");
OXU_TEXT(RIS_FILE_CACHE_ENTRY_KEL_TYPE, "KelType");
OXU_TEXT(RIS_FILE_CACHE_ENTRY_ZQOXU_PROVIDER_TYPE, "zqoxuProviderType");

// Update results
OXU_TEXT(UpdateFailed, "UpdateFailed");
OXU_TEXT(UpdateSuccess, "SuccessFeedback");
// A prefix of the UpdateSuccess text, "SuccessFeedback", so the two need an exact comparison.
OXU_TEXT(UpdateSuccessOnly, "Success");
OXU_TEXT(UpdateRebootRequired, "SystemResetRequired");
OXU_TEXT(UpdateDeviceResetRequired, "DeviceResetRequired");
OXU_TEXT(UpToDate, "AlreadyUpToDate");
OXU_TEXT(UpdateRepositoryUnavailable, "UpdateRepositoryUnavailable");
OXU_TEXT(UpdateNotApplicable, "UpdateNotApplicable");
OXU_TEXT(UpdateBadParameter, "UpdateBadParameter");
OXU_TEXT(UpdateInvalidOS, "UpdateInvalidOS");
OXU_TEXT(UpdateInvalidFile, "UpdateInvalidFile");
// Also the tail of "SystemResetRequired" and "DeviceResetRequired"; a contains or ends-with test
// would confuse the three.
OXU_TEXT(UpdateResetRequired, "ResetRequired");
OXU_TEXT(UpdateCancelled, "UpdateCancelled");
OXU_TEXT(UpdateAlreadyInProgress, "UpdateAlreadyInProgress");
OXU_TEXT(UpdateDependencyFailure, "UpdateDependencyFailure");
OXU_TEXT(UpdateInternalError, "InternalError");
OXU_TEXT(FWFlashTPMOverrideEnabled, "FWFlashTPMOverrideEnabled");

// Component installation
OXU_TEXT(gFwRPMExecParams, "-Uvh --noscripts --nodeps --replacefiles --replacepkgs --oldpackage");
// Unlike the firmware set, this one lets the package's scripts run. Both are one string of several
// options: split at the blanks before filling CChildProcess's args, which are passed as they
// stand, or rpm receives a single unknown option.
OXU_TEXT(gSwRPMExecParams, "-Uvh --nodeps --replacefiles --replacepkgs --oldpackage");
OXU_TEXT(gzqsetupParams, "-s");
OXU_TEXT(gwindowsCompParams, "/s");
OXU_TEXT(gSwZIPExecParams, "software vib install");
OXU_TEXT(gFwZIPExecParams, "-s -f");
// Ends in -d, so the depot to be listed must follow as its value.
OXU_TEXT(validateVIBCommand, "esxcli software sources vib list -d");
OXU_TEXT(VDX_LOG_FILE, "/var/vdx/Component.log");
// No closing slash here, unlike OXU_INSTALL_PATH: add one before appending a file name.
OXU_TEXT(VDX_LOG_DIR, "/var/vdx");
OXU_TEXT(RPM_REBOOT_REQUIRED_FLAG, "/var/vdx/zqx-rpm-reboot-required");
OXU_TEXT(RPM_EXECUTE_SHELL_SCRIPT, "rpmselfupdate.sh");
OXU_TEXT(CONSOLE_OUTPUT_LOG, "consolelog.log");
OXU_TEXT(LOG_ENTRY_TAG, "\n=============== Oxuware Installation Log ===============\n");
OXU_TEXT(LOG_END_TAG, "\n==================================================================\n");
OXU_TEXT(NO_LOG_TAG, "\nError: Update log is not generated by component.\n");

// Update engine
OXU_TEXT(ZQPUXBINARY, "zqpux_bin_x64");
// Also a substring of the branded name "zqpux_bin_x64", so a contains test for it finds either
// program.
OXU_TEXT(ZQPUXBINARY_DEBRANDED, "pux_bin_x64");
OXU_TEXT(GATHERLOGS_SCRIPT, "gatherlogs.sh");
OXU_TEXT(ZQONCFGNAME, "zqoncfg");
OXU_TEXT(ZQPUXDROPTABLE, "zqpux_drop_table_x64");
OXU_TEXT(ZQPUXMIGRATION, "zqpux_migration_x64");
OXU_TEXT(ZQPUXDROPTABLE_DEBRANDED, "pux_drop_table_x64");
OXU_TEXT(ZQPUXMIGRATION_DEBRANDED, "pux_migration_x64");
OXU_TEXT(ZQONCFGDLLNAME, "libzqoncfg64.so");
// A file-name wildcard, not a regular expression. The first star may match nothing, so
// "zqpux_b12.txt" and "pux_b12.txt" both fit.
OXU_TEXT(ZQPUXBUILDFILENAME, "*pux*_b*.txt");
OXU_TEXT(ZQPUX_INPUT_FILE, "-inputfile");
OXU_TEXT(ZQPUX_INPUT_FILE_ENC, "-inputfileenc");
OXU_TEXT(ZQPUX_IGNORE_WARN, "-ignore_warnings");
OXU_TEXT(ZQPUX_OPTIONAL_SNMP, "-use_snmp");
OXU_TEXT(ZQPUX_BINARY_SILENT, "-s");
OXU_TEXT(ZQPUX_VERSION, "-v");
OXU_TEXT(ZQPUX_OVERRIDE_DB, "-overridedb");
OXU_TEXT(ZQPUX_TPMBYPASS, "-tpmbypass");
OXU_TEXT(ZQPUX_IGNORETPM, "-ignore_tpm");
// Texts ending in "=" need their value appended, as do REBOOTMESSAGE and REBOOTDELAY below; those
// ending in "=YES" are complete settings.
OXU_TEXT(ZQPUX_USE_LOC, "SOURCEPATH=");
OXU_TEXT(ZQPUX_INSTALL_REP, "INSTALLED_REPORT=YES");
OXU_TEXT(ZQPUX_COMBINED_REP, "COMBINED_REPORT=YES");
OXU_TEXT(ZQPUX_SILENT, "SILENT=YES");
OXU_TEXT(ZQPUX_REWRITE, "REWRITE=YES");
OXU_TEXT(ZQPUX_DOWNGRADE, "DOWNGRADE=YES");
OXU_TEXT(ZQPUX_FORCE_FW, "FORCEROM=YES");
OXU_TEXT(ZQPUX_FORCE_SW, "FORCESOFTWARE=YES");
OXU_TEXT(ZQPUX_FORCE_ALL, "FORCEALL=YES");
OXU_TEXT(PUX_INPUTFILE_SECTION_TARGETS, "[TARGETS]");
OXU_TEXT(PUX_INPUTFILE_HOST, "HOST=localhost");
OXU_TEXT(PUX_INPUTFILE_USECURRENTCREDENTIAL, "USECURRENTCREDENTIAL=YES");
OXU_TEXT(PUX_INPUTFILE_SECTION_END, "[END]");
// Unlike the settings above, this name and the next have no "=", so the writer must add it along
// with the value.
OXU_TEXT(PUX_INPUTFILE_OPTION_KEL_USERNAME, "KEL_USERNAME");
OXU_TEXT(PUX_INPUTFILE_OPTION_KEL_PASSWORD, "KEL_PASSWORD");
OXU_TEXT(ZQPUX_OPTIONAL_WMI, "USEWMI=YES");
OXU_TEXT(ZQPUX_OPTIONAL_JVR, "USEJVR=YES");
OXU_TEXT(ZQPUX_OPTIONAL_NOMGMT, "NOMGMT=YES");
OXU_TEXT(ZQPUX_REBOOT_ALWAYS, "REBOOTALLOWED=YES");
OXU_TEXT(ZQPUX_REBOOT_MSG, "REBOOTMESSAGE=");
OXU_TEXT(ZQPUX_REBOOT_DELAY, "REBOOTDELAY=");
OXU_TEXT(ZQPUX_INPUT_FILENAME_STAGE, "stageinputfile.txt");
OXU_TEXT(ZQPUX_INPUT_FILENAME_DEPLOY, "deployinputfile.txt");
OXU_TEXT(ZQPUX_INPUT_FILENAME_VERIFY, "verifyinputfile.txt");
OXU_TEXT(ZQPUX_DESC, "Puxware");
OXU_TEXT(ZQPUX_TEMP_LOCATION_LINUX, "/tmp/ZQPUX/localhost/");
OXU_TEXT(DEV_NULL_REDIRECT, "/dev/null");
// Understood by a shell alone; CChildProcess gets the same effect with Output::Merge. In a shell
// line it must follow the redirection of standard output: "> /dev/null 2>&1" discards both
// streams, while the reverse order leaves errors on the old output.
OXU_TEXT(REDIRECT_STANDARD_OUT, "2>&1");

// Signature tools
OXU_TEXT(SHA512SUM, "sha512sum -c");
// sha512sum -c reads file names from the list it is given and looks up relative ones from the
// working folder, so that folder matters to the check.
OXU_TEXT(SHA_EXT, ".sha512");
OXU_TEXT(TOUCH_OPTIONS, "--touch");
OXU_TEXT(ZQPUX, "zqpux");
OXU_TEXT(PUX, "pux");
OXU_TEXT(QPK, "qpk");
OXU_TEXT(RPM_COMMAND, "rpm");
OXU_TEXT(IMPORT_OPTION, "--import");
OXU_TEXT(TAR_COMMAND, "tar");
OXU_TEXT(TAR_OPTIONS, "-xvf");
OXU_TEXT(CHECKSIG, "--checksig");
// -qpi reads a package file, while -qi below asks about an installed package by name.
OXU_TEXT(QPI, "-qpi");
OXU_TEXT(QI, "-qi");
OXU_TEXT(QA, "-qa");
OXU_TEXT(Q, "-q");
// The pipe here and in GREP_SIGNATURE needs a shell; as plain arguments, "|" and "grep" would go
// to rpm itself.
OXU_TEXT(QA_GREP, "-qa | grep");
OXU_TEXT(GREP_SIGNATURE, "| grep -i signature");
OXU_TEXT(GPG_KEY_FILE, ".GPGimportkeys");
// rpm records imported keys as packages of this name, so a package query can find them.
OXU_TEXT(GPG_GPGKEY, "gpg-pubkey");
// Each character after the colon is taken only if "NOT OK" does not start there. "a.rpm: digests
// signatures OK" matches with "a.rpm" in group 1; "a.rpm: digests SIGNATURES NOT OK" fails at the
// N. [\s\S] also crosses line breaks, so by default one "NOT OK" further down fails the whole
// text.
OXU_TEXT(RPM_CHECKSIG_REGEX, "^(.*\\.rpm):((?!NOT OK)[\\s\\S])*OK$");

// Program and file names
OXU_TEXT(ZQOXUNAME, "oxu");
OXU_TEXT(ZQOXUVERIFY, "-verify");
OXU_TEXT(HELP_FILE_NAME, "../doc/OnDemandHelp.txt");
// Has no extension, unlike the inventory name below, which already ends in ".json".
OXU_TEXT(EXPORT_CONFIG_DEFAULT_FILE_NAME, "OxuwaresConfiguration");
OXU_TEXT(EXPORT_SYSTEM_INVENTORY_FILE_NAME, "ExportedSystemInventoryData.json");
// The digits are optional: "biosActuatorZIP" and "biosActuatorZIP12" are captured whole, and
// "biosActuatorZIP.sig" yields the part before the dot. The storage pattern works alike.
OXU_TEXT(REGEX_BIOS, "(biosActuatorZIP[0-9]*)");
OXU_TEXT(REGEX_STORAGE, "(localStorageActuatorZIP[0-9]*)");
OXU_TEXT(LOCALSTORAGE_ACTUATOR_ZIP, "localStorageActuatorZIP");
OXU_TEXT(BIOS_ACTUATOR_ZIP, "biosActuatorZIP");
OXU_TEXT(BIOS_ACTUATOR_ZIP_SIG, "biosActuatorZIP.sig");
OXU_TEXT(LOCALSTORAGE_ACTUATOR_ZIP_SIG, "localStorageActuatorZIP.sig");
// An on-demand run refused because another run of the program is at work.
OXU_TEXT(ANOTHER_ONDEMAND_INSTANCE_TEXT, "Another Instance of NOXU ondemand instance is running already / update "
                                         "through NOXU is happening in background. Please retry the command later");

#undef OXU_TEXT
