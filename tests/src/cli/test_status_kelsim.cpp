// The executor base's status report and the error command against kelsim:
// "MessageID" before "RequestStatus", the ten additional-message records, the
// failed-dependency code, the mode marker, and the console's mirror while
// the console holds the request.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "src/cli/errorcommandexecutor.h"
#include "src/executor/commandexecutor.h"

using namespace oxutest;

namespace {

// Makes the base's setStatusAndMessageID() callable on an interface chosen by the test. execute()
// plays no part, and the mode flag decides which marker is written.
class Reporter : public CCommandExecutor {
public:
    Reporter(bool autoMode, bool silent, CRISInterface& risInterface) : CCommandExecutor(autoMode, silent, risInterface)
    {
    }
    int execute() override { return 0; }
    bool isCommandAllowed() override { return true; }
};

// The long form of a code's id, as it stands in the records of "AdditionalMessageIDs". The plain
// "MessageID" member holds the short form that name() gives.
QString fullId(RetCode code)
{
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    return id;
}

QString name(RetCode code)
{
    return convertRetCodeToMessageID(code);
}

// "id" or "id(arg|arg)" for each record.
QStringList records(const QJsonArray& list)
{
    QStringList out;
    for (const QJsonValue& v : list) {
        const QJsonObject r = v.toObject();
        QString id = r.value("MessageID").toString();
        // Looks for the member and not for its content: an empty "MessageArgs" would give "id()".
        // A bare id in an expected list therefore also says that the record has no such member.
        if (r.contains("MessageArgs")) {
            QStringList args;
            for (const QJsonValue& a : r.value("MessageArgs").toArray())
                args << a.toString();
            id += QLatin1Char('(') + args.join(QLatin1Char('|')) + QLatin1Char(')');
        }
        out << id;
    }
    return out;
}

// The given ids followed by empty records up to ten.
QStringList padded(QStringList ids)
{
    // One id gives that id and nine empty strings. A list that already has ten or more entries
    // comes back unchanged.
    while (ids.size() < 10)
        ids << QString();
    return ids;
}

class StatusReport : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        // Both members start as "Staging", so a report of another state and code must change both,
        // and a member that still reads "Staging" was not written.
        seedSettings({{"RequestStatus", "Staging"}, {"MessageID", "Staging"}, {"InstallOrStageOccurredViaMode", ""}});
        // Starts without failed dependencies, so their extra code appears only where a test seeds
        // it.
        seedInventory(false);
    }
    // Replaces the whole inventory resource. The helper returns void because ASSERT_EQ needs that.
    void seedInventory(bool failed, const QJsonArray& components = QJsonArray())
    {
        ASSERT_EQ(200, put(paths::inventory, QJsonObject{{"HasFailedDependencies", failed},
                                                         {"FailedDependencyComponents", components}}));
    }
    // A missing member also reads as an empty array here, so tests that need to prove its absence
    // ask contains() on the document instead.
    QJsonArray additional() { return settingsDoc().value("AdditionalMessageIDs").toArray(); }
    // The member names of each one-member write of "Settings" after `from`.
    QStringList settingsPatches(int from)
    {
        QStringList out;
        // Joins the names within one body by a comma. Two members sent together would show as one
        // entry, "MessageID,RequestStatus", and fail a comparison that expects two writes in
        // order.
        for (const QJsonObject& body : bodies("PATCH", paths::settings, from))
            out << body.keys().join(QLatin1Char(','));
        return out;
    }
    // Puts the console's request in place with the program's view of it,
    // the console holding the request.
    CRISInterface& consoleHolds(const QString& state)
    {
        seedRoot({{"OperationRequestor", "ZQSkyloom"}});
        seedSettings({{"RequestStatus", state}, {"MessageID", ""}, {"InstallOrStageOccurredViaMode", ""}});
        QJsonObject console = consoleRequest(state);
        // The old record gives the tests something to see replaced or cleared. The empty marker
        // does the same for the mode.
        console.insert("InstallState", QJsonObject{{"State", state},
                                                   {"MessageID", ""},
                                                   {"AdditionalMessageIDs", QJsonArray{QJsonObject{{"MessageID", "Old"}}}},
                                                   {"InstallOrStageOccurredViaMode", ""}});
        seedConsole(console);
        CRISInterface& r = make();
        // Comes after all the seeding, so that the interface starts from the finished console
        // request.
        r.initialize(OS_SETTINGS_NS);
        return r;
    }
};

