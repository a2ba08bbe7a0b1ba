// The console exchange against kelsim, the test playing the console on the
// control face: a request taken in and its state written back, a request
// withdrawn or changed while the program works on it (16), the requestor
// decision, the copy rules and the validator.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"

using namespace oxutest;

namespace {

// Plays both ends of the exchange: the console documents are written straight to kelsim, while the
// program's side goes through a CRISInterface. The queued-update switch starts off, so tests get
// the legacy form unless they turn it on.
class ConsoleTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        seedSettings({{"EnableKelQueuedUpdates", false}});
        // The offline environment reads both task lists at every reload.
        put(paths::taskSettings, QJsonObject{{"TaskSettings", QJsonArray()}});
        put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray()}});
    }
    // One pass of the flow up to the copy: reload, requestor, mode, copy.
    CRISInterface& takeIn(const QJsonObject& console, bool offline = false)
    {
        // The order matters. The console is seeded before the new interface loads it, the reload
        // settles who holds the request, and only then are the mode and the copy worked out from
        // that state.
        seedConsole(console);
        CRISInterface& r = make(true, offline);
        EXPECT_EQ(0, r.syncFromRIS(true, true, true, true));
        // Modes 83 to 86, both ends included, ask for the queued form of the copy; 82 or 87 would
        // give the legacy form.
        const int mode = r.checkUpdateMode();
        r.syncOStoZQTools(mode >= 83 && mode <= 86);
        return r;
    }
    // Changes the state at kelsim only. The interface keeps the state it read before, and that
    // difference is what a later syncZQToolstoOS has to notice.
    void consoleState(const QString& state)
    {
        patchResource(paths::console, {{"InstallState", QJsonObject{{"State", state}}}});
    }
};

TEST_F(ConsoleTest, ANewRequestIsTakenInAndTheProgramsStateWrittenBack)
{
    CRISInterface& r = takeIn(consoleRequest("Pending", {{"InstallType", "FirmwareAndOSDrivers"},
                                                         {"ForceInstall", true}}));
    // A Pending console state moves the request from the administrator to the console's requestor,
    // and without that nothing would be written back later.
    EXPECT_EQ("ZQSkyloom", resource(paths::root).value("OperationRequestor").toString());
    EXPECT_FALSE(resource(paths::root).value("LastOperationTime").toString().isEmpty());
    const QJsonObject s = settingsDoc();
    EXPECT_EQ("Pending", s.value("RequestStatus").toString());
    EXPECT_EQ("http://console.example/baseline.iso", s.value("UriBaseline").toString());
    EXPECT_EQ(true, s.value("IgnoreWarnings").toBool());
    EXPECT_EQ("Online", s.value("OperationMode").toString());
    // ForceInstall together with FirmwareAndOSDrivers switches on all four options;
    // InstallOptionsFollowTypeAndForce goes through the other combinations.
    for (const char* option : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"})
        EXPECT_EQ(true, s.value("InstallationOptions").toObject().value(option).toBool()) << option;
    EXPECT_EQ(1, s.value("Schedule").toObject().value("Recurrence").toInt());
    EXPECT_EQ("Idle", s.value("Schedule").toObject().value("ScheduleStatus").toString());

    // The program works on it; each status change reaches the console.
    for (const char* state : {"Staging", "Staged"}) {
        ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", state));
        ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "MessageID", QStringLiteral("Msg%1").arg(state)));
        // Returns 0 in both rounds because the console still holds what the program last knew:
        // Pending before Staging is written, Staging before Staged is.
        EXPECT_EQ(0, r.syncZQToolstoOS(false, false));
        EXPECT_EQ(state, installState().value("State").toString());
        EXPECT_EQ(QStringLiteral("Msg%1").arg(state), installState().value("MessageID").toString());
        EXPECT_FALSE(installState().value("InstalledStateTimestamp").toString().isEmpty());
    }
    EXPECT_EQ("http://console.example/baseline.iso", resource(paths::console).value("BaselineUri").toString())
        << "one member written, the rest kept";
}

