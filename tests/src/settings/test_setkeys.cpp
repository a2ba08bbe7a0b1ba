// The set executor's keys against kelsim: what each key stores and prints,
// who may set it in which state, and the run around them (print order, one
// write per namespace, follow-ups, backup, result).
#include "tests/src/settings/settings_fixture.h"

#include "common/src/stagingfolder.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"

using namespace oxutest;

namespace {

struct KeyCase {
    int code;
    const char* value;
    bool root;           // member of "ZQOXU" (else "Settings")
    const char* member;  // a top-level member, or "Child/Member"
    QJsonValue stored;
    const char* printed;  // the whole printed text, line ends as "\n"
};

QJsonValue memberOf(const QJsonObject& doc, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() == 2)
        return doc.value(parts[0]).toObject().value(parts[1]);
    return doc.value(path);
}

}  // namespace

TEST_F(SettingsTest, EachKeyStoresItsMemberAndPrintsItsText)
{
    const KeyCase cases[] = {
        {SETPARAM_POLLINGINTERVALINMINUTES, "30", true, "PollingIntervalInMinutes", 30,
         "Set PollingIntervalInMinutes : 30"},
        {SETPARAM_POLLINGINTERVALINMINUTES, "1441", true, "PollingIntervalInMinutes", 5,
         "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)"},
        {SETPARAM_IGNOREWARNINGS, "TRUE", false, "IgnoreWarnings", true, "Set IgnoreWarnings: True"},
        {SETPARAM_SAVELOGS, "maybe", false, "SaveLogs", false, "Failed to set SaveLogs"},
        {SETPARAM_TPMBYPASSFLAG, "true", false, "TpmByPassFlag", true, "Set TpmByPassFlag: True"},
        {SETPARAM_STAGERETRYCOUNT, "7", false, "StageRetryCount", 7, "Set StageRetryCount: 7"},
        {SETPARAM_STAGERETRYCOUNT, "11", false, "StageRetryCount", 3,
         "Failed to set StageRetryCount: Value given is out of range (0-10)"},
        {SETPARAM_REBOOTDELAY, "120", false, "RebootOptions/DelaySeconds", 120,
         "Set RebootDelay: 120\nRebootOptions settings will take effect during the next activation operation"},
        {SETPARAM_ACTION, "Always", false, "RebootOptions/Action", "Always",
         "Set RebootAction: Always\nRebootOptions settings will take effect during the next activation operation"},
        {SETPARAM_FORCE, "downgrade", false, "InstallationOptions/Downgrade", true,
         "Set ForceOptions: downgrade\nForce options will take effect during next stage/deploy operation"},
        {SETPARAM_REBOOTALLOWED, "no", false, "RebootAllowed", false, "Successfully set reboot allowed flag to : false"},
        {SETPARAM_ENABLEKELQUEUEDUPDATES, "False", false, "EnableKelQueuedUpdates", false,
         "Successfully set Enable Kel queued update to : false"},
        {SETPARAM_INSTALLSTAGEOCCURREDMODE, "AutoStage", false, "InstallOrStageOccurredViaMode", "AutoStage", ""},
        {SETPARAM_KELUSERNAME, "admin", true, "Mode", "OnDemand", ""},
        {SETPARAM_MODE, "AutoStage", true, "Mode", "AutoStage", "Set Mode: AutoStage\nService will be registered and started"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("code %1 value %2").arg(c.code).arg(QLatin1String(c.value)).toStdString());
        seedRoot();
        seedSettings();
        runSet({{c.code, QString::fromLatin1(c.value)}});
        const QJsonObject doc = c.root ? resource(paths::root) : settingsDoc();
        EXPECT_EQ(c.stored, memberOf(doc, QLatin1String(c.member)));
        EXPECT_EQ(QString::fromLatin1(c.printed), out.join(QLatin1Char(QLatin1Char(10))).trimmed());
    }
    CGlobal::isAuto = false;
}