TEST_F(StatusReport, TheMessageNameIsWrittenBeforeTheStateAndTheListOnlyForFurtherIds)
{
    // Starts with a list and a marker in place, because the test must see the first removed and
    // the second kept.
    ASSERT_EQ(200, put(paths::settings, defaults("OXUSettings_Mk10.json",
                                                 {{"RequestStatus", "Staging"},
                                                  {"MessageID", "Staging"},
                                                  {"InstallOrStageOccurredViaMode", "StagedInAutoMode"},
                                                  {"AdditionalMessageIDs", QJsonArray{QJsonObject{{"MessageID", "x"}}}}})));
    CRISInterface& r = make();
    Reporter reporter(false, false, r);
    // Taken after the setup, so that only requests made by the report are counted.
    int from = mark();
    EXPECT_EQ(0, reporter.setStatusAndMessageID(RequestState::Staged, RC_SUCCESS));
    // Two separate writes in this order. A reader who sees the new state can then already find the
    // message that belongs to it.
    EXPECT_EQ(QStringList({"MessageID", "RequestStatus"}), settingsPatches(from));
    // The list is removed by writing the whole resource without it, once, while the two values go
    // out as patches.
    ASSERT_EQ(1, bodies("PUT", paths::settings, from).size());
    EXPECT_FALSE(bodies("PUT", paths::settings, from).first().contains("AdditionalMessageIDs")) << "removed first";
    QJsonObject s = settingsDoc();
    EXPECT_EQ("Success", s.value("MessageID").toString());
    EXPECT_EQ("Staged", s.value("RequestStatus").toString());
    EXPECT_FALSE(s.contains("AdditionalMessageIDs"));
    EXPECT_EQ("StagedInAutoMode", s.value("InstallOrStageOccurredViaMode").toString()) << "no marker for Staged";
    EXPECT_EQ(0, count("GET", paths::console, from)) << "the administrator holds the request";

    // The processor's last id alone is no reason to write the list.
    CRISAdapter::Kelmsgid = QStringLiteral("Base.1.0.PropertyValueNotInList");
    // The processor's id joins a list that is written for another reason, but it does not cause
    // one. With no further codes and no engine id there is still no list.
    EXPECT_EQ(0, reporter.setStatusAndMessageID(RequestState::Staged, RC_SUCCESS));
    EXPECT_FALSE(settingsDoc().contains("AdditionalMessageIDs"));

    // Ids beyond the room left behind the processor's and the engine's are dropped.
    const QList<RetCode> nine{RC_COMP_SECURITY_VERIFICATION_FAILED, RC_KEL_QUEUED_UPDATE_DISABLED,
                              RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED, RC_STAGED_IN_AUTO_MODE,
                              RC_STAGED_IN_ON_DEMAND_MODE, RC_DEPLOYED_IN_AUTO_MODE,
                              RC_DEPLOYED_IN_ON_DEMAND_MODE, RC_STATE_CHANGED_IN_SERVER_SETTINGS, RC_SUCCESS};
    EXPECT_EQ(0, reporter.setStatusAndMessageID(RequestState::StageFailed, RC_COMP_SECURITY_VERIFICATION_FAILED, nine,
                                                false, QStringList(), QList<QStringList>(), "PUX.1.0.BaselineFailed"));
    QStringList want{"Base.1.0.PropertyValueNotInList", "PUX.1.0.BaselineFailed"};
    // Ten places less the two outside ids leave eight, so only nine.at(0) to nine.at(7) are
    // expected.
    for (int i = 0; i < 8; ++i)
        want << fullId(nine.at(i));
    EXPECT_EQ(want, records(additional()));

    // Arguments stay with their own code.
    CRISAdapter::Kelmsgid = QString();
    EXPECT_EQ(0, reporter.setStatusAndMessageID(
                     RequestState::StageFailed, RC_COMP_SECURITY_VERIFICATION_FAILED,
                     {RC_COMP_SECURITY_VERIFICATION_FAILED, RC_KEL_QUEUED_UPDATE_DISABLED}, false, QStringList(),
                     {{"a.rpm", "b.rpm"}, {}}));
    // Two arguments show with a bar between them, and the empty list of the second code adds no
    // arguments. With Kelmsgid cleared and no engine id, the codes begin at the first place.
    EXPECT_EQ(padded({fullId(RC_COMP_SECURITY_VERIFICATION_FAILED) + "(a.rpm|b.rpm)",
                      fullId(RC_KEL_QUEUED_UPDATE_DISABLED)}),
              records(additional()));
    // The plain member holds the short name, not the long id used in the list.
    EXPECT_EQ(name(RC_COMP_SECURITY_VERIFICATION_FAILED), settingsDoc().value("MessageID").toString());
}