TEST_F(ConsoleTest, AWithdrawnOrChangedRequestFailsTheInFlightStateWith16)
{
    // The four rows differ in who has the last word. For Uninitialized and Pending the console's
    // new state is left standing; in the other two rows the program's state is written over it.
    // Idle is no in-flight state, so it has no failure word and stays Idle, though the result is
    // still 16.
    struct Case {
        const char* programState;
        const char* consoleBecomes;
        const char* programAfter;
        const char* consoleAfter;
    } cases[] = {
        {"Installing", "Uninitialized", "InstallFailed", "Uninitialized"},  // withdrawn
        {"Staged", "Pending", "StageFailed", "Pending"},                    // a new request
        {"Activating", "Staged", "ActivateFailed", "ActivateFailed"},       // changed in mid-run
        {"Idle", "Activated", "Idle", "Idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programState);
        // Settings and root are seeded again, so the failure word and the requestor left by one
        // row do not reach the next.
        seedSettings({{"EnableKelQueuedUpdates", false}});
        seedRoot();
        CRISInterface& r = takeIn(consoleRequest("Pending"));
        ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", c.programState));
        // This first write brings both sides to the same state, so the following call can only
        // trip over the change made by consoleState.
        ASSERT_EQ(0, r.syncZQToolstoOS(false, false));
        ASSERT_EQ(c.programState, installState().value("State").toString());
        consoleState(c.consoleBecomes);
        // Row two traced: the program is Staged, the console turns to Pending, the call gives 16,
        // the settings become StageFailed and the console keeps Pending for the new request.
        EXPECT_EQ(RC_STATE_CHANGED_IN_SERVER_SETTINGS, r.syncZQToolstoOS(false, false));
        EXPECT_EQ(c.programAfter, settingsDoc().value("RequestStatus").toString());
        EXPECT_EQ(c.consoleAfter, installState().value("State").toString());
    }

    // The next pass sees the withdrawal: the request goes back to the administrator.
    CRISInterface& r = takeIn(consoleRequest("Pending"));
    ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staging"));
    consoleState("Uninitialized");
    // Here the withdrawal is met by the reload and not by the write-back, so it is no error: the
    // result is 0, the status returns to Idle and the baseline to None.
    EXPECT_EQ(0, r.syncFromRIS(true, true, true, true));
    EXPECT_EQ("OS Administrator", resource(paths::root).value("OperationRequestor").toString());
    EXPECT_EQ("Idle", settingsDoc().value("RequestStatus").toString());
    EXPECT_EQ("None", settingsDoc().value("UriBaseline").toString());
}

// A console state outside the console's words is compared as read: the same
// text in another case is no change, another text is one.
TEST_F(ConsoleTest, TextsOutsideTheConsolesWordsAreOneStateOnlyWhenTheyReadTheSame)
{
    // The request is taken in with the state Bogus. BOGUS differs from it in case only, so the
    // program goes on Staging; Other is a real change and gives 16 and StageFailed.
    struct Case {
        const char* consoleBecomes;
        int result;
        const char* programAfter;
    } cases[] = {
        {"BOGUS", 0, "Staging"},
        {"Other", 16, "StageFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consoleBecomes);
        seedSettings({{"EnableKelQueuedUpdates", false}});
        // The requestor is seeded because the write-back is skipped while the administrator holds
        // the request, and then no state would be compared.
        seedRoot({{"OperationRequestor", "ZQSkyloom"}});
        CRISInterface& r = takeIn(consoleRequest("Bogus"));
        ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staging"));
        consoleState(c.consoleBecomes);
        EXPECT_EQ(c.result, r.syncZQToolstoOS(false, false));
        EXPECT_EQ(c.programAfter, settingsDoc().value("RequestStatus").toString());
    }
}

TEST_F(ConsoleTest, NothingIsWrittenBackWhileTheAdministratorHoldsTheRequest)
{
    seedConsole(consoleRequest("Staged"));
    // This interface is made without takeIn, so the request stays with the administrator although
    // the console shows one.
    CRISInterface& r = make();
    const int from = mark();
    EXPECT_EQ(0, r.syncZQToolstoOS(false, false));
    // The console is not even read: the requestor is checked first, and the skip counts as
    // success.
    EXPECT_EQ(0, count("GET", paths::console, from));
    EXPECT_TRUE(logged("Operation requestor is not YK; skipping update to YK namespace"));
}

TEST_F(ConsoleTest, AConsoleThatCannotBeReadAgainIsNotWritten)
{
    CRISInterface& r = takeIn(consoleRequest("Pending"));
    ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staging"));
    // Refused only after takeIn, so the request was loaded and accepted and just the second look
    // at the console fails.
    refuse("GET", paths::console, 500);
    const int from = mark();
    EXPECT_EQ(RC_FAILURE, r.syncZQToolstoOS(false, false));
    // Both verbs are counted, since either could write the console.
    EXPECT_EQ(0, count("PATCH", paths::console, from) + count("PUT", paths::console, from));
    // An unreadable console is not taken for a changed one: the status stays Staging and does not
    // become StageFailed, so a later call can try again.
    EXPECT_EQ("Staging", settingsDoc().value("RequestStatus").toString());
    EXPECT_EQ("Pending", installState().value("State").toString());
}

TEST_F(ConsoleTest, TheQueuedModeSendsOnlyTheMessageIdAndItsTime)
{
    seedSettings({{"EnableKelQueuedUpdates", true}});
    // A pending task in the queue, with the switch on at both sides, is the setting in which the
    // queued-pending mode is expected below.
    put(paths::taskQueue + "1", QJsonObject{{"State", "Pending"}});
    CRISInterface& r = takeIn(consoleRequest("Pending", {{"EnableKelQueuedUpdates", true}}));
    ASSERT_EQ(UPDATE_MODE_QUEUED_PENDING, r.getUpdateMode());
    ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Installing"));
    ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "MessageID", "KelQueuedUpdatePending"));
    // The test sets Installing itself, so the state found at the end does not show what the
    // program sent; the body of the PATCH does.
    consoleState("Installing");
    const int from = mark();
    EXPECT_EQ(0, r.syncZQToolstoOS(false, false));
    const QList<QJsonObject> sent = bodies("PATCH", paths::console, from);
    ASSERT_EQ(1, sent.size());
    const QJsonObject state = sent.first().value("InstallState").toObject();
    // keys returns the names sorted, so the expected list is in alphabetical order. What counts is
    // that State is missing from it.
    EXPECT_EQ(QStringList({"InstalledStateTimestamp", "MessageID"}), state.keys());
    EXPECT_EQ("Installing", installState().value("State").toString());
    // The cache keeps the state the request was taken in, so the next
    // message id is no console change.
    EXPECT_EQ(0, r.syncZQToolstoOS(true, false));
}