TEST_F(SettingsTest, ForceAddsToTheOptionsSetAndNoneClearsThem)
{
    QJsonObject settingsOver{{"InstallationOptions", QJsonObject{{"Rewrite", true}, {"Downgrade", false}}}};
    seedSettings(settingsOver);
    runSet({{SETPARAM_FORCE, "DOWNGRADE"}});
    QJsonObject io = settingsValue("InstallationOptions").toObject();
    EXPECT_TRUE(io.value("Rewrite").toBool());
    EXPECT_TRUE(io.value("Downgrade").toBool());
    runSet({{SETPARAM_FORCE, "ALL,None"}});
    io = settingsValue("InstallationOptions").toObject();
    for (const char* m : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"})
        EXPECT_FALSE(io.value(m).toBool(true)) << m;
}

// The option lists store into the records the installed defaults hold; a
// Settings document without the record fails the command, 14.
TEST_F(SettingsTest, OptionListsStoreIntoTheInstalledDefaultsAndAMissingRecordFailsTheCommand)
{
    struct Case {
        int code;
        const char* value;
        const char* record;
        QStringList on, off;
        const char* failed;
    };
    const Case cases[] = {
        {SETPARAM_OPTIONALCOMPONENTS, "JVR,SNMP", "OptionalComponents", {"JVR", "SNMP"}, {"WBEM"},
         "Failed to set OptionalComponents"},
        {SETPARAM_FORCE, "REWRITE,SOFTWARE", "InstallationOptions", {"Rewrite", "SoftwareOnly"},
         {"Downgrade", "FirmwareOnly"}, "Failed to set ForceOptions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        seedSettings();
        EXPECT_EQ(0, runSet({{c.code, QLatin1String(c.value)}})) << qPrintable(out.join('\n'));
        const QJsonObject record = settingsValue(c.record).toObject();
        for (const QString& m : c.on)
            EXPECT_EQ(QJsonValue(true), record.value(m)) << qPrintable(m);
        for (const QString& m : c.off)
            EXPECT_EQ(QJsonValue(false), record.value(m)) << qPrintable(m);

        QJsonObject without = defaults("OXUSettings_Mk10.json");
        without.remove(QLatin1String(c.record));
        ASSERT_EQ(200, put(paths::settings, without));
        EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, runSet({{c.code, QLatin1String(c.value)}}));
        EXPECT_TRUE(out.contains(QLatin1String(c.failed))) << qPrintable(out.join('\n'));
        EXPECT_FALSE(settingsDoc().contains(QLatin1String(c.record)));
    }
}

TEST_F(SettingsTest, ABaselineIsStoredUnmaskedShownMaskedAndMakesTheRequestPending)
{
    seedSettings(QJsonObject{{"DirectDeploy", true}, {"UriBaselineVersion", "1.0"}});
    seedRoot(QJsonObject{{"OperationRequestor", "Kel Tessera"}});
    const QString uri = QStringLiteral("http://user:secret@repo.example/b.iso");
    EXPECT_EQ(0, runSet({{SETPARAM_BASELINEURI, uri}}));
    EXPECT_EQ(uri, settingsValue("UriBaseline").toString());
    EXPECT_EQ("", settingsValue("UriBaselineVersion").toString());
    EXPECT_EQ("Pending", settingsValue("RequestStatus").toString());
    EXPECT_FALSE(settingsValue("EnableKelQueuedUpdates").toBool());
    EXPECT_FALSE(settingsValue("DirectDeploy").toBool());
    EXPECT_EQ("OS Administrator", rootString("OperationRequestor"));
    EXPECT_FALSE(out.join('\n').contains("secret"));
    EXPECT_TRUE(out.join(QLatin1Char(10)).contains("Set Baseline URI: http://<********>repo.example/b.iso")) << out.join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(out.contains("Issue stage/deploy/deployreboot command for the new baseline setting to take effect"));

    // From an import neither the request state nor the requestor moves.
    seedSettings();
    seedRoot(QJsonObject{{"OperationRequestor", "Kel Tessera"}});
    EXPECT_EQ(0, runSet({{SETPARAM_BASELINEURI, uri}}, true));
    EXPECT_EQ("Idle", settingsValue("RequestStatus").toString());
    EXPECT_EQ("Kel Tessera", rootString("OperationRequestor"));
}

TEST_F(SettingsTest, EnablingQueuedUpdatesOnTheCommandLineResetsTheBaseline)
{
    seedSettings(QJsonObject{{"EnableKelQueuedUpdates", false}, {"UriBaseline", "http://r/b.iso"}});
    EXPECT_EQ(0, runSet({{SETPARAM_BASELINEURI, "http://r/c.iso"}, {SETPARAM_ENABLEKELQUEUEDUPDATES, "true"}}));
    EXPECT_EQ("None", settingsValue("UriBaseline").toString());
    EXPECT_TRUE(settingsValue("EnableKelQueuedUpdates").toBool());
    EXPECT_EQ("Idle", settingsValue("RequestStatus").toString());  // the pending request was withdrawn

    seedSettings(QJsonObject{{"EnableKelQueuedUpdates", false}, {"UriBaseline", "http://r/b.iso"}});
    EXPECT_EQ(0, runSet({{SETPARAM_ENABLEKELQUEUEDUPDATES, "true"}}, true));
    EXPECT_EQ("http://r/b.iso", settingsValue("UriBaseline").toString());
}

struct PermissionCase {
    const char* state;
    const char* requestor;
    int code;
    const char* value;
    bool allowed;
    const char* text;  // the refusal printed, or "" for none
};

TEST_F(SettingsTest, ThePermissionMatrixDecidesByStateAndRequestor)
{
    const PermissionCase cases[] = {
        {"Staging", "OS Administrator", SETPARAM_STAGINGDIRECTORY, "/x", false,
         "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory cannot be changed in this "
         "state."},
        {"Activating", "OS Administrator", SETPARAM_STAGINGDIRECTORY, "/x", false,
         "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory cannot be changed in "
         "this state."},
        // The pending word ends in "ing" but never holds the folder, in any case.
        {"PENDING", "OS Administrator", SETPARAM_STAGINGDIRECTORY, "/x", true, ""},
        {"installing", "OS Administrator", SETPARAM_STAGINGDIRECTORY, "/x", false,
         "Failed to set StagingDirectory: Current deploy status is installing. Staging directory cannot be changed in "
         "this state."},
        {"Staging", "OS Administrator", SETPARAM_FORCE, "REWRITE", false,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"},
        {"staging", "OS Administrator", SETPARAM_OPTIONALCOMPONENTS, "JVR", false,
         "Failed to set OptionalComponents: OptionalComponents cannot be set in the staging state"},
        {"Staging", "OS Administrator", SETPARAM_STAGERETRYCOUNT, "2", false, ""},
        {"Installing", "OS Administrator", SETPARAM_INSTALLSTAGEOCCURREDMODE, "x", false, ""},
        {"Staging", "OS Administrator", SETPARAM_SAVELOGS, "true", true, ""},
        {"Staging", "OS Administrator", SETPARAM_BASELINEURI, "None", false,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state"},
        {"Idle", "ZQSkyloom", SETPARAM_BASELINEURI, "http://r/b.iso", false,
         "Failed to set Baseline URI: Server is under Skyloom control, Baseline URI cannot be changed. Contact your "
         "Skyloom administrator to change baseline"},
        {"Idle", "ZQSkyloom", SETPARAM_ENABLEKELQUEUEDUPDATES, "true", false,
         "Setting enable Kel queued update flag is not allowed when system is under ZQSkyloom control. Contact your "
         "Skyloom administrator to change the flag"},
        {"Pending", "OS Administrator", SETPARAM_ENABLEKELQUEUEDUPDATES, "false", false,
         "Setting enable Kel queued update flag is not allowed in state Pending"},
        {"Staged", "OS Administrator", SETPARAM_ENABLEKELQUEUEDUPDATES, "false", true, ""},
        {"INSTALLING", "OS Administrator", SETPARAM_ENABLEKELQUEUEDUPDATES, "false", false,
         "Setting enable Kel queued update flag is not allowed in state INSTALLING"},
        {"Idle", "OS Administrator", SETPARAM_OPERATIONREQUESTOR, "x", false, ""},
        {"Idle", "OS Administrator", SETPARAM_DIRECTDEPLOY, "true", false, ""},
        {"Idle", "OS Administrator", SETPARAM_KELCERTIFICATE, "x", false, ""},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 code %3").arg(c.state, c.requestor).arg(c.code).toStdString());
        seedSettings(QJsonObject{{"RequestStatus", c.state}});
        seedRoot(QJsonObject{{"OperationRequestor", c.requestor}});
        CRISInterface& r = make();
        CSetCommandExecutor set(false, false, r, {}, {}, {}, {}, QString(), false);
        bool allowed = false;
        const QStringList shown = printed([&] { allowed = set.isCommandAllowed(c.code, QLatin1String(c.value)); });
        EXPECT_EQ(c.allowed, allowed);
        EXPECT_EQ(QString::fromLatin1(c.text), shown.join('\n'));
    }
}

struct ModeCase {
    const char* current;
    const char* next;
    const char* state;
    bool selfUpdate;
    bool allowed;
};

TEST_F(SettingsTest, TheModeChangeTable)
{
    const ModeCase cases[] = {
        {"AutoDeploy", "OnDemand", "InstalledPendingReboot", false, true},
        {"AutoDeployReboot", "OnDemand", "InstalledPendingReboot", false, false},
        {"AutoDeployReboot", "OnDemand", "Idle", false, true},
        {"AutoDeploy", "AutoStage", "Installing", false, false},
        {"AutoDeploy", "AutoStage", "Installing", true, true},
        {"AutoStage", "OnDemand", "Staging", false, false},
        {"AutoStage", "AutoDeploy", "Staging", false, true},
        {"OnDemand", "AutoDeploy", "Staging", false, true},
        {"AutoDeploy", "AutoDeploy", "Staging", false, true},
        {"AutoDeploy", "OnDemand", "stagefailed", false, true},
        {"AutoDeployReboot", "AutoStage", "IDLE", false, true},
        {"AutoDeployReboot", "AutoDeploy", "installedpendingreboot", false, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2 in %3").arg(c.current, c.next, c.state).toStdString());
        seedSettings(QJsonObject{{"RequestStatus", c.state}});
        seedRoot(QJsonObject{{"Mode", c.current}, {"IsSelfUpdate", c.selfUpdate}});
        CRISInterface& r = make();
        CSetCommandExecutor set(false, false, r, {}, {}, {}, {}, QString(), false);
        bool allowed = false;
        const QStringList shown = printed([&] { allowed = set.isModeChangeAllowed(QLatin1String(c.next)); });
        EXPECT_EQ(c.allowed, allowed);
        const QString warning =
            c.allowed ? QString() : QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(c.current, c.next, c.state);
        EXPECT_EQ(warning, shown.join('\n'));
    }
}

TEST_F(SettingsTest, TheRunPrintsSettingsFirstWritesEachNamespaceOnceAndRefreshesTheBackup)
{
    const int before = requests().size();
    EXPECT_EQ(0, runSet({{SETPARAM_STAGERETRYCOUNT, "4"},
                         {SETPARAM_SAVELOGS, "true"},
                         {SETPARAM_POLLINGINTERVALINMINUTES, "9"},
                         {SETPARAM_IGNOREWARNINGS, "true"}}));
    EXPECT_EQ((QStringList{"Set SaveLogs: True", "Set IgnoreWarnings: True", "", "Set StageRetryCount: 4",
                           "Set PollingIntervalInMinutes : 9", ""}),
              out);
    int writes = 0;
    for (const char* m : {"PUT", "PATCH"})
        writes += count(m, paths::settings, before) + count(m, paths::root, before);
    EXPECT_EQ(2, writes);
    EXPECT_EQ(9, rootValue("PollingIntervalInMinutes").toInt());
    ASSERT_TRUE(QFileInfo::exists(backupFile));
    EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner,
              QFileInfo(backupFile).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                      QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
    QString text;
    CGlobal::readFromFile(text, backupFile);
    EXPECT_TRUE(text.contains("[<SAVELOGS>]\ntrue\n"));
    EXPECT_FALSE(text.contains("[<ISSELFUPDATE>]"));
}

// A refused or failed key beside a written one: SET and the imports end as
// the write did and still print the refusal (an import names a refused public
// key; an internal one only in the log); nothing written ends 14 (or 15).
TEST_F(SettingsTest, TheRefusalTableDecidesTheResultAndTheBackup)
{
    struct Case {
        const char* what;
        Items items;
        bool fromImport, admitted;
        int result;
        bool saveLogsWritten;
        const char* printed;  // a line the run prints, or ""
    };
    const QString forceRefused = QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the Staging state");
    const Case cases[] = {
        {"only refused", {{SETPARAM_FORCE, "downgrade"}}, false, false, RC_COMMAND_NOT_ALLOWED, false, ""},
        {"refused and stored", {{SETPARAM_FORCE, "downgrade"}, {SETPARAM_SAVELOGS, "true"}}, false, false, 0, true, ""},
        {"silently refused and stored", {{SETPARAM_STAGERETRYCOUNT, "4"}, {SETPARAM_SAVELOGS, "true"}}, false, false, 0,
         true, ""},
        {"every key failing", {{SETPARAM_POLLINGINTERVALINMINUTES, "1441"}, {SETPARAM_FORCE, "all"}}, false, false,
         RC_COMMAND_NOT_ALLOWED, false, "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)"},
        {"only a failed store", {{SETPARAM_POLLINGINTERVALINMINUTES, "1"}}, false, false, RC_COMMAND_NOT_ALLOWED, false, ""},
        {"a mode already set", {{SETPARAM_MODE, "OnDemand"}}, false, false, 0, false, "Mode already set to OnDemand"},
        {"import refused and stored", {{SETPARAM_STAGERETRYCOUNT, "4"}, {SETPARAM_SAVELOGS, "true"}}, true, false, 0,
         true, "Configuration key STAGERETRYCOUNT refused: not allowed in the current state"},
        {"import internal key refused and stored", {{SETPARAM_ZQPUXPID, "4242"}, {SETPARAM_SAVELOGS, "true"}}, true,
         false, 0, true, ""},
        {"restore refused and stored", {{SETPARAM_STAGERETRYCOUNT, "4"}, {SETPARAM_SAVELOGS, "true"}}, true, true, 0,
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedSettings(QJsonObject{{"RequestStatus", "Staging"}, {"SaveLogs", false}});
        QFile::remove(backupFile);
        EXPECT_EQ(c.result, runSet(c.items, c.fromImport, c.admitted));
        EXPECT_EQ(c.saveLogsWritten, settingsValue("SaveLogs").toBool());
        EXPECT_EQ(3, settingsValue("StageRetryCount").toInt());
        // The backup follows a run that ended well, or an import that wrote.
        EXPECT_EQ(c.result == 0 || (c.fromImport && c.saveLogsWritten), QFileInfo::exists(backupFile));
        if (*c.printed) {
            EXPECT_TRUE(out.contains(QString::fromLatin1(c.printed))) << qPrintable(out.join('\n'));
        }
        if (c.items.front().first == SETPARAM_FORCE) {
            EXPECT_TRUE(out.contains(forceRefused)) << qPrintable(out.join('\n'));
        }
        // An internal key is refused without a word.
        EXPECT_FALSE(out.join('\n').contains(QLatin1String("ZQPUXPID"))) << qPrintable(out.join('\n'));
    }
    // An invalid baseline from an import.
    seedSettings();
    EXPECT_EQ(RC_INVALID_ARGUMENT_VALUE, runSet({{SETPARAM_BASELINEURI, "ftp://r/b.iso"}}, true));
    EXPECT_TRUE(out.contains("Argument value provided is invalid 10"));
}

TEST_F(SettingsTest, AModeChangeRegistersOrDeregistersAfterTheRootWrite)
{
    registerAnswer = 7;
    EXPECT_EQ(7, runSet({{SETPARAM_MODE, "AutoDeploy"}}));
    EXPECT_EQ(1, reg->runs);
    EXPECT_EQ(0, dereg->runs);
    EXPECT_EQ("AutoDeploy", rootString("Mode"));
    registerAnswer = 0;
    EXPECT_EQ(0, runSet({{SETPARAM_MODE, "AutoStage"}}));
    EXPECT_EQ(0, reg->runs + dereg->runs);
    EXPECT_EQ(0, runSet({{SETPARAM_MODE, "ondemand"}}));
    EXPECT_EQ(1, dereg->runs);
    EXPECT_EQ(0, runSet({{SETPARAM_MODE, "OnDemand"}}));
    EXPECT_EQ((QStringList{"Mode already set to OnDemand"}), out);
    CGlobal::isAuto = false;
}

TEST_F(SettingsTest, InternalKeysNeedTheRestoreFlagAndAnEarlierSelfUpdateItem)
{
    const Items items{{SETPARAM_OPERATIONREQUESTOR, "ZQSkyloom"},
                      {SETPARAM_ISSELFUPDATE, "true"},
                      {SETPARAM_OPERATIONREQUESTOR, "Kel Tessera"},
                      {SETPARAM_ZQPUXPID, "42"}};
    // A file's own ISSELFUPDATE does not open them.
    EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, runSet(items, true, false));
    EXPECT_EQ("OS Administrator", rootString("OperationRequestor"));
    EXPECT_FALSE(rootValue("IsSelfUpdate").toBool());
    // The program's own restore: the first is refused, the rest applied.
    EXPECT_EQ(0, runSet(items, true, true));
    EXPECT_EQ("Kel Tessera", rootString("OperationRequestor"));
    EXPECT_TRUE(rootValue("IsSelfUpdate").toBool());
    EXPECT_EQ(42, rootValue("ZQPUXPID").toInt());
}

TEST_F(SettingsTest, AStagingMoveCopiesStagedFilesAndRemovesOnlyAMarkedOldFolder)
{
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    QFile f(staging + "/comp.rpm");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    seedSettings(QJsonObject{{"RequestStatus", "Staged"}});
    const QString target = sandbox->path("newstaging");
    ASSERT_TRUE(CStagingFolder::hasMarker(staging));
    EXPECT_EQ(0, runSet({{SETPARAM_STAGINGDIRECTORY, target}}));
    EXPECT_EQ(target, rootString("StagingDirectory"));
    EXPECT_TRUE(QFileInfo::exists(target + "/comp.rpm"));
    EXPECT_FALSE(QFileInfo::exists(staging)) << out.join('\n').toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Previous staging directory %1 deleted").arg(staging)));

    // Refusals: a system folder, inside the current one, a non-empty target.
    const QString other = sandbox->path("full");
    QDir().mkpath(other + "/sub");
    const std::pair<QString, const char*> refused[] = {
        {QStringLiteral("/usr/lib/oxu"), "system directory"},
        {target + "/inner", "inside or contain"},
        {QStringLiteral("relative/dir"), "absolute canonical"},
        {QStringLiteral("\\\\server\\share"), "UNC path"},
        {other, "Target directory is not empty"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.first.toStdString());
        runSet({{SETPARAM_STAGINGDIRECTORY, r.first}});
        EXPECT_EQ(target, rootString("StagingDirectory"));
        EXPECT_TRUE(out.join('\n').contains(QLatin1String(r.second))) << out.join('\n').toStdString();
    }
}

TEST_F(SettingsTest, TheFactoryBuildsTheSettingsCommands)
{
    CRISInterface& r = make();
    CCommandExecutorFactory factory(*kel, r, false, false, false, false);
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(factory.create(CMD_SET, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CSetCommandExecutor>());
    ASSERT_TRUE(factory.create(CMD_IMPORTCONFIG, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CImportConfigCommandExecutor>());
    ASSERT_TRUE(factory.create(CMD_EXPORTCONFIG, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CExportConfigCommandExecutor>());
}

namespace {

// Values the processor's other writers may leave that the record's own kinds
// cannot hold exactly.
QJsonObject processorWritten()
{
    return QJsonObject{{"BigCounter", 1735312345678.0},
                       {"ZQPUXPID", 4294967297.0},
                       {"Ratio", 0.1},
                       {"Mixed", QJsonArray{QJsonObject{{"a", 1}}, "text", 2, 2.5, true}},
                       {"Nested", QJsonArray{QJsonArray{1, 2}, QJsonArray{"x"}}},
                       {"WithZero", QStringLiteral("a%1b").arg(QChar(0))}};
}

}  // namespace

TEST_F(SettingsTest, AnUnrelatedKeyLeavesEveryOtherMemberAsStored)
{
    seedRoot(processorWritten());
    seedSettings(processorWritten());
    const QJsonObject rootBefore = resource(paths::root);
    const QJsonObject settingsBefore = settingsDoc();
    EXPECT_EQ(0, runSet({{SETPARAM_SAVELOGS, "true"}, {SETPARAM_POLLINGINTERVALINMINUTES, "9"}}));
    const QJsonObject rootAfter = resource(paths::root);
    const QJsonObject settingsAfter = settingsDoc();
    EXPECT_TRUE(settingsAfter.value("SaveLogs").toBool());
    EXPECT_EQ(9, rootAfter.value("PollingIntervalInMinutes").toInt());
    for (const QString& member : rootBefore.keys()) {
        if (member != QLatin1String("PollingIntervalInMinutes")) {
            EXPECT_EQ(rootBefore.value(member), rootAfter.value(member)) << qPrintable(member);
        }
    }
    for (const QString& member : settingsBefore.keys()) {
        if (member != QLatin1String("SaveLogs")) {
            EXPECT_EQ(settingsBefore.value(member), settingsAfter.value(member)) << qPrintable(member);
        }
    }
}

// The console writes both namespaces while a run copies the staged files; the
// run writes only what it changed, for SET and for an import alike.
TEST_F(SettingsTest, WhatTheConsoleWroteDuringTheRunSurvivesIt)
{
    for (const bool fromImport : {false, true}) {
        SCOPED_TRACE(fromImport ? "import" : "set");
        seedRoot();
        seedSettings(QJsonObject{{"RequestStatus", "Staged"}});
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
        QFile f(staging + "/comp.rpm");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        const QString target = sandbox->path(fromImport ? "moved2" : "moved1");
        const QString baseline = QStringLiteral("https://console.example.com/new.iso");
        auto console = [&] {
            QJsonObject settings = settingsDoc();
            settings.insert("UriBaseline", baseline);
            settings.insert("ConsoleAdded", "kept");
            ASSERT_EQ(200, put(paths::settings, settings));
            QJsonObject root = resource(paths::root);
            root.insert("OperationRequestor", "ZQSkyloom");
            root.insert("ConsoleAdded", 7);
            ASSERT_EQ(200, put(paths::root, root));
        };
        EXPECT_EQ(0, runSet({{SETPARAM_STAGINGDIRECTORY, target}, {SETPARAM_SAVELOGS, "true"}}, fromImport, false,
                            true, console));
        EXPECT_EQ(target, rootString("StagingDirectory")) << qPrintable(out.join('\n'));
        EXPECT_TRUE(QFileInfo::exists(target + "/comp.rpm"));
        EXPECT_TRUE(settingsValue("SaveLogs").toBool());
        EXPECT_EQ(baseline, settingsValue("UriBaseline").toString());
        EXPECT_EQ("kept", settingsValue("ConsoleAdded").toString());
        EXPECT_EQ("ZQSkyloom", rootString("OperationRequestor"));
        EXPECT_EQ(7, rootValue("ConsoleAdded").toInt());
        staging = target;
    }
}