// Neither of these two states has a text to store, so the state write is left out. The report goes
// on, stores the message name and still counts as a success.
TEST_F(StatusReport, AStateWithoutAWordKeepsTheStoredStateAndStillWritesTheMessage)
{
    for (RequestState state : {RequestState::Unknown, RequestState::Absent}) {
        ASSERT_EQ(200, put(paths::settings, defaults("OXUSettings_Mk10.json",
                                                     {{"RequestStatus", "Installing"}, {"MessageID", "Staging"}})));
        CRISInterface& r = make();
        Reporter reporter(false, false, r);
        const int from = mark();
        EXPECT_EQ(0, reporter.setStatusAndMessageID(state, RC_REBOOT_COULD_NOT_BE_HONORED));
        // Exactly one patch: no empty or made-up word is sent for "RequestStatus".
        EXPECT_EQ(QStringList({"MessageID"}), settingsPatches(from));
        const QJsonObject s = settingsDoc();
        EXPECT_EQ(convertRetCodeToMessageID(RC_REBOOT_COULD_NOT_BE_HONORED), s.value("MessageID").toString());
        EXPECT_EQ("Installing", s.value("RequestStatus").toString());
    }
}

// Without a name for the code there is nothing to store, so RC_FAILURE comes back and both members
// keep their values. By then the old list has already been removed.
TEST_F(StatusReport, ACodeWithoutANameOnlyRemovesTheList)
{
    CRISInterface& r = make();
    Reporter reporter(false, false, r);
    // Writes a list first, so that its removal can be seen. The mark comes afterwards to keep this
    // write out of the count.
    ASSERT_EQ(0, r.SetAdditionalMessageID("OXU.2.5.0.Copying", "", false));
    const int from = mark();
    // The further code RC_SUCCESS does have a name, yet it is not written either, because the
    // report ends at the main code.
    EXPECT_EQ(RC_FAILURE, reporter.setStatusAndMessageID(RequestState::Staged, RC_FAILURE, {RC_SUCCESS}));
    const QJsonObject s = settingsDoc();
    EXPECT_FALSE(s.contains("AdditionalMessageIDs"));
    EXPECT_EQ("Staging", s.value("MessageID").toString());
    EXPECT_EQ("Staging", s.value("RequestStatus").toString());
    EXPECT_TRUE(settingsPatches(from).isEmpty());
}

TEST_F(StatusReport, AStateIsWrittenOnlyAfterItsMessageNameAndAFailureEndsTheReport)
{
    // "MessageID" refused: "RequestStatus" is not tried.
    {
        CRISInterface& r = make();
        Reporter reporter(false, false, r);
        // The result is not used. The call makes the interface look at the settings before the
        // refusal is in force.
        r.hasMember(ZQTOOLS_SETTINGS_NS, "x");
        refuse("PATCH", paths::settings);
        const int from = mark();
        // The caller gets RC_SUCCESS although the write was refused. Only the log and the
        // unchanged members tell of the failure.
        EXPECT_EQ(RC_SUCCESS, reporter.setStatusAndMessageID(RequestState::Staged, RC_SUCCESS, {RC_SUCCESS}));
        // Looks at the names and not at the number of attempts, so a repeated write is accepted,
        // but one patch of "RequestStatus" is not.
        for (const QString& written : settingsPatches(from))
            EXPECT_EQ("MessageID", written);
        EXPECT_TRUE(logged("Failed to set state & message"));
        EXPECT_EQ("Staging", settingsDoc().value("RequestStatus").toString());
        EXPECT_EQ("Staging", r.getString(ZQTOOLS_SETTINGS_NS, "MessageID")) << "the cache keeps the stored value";
        EXPECT_FALSE(settingsDoc().contains("AdditionalMessageIDs"));
        // Puts an empty fault in place of the refusal, so that the next block can start without
        // it.
        fault(QJsonObject());
    }
    // "MessageID" already stored (nothing sent), "RequestStatus" refused:
    // no list, no marker, no console.
    {
        // "Success" is already the name of RC_SUCCESS, so the message needs no write and
        // "RequestStatus" is the first one to be refused.
        seedSettings({{"RequestStatus", "Pending"}, {"MessageID", "Success"}, {"InstallOrStageOccurredViaMode", ""}});
        CRISInterface& r = make();
        // Automatic mode together with Staging would normally store "StagedInAutoMode". The marker
        // that stays empty below therefore shows that the report stopped at the refused state.
        Reporter reporter(true, false, r);
        r.hasMember(ZQTOOLS_SETTINGS_NS, "x");
        refuse("PATCH", paths::settings);
        const int from = mark();
        EXPECT_EQ(RC_SUCCESS, reporter.setStatusAndMessageID(RequestState::Staging, RC_SUCCESS, {RC_SUCCESS}));
        for (const QString& written : settingsPatches(from))
            EXPECT_EQ("RequestStatus", written);
        const QJsonObject s = settingsDoc();
        EXPECT_EQ("Pending", s.value("RequestStatus").toString());
        EXPECT_EQ("", s.value("InstallOrStageOccurredViaMode").toString());
        EXPECT_FALSE(s.contains("AdditionalMessageIDs"));
        fault(QJsonObject());
    }
}