TEST_F(ConsoleTest, TheRequestorFollowsTheConsoleState)
{
    // before and after are the requestor, and requestStatus is what the settings hold afterwards,
    // having started as Staged. The switch decides the Staged rows: with it the console takes the
    // request over, without it the administrator keeps it. Only Uninitialized seen while the
    // console holds the request resets the status to Idle; an unreadable console gives the request
    // back but leaves Staged.
    struct Case {
        const char* before;
        const char* consoleState;  // nullptr: the console cannot be read
        bool queued;
        const char* after;
        const char* requestStatus;
    } cases[] = {
        {"OS Administrator", "Pending", false, "ZQSkyloom", "Staged"},
        {"OS Administrator", "pending", false, "ZQSkyloom", "Staged"},
        {"ZQSkyloom", "Uninitialized", false, "OS Administrator", "Idle"},
        {"OS Administrator", "Uninitialized", false, "OS Administrator", "Staged"},
        {"OS Administrator", "Staged", true, "ZQSkyloom", "Staged"},
        {"OS Administrator", "Staged", false, "OS Administrator", "Staged"},
        {"ZQSkyloom", "Activated", false, "ZQSkyloom", "Staged"},
        {"ZQSkyloom", nullptr, false, "OS Administrator", "Staged"},
    };
    for (const Case& c : cases) {
        // The null check has to come first, since building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.before) + " / " + (c.consoleState ? c.consoleState : "unreadable"));
        seedRoot({{"OperationRequestor", c.before}});
        seedSettings({{"RequestStatus", "Staged"}});
        // The console document of the previous row is still there, so the unreadable case has to
        // delete it rather than just seed nothing.
        if (c.consoleState)
            seedConsole(consoleRequest(c.consoleState, {{"EnableKelQueuedUpdates", c.queued}}));
        else
            kelsim->request("DELETE", paths::console);
        CRISInterface& r = make();
        // The console is loaded before the decision is asked for. In the last row this load fails,
        // and setOperationRequestor still returns 0.
        r.initialize(OS_SETTINGS_NS);
        EXPECT_EQ(0, r.setOperationRequestor());
        EXPECT_EQ(c.after, resource(paths::root).value("OperationRequestor").toString());
        EXPECT_EQ(c.requestStatus, settingsDoc().value("RequestStatus").toString());
    }
}