TEST_F(StatusReport, FailedDependenciesAddTheirCodeWithTheFileNames)
{
    // The middle entry has no "ComponentFileName" and is passed over, so the argument becomes
    // "a.rpm,b.rpm": a single text joined by a comma, not two arguments.
    seedInventory(true, QJsonArray{QJsonObject{{"ComponentFileName", "a.rpm"}}, QJsonObject{{"Other", "x"}},
                                   QJsonObject{{"ComponentFileName", "b.rpm"}}});
    struct Case {
        const char* state;
        // Passed on as the report's fourth argument. For "Activated" it keeps the dependency code
        // out, but "InstallFailed" gets the code in spite of it, placed after the caller's own.
        // "Staged" gets none even with skip off.
        bool skip;
        QList<RetCode> codes;
        QStringList want;  // empty: no list written
    } cases[] = {
        {"Activated", false, {}, padded({fullId(RC_FAILED_DEPENDENCY_COMPONENT) + "(a.rpm,b.rpm)"})},
        {"activated", false, {}, padded({fullId(RC_FAILED_DEPENDENCY_COMPONENT) + "(a.rpm,b.rpm)"})},
        {"Activated", true, {}, {}},
        {"InstallFailed", true, {RC_COMP_SECURITY_VERIFICATION_FAILED},
         padded({fullId(RC_COMP_SECURITY_VERIFICATION_FAILED), fullId(RC_FAILED_DEPENDENCY_COMPONENT) + "(a.rpm,b.rpm)"})},
        {"Staged", false, {}, {}},
    };
    CRISInterface& r = make();
    Reporter reporter(false, false, r);
    // Each state as its text is read, in any case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.skip ? " skip" : ""));
        EXPECT_EQ(0, reporter.setStatusAndMessageID(parseRequestState(c.state), RC_SUCCESS, c.codes, c.skip));
        if (c.want.isEmpty()) {
            // Rows before these have left a list behind, so its absence also shows that a report
            // without further ids removes the old one.
            EXPECT_FALSE(settingsDoc().contains("AdditionalMessageIDs"));
        } else {
            EXPECT_EQ(c.want, records(additional()));
        }
    }
    seedInventory(true, QJsonArray());
    // A new interface, so that the changed inventory is read and not what the first one may have
    // kept.
    CRISInterface& fresh = make();
    Reporter again(false, false, fresh);
    EXPECT_EQ(0, again.setStatusAndMessageID(RequestState::ActivateFailed, RC_SUCCESS));
    // The flag alone is enough for the code. Without component names the record has no
    // "MessageArgs" at all, not an empty one.
    EXPECT_EQ(padded({fullId(RC_FAILED_DEPENDENCY_COMPONENT)}), records(additional())) << "no names, no arguments";
}

// Staging gives a "Staged" marker, while Installing and Activated give a "Deployed" one. The
// executor's own mode flag chooses between the automatic and the on-demand wording, and Pending
// writes none.
TEST_F(StatusReport, TheModeMarkerFollowsTheStateAndTheRole)
{
    struct Case {
        const char* state;
        bool autoMode;
        const char* marker;
    } cases[] = {
        {"Staging", false, "StagedInOnDemandMode"},   {"Staging", true, "StagedInAutoMode"},
        {"Installing", false, "DeployedInOnDemandMode"}, {"Activated", true, "DeployedInAutoMode"},
        {"Pending", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.autoMode ? " auto" : ""));
        // The marker has to be emptied on each pass: the last row expects none, and the row before
        // it stores "DeployedInAutoMode". "Idle" differs from each reported state, so the state is
        // a real change every time.
        seedSettings({{"RequestStatus", "Idle"}, {"MessageID", ""}, {"InstallOrStageOccurredViaMode", ""}});
        CRISInterface& r = make();
        Reporter reporter(c.autoMode, false, r);
        // Skips the dependency code, so that the marker is the only thing under test even for
        // "Activated".
        EXPECT_EQ(0, reporter.setStatusAndMessageID(parseRequestState(c.state), RC_SUCCESS, {}, true));
        EXPECT_EQ(c.marker, settingsDoc().value("InstallOrStageOccurredViaMode").toString());
    }
}

// Follows one request through three reports on the same interface: a state with a further id, a
// state without one, and a state that meets a console which has withdrawn its request.
TEST_F(StatusReport, WhileTheConsoleHoldsTheRequestItsInstallStateFollows)
{
    CRISInterface& r = consoleHolds("Staging");
    Reporter reporter(false, false, r);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0,
              reporter.setStatusAndMessageID(RequestState::Staged, RC_SUCCESS, {RC_COMP_SECURITY_VERIFICATION_FAILED}));
    // A report that goes well is silent on the console, even for an executor that is neither
    // automatic nor silent.
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    QJsonObject state = installState();
    EXPECT_EQ("Staged", state.value("State").toString());
    EXPECT_EQ("Success", state.value("MessageID").toString());
    // The console gets the same ten records as the settings, and its seeded "Old" entry is gone.
    EXPECT_EQ(padded({fullId(RC_COMP_SECURITY_VERIFICATION_FAILED)}), records(state.value("AdditionalMessageIDs").toArray()));
    // The mirror changes only the install state, so the rest of the console's request, such as its
    // baseline address, has to survive.
    EXPECT_EQ("http://console.example/baseline.iso", resource(paths::console).value("BaselineUri").toString());

    // Without further ids the console's old list goes with the program's.
    EXPECT_EQ(0, reporter.setStatusAndMessageID(RequestState::Installing, RC_SUCCESS));
    state = installState();
    EXPECT_EQ("Installing", state.value("State").toString());
    EXPECT_TRUE(state.value("AdditionalMessageIDs").toArray().isEmpty());
    // The Staged report wrote no marker, so this one comes from Installing, and the console
    // receives it too.
    EXPECT_EQ("DeployedInOnDemandMode", state.value("InstallOrStageOccurredViaMode").toString());

    // The console withdraws its request meanwhile: 16, the user is told, and
    // the program's in-flight state fails.
    patchResource(paths::console, {{"InstallState", QJsonObject{{"State", "Uninitialized"}}}});
    ::testing::internal::CaptureStdout();
    // The changed console state is noticed during the report and returned as its own code, where
    // the reports before gave 0.
    EXPECT_EQ(RC_STATE_CHANGED_IN_SERVER_SETTINGS,
              reporter.setStatusAndMessageID(RequestState::Installing, RC_SUCCESS));
    EXPECT_EQ("Operation request was changed unexpectedly while processing previous request\n",
              ::testing::internal::GetCapturedStdout());
    // The caller reported Installing, but the stored state ends as its failed form, so the request
    // does not look as if it were still running.
    EXPECT_EQ("InstallFailed", settingsDoc().value("RequestStatus").toString());
    // The console's withdrawal wins: neither the reported state nor the failed one is written over
    // it.
    EXPECT_EQ("Uninitialized", installState().value("State").toString());
}

// ---- the error command

class ErrorCommand : public StatusReport {};