TEST_F(ConsoleTest, TheCopyAdmitsWhatItsFormAllows)
{
    // queued is passed straight to syncOStoZQTools and offline to make, so a row picks the form of
    // the copy itself instead of reaching it through the update mode. The legacy form takes
    // Pending but not Staged; the queued form takes either, unless the settings already hold the
    // same state in any case.
    struct Case {
        const char* what;
        QJsonObject console;
        bool queued;
        bool offline;
        const char* statusBefore;
        const char* statusAfter;
        const char* log;  // a line the case must log, or nullptr
    } cases[] = {
        {"legacy form takes a new request", consoleRequest("Pending"), false, false, "Idle", "Pending", nullptr},
        {"legacy form leaves a staged one", consoleRequest("Staged"), false, false, "Idle", "Idle",
         "Could not sync the values as OS Settings State is: Staged"},
        {"queued form takes any request state", consoleRequest("Staged"), true, false, "Idle", "Staged", nullptr},
        {"queued form skips an equal state", consoleRequest("Staged"), true, false, "Staged", "Staged",
         "Not syncing the values from YK, as the State in OXU Settings and YK namespace are same."},
        {"queued form copies the console's word as written", consoleRequest("staged"), true, false, "Idle", "staged",
         nullptr},
        {"queued form skips an equal state in any case", consoleRequest("Staged"), true, false, "STAGED", "STAGED",
         "Not syncing the values from YK, as the State in OXU Settings and YK namespace are same."},
        {"the console's own failure word is no request state", consoleRequest("ActivationFailed"), true, false,
         "Idle", "Idle", "Could not sync the values as OS Settings State is: ActivationFailed"},
        {"an offline request outside the offline environment",
         consoleRequest("Pending", {{"InstallType", "FirmwareOnlyOffline"}}), false, false, "Idle", "Idle",
         "Not syncing the values from YK, as Environment is Online but the request is Offline"},
        {"no queued-update switch copies nothing on Mk10", [this] {
             // consoleRequest can add or replace members, but this row needs one gone, so the
             // document is built and trimmed in a lambda that is called on the spot.
             QJsonObject c = consoleRequest("Pending");
             c.remove("EnableKelQueuedUpdates");
             return c;
         }(), false, false, "Idle", "Idle", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The date starts as old so that the empty text expected below proves the schedule was
        // replaced, even in rows where the status is not copied.
        seedSettings({{"RequestStatus", c.statusBefore}, {"EnableKelQueuedUpdates", false},
                      {"Schedule", QJsonObject{{"DateTime", "old"}}}});
        seedConsole(c.console);
        CRISInterface& r = make(true, c.offline);
        r.initialize(OS_SETTINGS_NS);
        // Emptied after the load, so a matching line can only come from the copy itself.
        logs->clear();
        // A request that is not admitted is no error: each row returns 0, and only the status and
        // the log tell the cases apart.
        EXPECT_EQ(0, r.syncOStoZQTools(c.queued));
        EXPECT_EQ(c.statusAfter, settingsDoc().value("RequestStatus").toString());
        EXPECT_EQ("", settingsDoc().value("Schedule").toObject().value("DateTime").toString())
            << "the schedule is copied on every path";
        // A null log means that the row makes no claim about the log, not that nothing may be
        // logged.
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << logs->text().toStdString();
        }
    }
}