// Runs the command against a request in various states. Staging, installing and activating turn
// into their failed form with the code's name and a list. Idle and Activated have nothing in
// progress, so their settings stay as they are and only the explanation is printed.
TEST_F(ErrorCommand, TheFailureBecomesTheFailedStateOfTheRequestInProgress)
{
    struct Case {
        // Written in differing case, as is the state: "zqskyloom" with "installing" must act like
        // the regular spelling.
        const char* requestor;
        const char* status;
        // The code matters as well as the state. On "Pending", RC_KEL_QUEUED_UPDATE_DISABLED
        // stores only its name and prints nothing, while
        // RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED turns the same state into "StageFailed",
        // writes the list and prints its explanation before the state word.
        RetCode code;
        bool silent;
        const char* stateAfter;   // "RequestStatus" afterwards
        bool messageWritten;      // "MessageID" carries the code's name
        QStringList listAfter;    // empty: no list
        // The exact console output of the row, empty where nothing may appear.
        const char* printed;
    } cases[] = {
        {"zqskyloom", "installing", RC_COMP_SECURITY_VERIFICATION_FAILED, false, "InstallFailed", true,
         padded({fullId(RC_COMP_SECURITY_VERIFICATION_FAILED)}), "InstallFailed\n"},
        {"OS Administrator", "Pending", RC_KEL_QUEUED_UPDATE_DISABLED, false, "Pending", true, {}, ""},
        {"OS Administrator", "Pending", RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED, false, "StageFailed", true,
         padded({fullId(RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED)}),
         "Both legacy mode of update and Kel task update are requested at the same time\nStageFailed\n"},
        {"Kel Tessera", "Activating", RC_COMP_SECURITY_VERIFICATION_FAILED, false, "ActivateFailed", true,
         padded({fullId(RC_COMP_SECURITY_VERIFICATION_FAILED)}), "ActivateFailed\n"},
        {"ZQSkyloom", "Idle", RC_KEL_QUEUED_UPDATE_DISABLED, false, "Idle", false, {},
         "There are components in the Kel task queue but enable Kel queue update flag is disabled\n"},
        {"ZQSkyloom", "Activated", RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED, false, "Activated", false, {},
         "Both legacy mode of update and Kel task update are requested at the same time\n"},
        {"ZQSkyloom", "Staging", RC_COMP_SECURITY_VERIFICATION_FAILED, true, "StageFailed", true,
         padded({fullId(RC_COMP_SECURITY_VERIFICATION_FAILED)}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestor) + " / " + c.status + " / " + std::to_string(static_cast<int>(c.code)));
        // Seeds everything again for each row, with an empty "MessageID", so an unwritten name can
        // be told from a written one.
        CRISInterface& r = consoleHolds(c.status);
        // Replaces the requestor that consoleHolds() has just stored. It goes through the
        // interface, so the command sees the row's name and not a value read earlier.
        ASSERT_EQ(0, r.setString(ZQTOOLS_NS, "OperationRequestor", c.requestor));
        CErrorCommandExecutor error(false, c.silent, r, *kel, c.code);
        // Taken before the command runs. If the member is missing, both values are undefined and
        // compare as equal, so "left alone" covers that case too.
        const QJsonValue listBefore = settingsDoc().value("AdditionalMessageIDs");
        // Drops the lines of earlier rows and of the setup, so that the log check below speaks of
        // this run alone.
        logs->clear();
        ::testing::internal::CaptureStdout();
        const int result = error.execute();
        EXPECT_EQ(c.printed, ::testing::internal::GetCapturedStdout());
        // The command itself succeeds: it has reported the failure, and the error code it was
        // given does not become its result.
        EXPECT_EQ(0, result);
        const QJsonObject s = settingsDoc();
        EXPECT_EQ(c.stateAfter, s.value("RequestStatus").toString());
        // Rows with nothing in progress expect the empty text from the seed, the others the short
        // name of their code.
        EXPECT_EQ(c.messageWritten ? name(c.code) : QString(), s.value("MessageID").toString());
        if (c.listAfter.isEmpty()) {
            EXPECT_EQ(listBefore, s.value("AdditionalMessageIDs")) << "left alone";
        } else {
            EXPECT_EQ(c.listAfter, records(s.value("AdditionalMessageIDs").toArray()));
        }
        if (c.silent) {
            EXPECT_TRUE(logged(c.stateAfter)) << "the state word still reaches the log";
        }
        // Checked only where the console is the requestor, in any case, and the state has changed.
        // For "Idle" and "Activated" there is no new state to mirror, and rows with another
        // requestor make no claim about the console.
        if (QLatin1String(c.requestor).compare(QLatin1String("ZQSkyloom"), Qt::CaseInsensitive) == 0 &&
            QLatin1String(c.stateAfter) != QLatin1String(c.status)) {
            EXPECT_EQ(c.stateAfter, installState().value("State").toString()) << "mirrored to the console";
        }
    }
}

}  // namespace