TEST_F(ConsoleTest, TheCopiedValuesFollowTheForm)
{
    // The request is of an offline type, so both passes below run in the offline environment;
    // outside it the copy would turn the request down.
    QJsonObject console = consoleRequest(
        "Pending", {{"BaselineUri", "NULL"},
                    {"InstallType", "FirmwareOnlyOffline"},
                    {"WaitTimeInSeconds", 30},
                    {"InstallState", QJsonObject{{"State", "Pending"},
                                                 {"MessageID", "ConsoleMsg"},
                                                 {"AdditionalMessageIDs",
                                                  QJsonArray{QJsonObject{{"MessageID", "OXU.2.5.0.Extra"}}}}}}});
    // Old values are put in first, so that a member the copy left alone would show up as Old or as
    // the old address.
    seedSettings({{"MessageID", "Old"}, {"UriBaseline", "http://old/b.iso"}});
    CRISInterface& legacy = takeIn(console, true);
    EXPECT_EQ(0, legacy.validateYKNameSpace()) << "the offline wait time is understood";
    QJsonObject s = settingsDoc();
    EXPECT_EQ("None", s.value("UriBaseline").toString()) << "\"NULL\" means no baseline";
    // The legacy form clears the message id: Old is gone, and the console's ConsoleMsg is not
    // taken either.
    EXPECT_EQ("", s.value("MessageID").toString());
    EXPECT_EQ("Offline", s.value("OperationMode").toString());
    EXPECT_EQ(30, s.value("WaitTimeInSeconds").toInt());
    // The additional ids are carried over in the legacy form too, although the single message id
    // is not.
    EXPECT_EQ(1, s.value("AdditionalMessageIDs").toArray().size());

    seedSettings({{"EnableKelQueuedUpdates", true}});
    // The same request is sent again with the switch on at both sides and a task pending, which
    // leads takeIn to the queued form.
    console.insert("EnableKelQueuedUpdates", true);
    put(paths::taskQueue + "1", QJsonObject{{"State", "Pending"}});
    takeIn(console, true);
    s = settingsDoc();
    EXPECT_EQ("None", s.value("UriBaseline").toString());
    EXPECT_EQ("ConsoleMsg", s.value("MessageID").toString()) << "the queued form takes the console's ids";
    EXPECT_EQ(true, s.value("EnableKelQueuedUpdates").toBool());
}

TEST_F(ConsoleTest, InstallOptionsFollowTypeAndForce)
{
    CRISInterface& r = make();
    // A null type or force stands for a member missing from the request. on lists the options
    // expected to be true; the rest must be false. Force adds Rewrite and Downgrade to
    // FirmwareOnly, but with an unknown or missing type it switches on nothing.
    struct Case {
        QJsonValue type;
        QJsonValue force;
        QStringList on;
    } cases[] = {
        {"FirmwareOnly", false, {"FirmwareOnly"}},
        {"FirmwareOnlyOffline", QJsonValue(), {"FirmwareOnly"}},
        {"FirmwareOnly", true, {"Rewrite", "Downgrade", "FirmwareOnly"}},
        {"FirmwareAndOSDrivers", false, {}},
        {"FirmwareAndOSDrivers", true, {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"}},
        {"Other", true, {}},
        {QJsonValue(), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toString().toStdString());
        QJsonObject doc;
        // A null is left out of the document instead of being written as a JSON null, which would
        // be a member that is present with no value.
        if (!c.type.isNull())
            doc.insert("InstallType", c.type);
        if (!c.force.isNull())
            doc.insert("ForceInstall", c.force);
        COperatingSystemSettingsNS console;
        // The console record is built from JSON text in the test, so this check of the option
        // rules needs no document at kelsim.
        console.copyHIntent(*CHIntent::toHIntentFromJson(QString::fromUtf8(QJsonDocument(doc).toJson())));
        QSharedPointer<CHIntent> options(new CHIntent());
        EXPECT_EQ(0, r.setInstallForceType(console, options));
        for (const char* m : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"}) {
            // gb alone cannot tell a missing option from one that is false. ok tells them apart,
            // so each of the four has to be written even when it is off.
            bool ok = false;
            EXPECT_EQ(c.on.contains(m), options->gb(m, ok)) << m;
            EXPECT_TRUE(ok) << m << " is always present";
        }
    }
}

TEST_F(ConsoleTest, TheValidatorRefusesWhatItDoesNotUnderstand)
{
    // over is laid on top of a full Pending request, so a refusal comes from the member the row
    // changes. A fault inside the install state is reported under InstallState, not under the
    // inner name. The two failure words are not interchangeable: ActivationFailed passes,
    // ActivateFailed is refused.
    struct Case {
        const char* what;
        QJsonObject over;
        int result;
        const char* member;
    } cases[] = {
        {"a full request", {{"Name", "x"}, {"@odata.type", "#T"}, {"ApplianceUri", "u"}}, 0, nullptr},
        {"the console's own failure word", {{"InstallState", QJsonObject{{"State", "ActivationFailed"}}}}, 0, nullptr},
        {"a link member", {{"@odata.id", "/x"}}, 1, "@odata.id"},
        {"a text force flag", {{"ForceInstall", "true"}}, 1, "ForceInstall"},
        {"a state word in any case", {{"InstallState", QJsonObject{{"State", "activationFAILED"}}}}, 0, nullptr},
        {"an unknown state", {{"InstallState", QJsonObject{{"State", "Bogus"}}}}, 1, "InstallState"},
        {"an empty state", {{"InstallState", QJsonObject{{"State", ""}}}}, 1, "InstallState"},
        {"the program's failure word", {{"InstallState", QJsonObject{{"State", "ActivateFailed"}}}}, 1, "InstallState"},
        {"an unknown install-state member", {{"InstallState", QJsonObject{{"State", "Pending"}, {"Extra", 1}}}}, 1,
         "InstallState"},
        {"an unknown install type", {{"InstallType", "Other"}}, 1, "InstallType"},
        {"an offline wait time", {{"WaitTimeInSeconds", 30}}, 0, nullptr},
        {"a text wait time", {{"WaitTimeInSeconds", "30"}}, 1, "WaitTimeInSeconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedConsole(consoleRequest("Pending", c.over));
        CRISInterface& r = make();
        // Makes sure that the console was read, so the result below is about its members and not
        // about a missing document.
        ASSERT_TRUE(r.checkOSSettingsExists());
        logs->clear();
        EXPECT_EQ(c.result, r.validateYKNameSpace());
        // Only the refused rows name a member, and the log must then say which one was not
        // understood.
        if (c.member) {
            EXPECT_TRUE(logged(QStringLiteral("OXU cannot understand member %1 on zqserversettings").arg(c.member)));
        }
    }
}

TEST_F(ConsoleTest, AnEmptyTaskSettingsReplyIsTheReloadsResultOffline)
{
    ASSERT_EQ(200, put(paths::taskSettings, QJsonObject()));
    seedConsole(consoleRequest("Pending"));
    CRISInterface& r = make(true, true);
    // The empty document comes back as its own result code instead of as 0, so a caller can tell
    // it from a successful reload. Only the first flag is set here, which keeps the console out of
    // the result.
    EXPECT_EQ(RC_HTTP_204, r.syncFromRIS(true, false, false, false));
    // The console is removed and the second flag used alone, so the 404 is the console's own and
    // the empty task settings play no part in it.
    kelsim->request("DELETE", paths::console);
    EXPECT_EQ(RC_HTTP_404, r.syncFromRIS(false, true, false, false)) << "an unreadable console ends the reload";
}

}  // namespace
