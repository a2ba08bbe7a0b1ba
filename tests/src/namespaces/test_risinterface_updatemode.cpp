// The update-mode decision against kelsim states set from the control face:
// the source of the queued-update flag, the task-queue scan and its
// refinement, and the failed scan.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"

using namespace oxutest;

namespace {

class UpdateModeTest : public NamespacesTest {
protected:
    // Replaces the whole queue: state number i becomes entry i + 1, and "-" makes an entry that
    // has no State member at all. With unreadable set, the entries are still listed but reading
    // them fails.
    void setQueue(const QStringList& states, bool unreadable = false)
    {
        // Entries 1 to 4 are deleted whatever was there, so a row with one entry does not inherit
        // the second and third of the row before. A queue of more than four would leave entries
        // behind for the next call.
        for (int i = 1; i <= 4; ++i)
            kelsim->request("DELETE", paths::taskQueue + QByteArray::number(i));
        for (int i = 0; i < states.size(); ++i) {
            QJsonObject item{{"Name", QStringLiteral("Task %1").arg(i + 1)}, {"Command", "ApplyUpdate"}};
            if (states[i] != "-")
                item.insert("State", states[i]);
            // A failed ASSERT leaves only this helper; the calling test carries on with a partly
            // filled queue.
            ASSERT_EQ(200, put(paths::taskQueue + QByteArray::number(i + 1), item));
        }
        // Sent on every call, also with false, because the setting would otherwise carry over from
        // an earlier row.
        kelsim->post("/taskqueue", QJsonObject{{"unreadable", unreadable}});
    }
};

TEST_F(UpdateModeTest, TheDecisionTableHoldsForKelsimStates)
{
    struct Case {
        const char* what;
        const char* consoleState;  // nullptr: no console namespace
        // This flag decides while the console record is readable and its state is not
        // uninitialized, in any letter case. Otherwise the Settings flag below takes over, as the
        // rows with contradicting flags show.
        bool consoleFlag;
        bool settingsFlag;
        // Read when Settings decide and no entry is open: KelQueuedUpdateCompleted gives the
        // completed mode, another text the reboot mode.
        const char* settingsMessage;
        // The first open entry in queue order sets the mode. For Complete, Pending, InProgress the
        // scan skips the first and stops at Pending, so the later InProgress has no say.
        QStringList queue;
        bool unreadable;
        UpdateMode mode;
    } cases[] = {
        {"console flag off, pending entries", "Pending", false, true, "", {"Pending"}, false, UPDATE_MODE_NOT_IN_USE},
        {"console flag on, empty queue", "Pending", true, false, "", {}, false, UPDATE_MODE_NOTHING_TO_DO},
        {"first open entry pending", "Pending", true, false, "", {"Complete", "Pending", "InProgress"},
         false, UPDATE_MODE_QUEUED_PENDING},
        {"first open entry in progress", "Staged", true, false, "", {"InProgress", "Pending"},
         false, UPDATE_MODE_QUEUED_IN_PROGRESS},
        {"no open entry, console state other", "Staged", true, false, "", {"Complete", "Expired", "-"},
         false, UPDATE_MODE_QUEUED_COMPLETED},
        {"no open entry, console waits for a reboot", "InstalledPendingReboot", true, false, "", {"Canceled"},
         false, UPDATE_MODE_QUEUED_REBOOT_REQUIRED},
        {"console uninitialized: settings decide, completed", "uninitialized", false, true,
         "KelQueuedUpdateCompleted", {"Complete"}, false, UPDATE_MODE_QUEUED_COMPLETED},
        {"console uninitialized: settings decide, other message", "Uninitialized", true, true, "", {"Exception"},
         false, UPDATE_MODE_QUEUED_REBOOT_REQUIRED},
        {"console uninitialized: settings flag off", "Uninitialized", true, false, "", {"Pending"},
         false, UPDATE_MODE_NOT_IN_USE},
        {"console unreadable: settings decide", nullptr, false, true, "", {"Pending"},
         false, UPDATE_MODE_QUEUED_PENDING},
        {"listed but unreadable entries", "Pending", true, false, "", {"Pending"}, true, UPDATE_MODE_UNDECIDED},
        {"a failed scan wins over the flag", "Pending", false, false, "", {"Pending"}, true, UPDATE_MODE_UNDECIDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null state removes the console record, since the one seeded by an earlier row would
        // otherwise still be found.
        if (c.consoleState)
            seedConsole(consoleRequest(c.consoleState, {{"EnableKelQueuedUpdates", c.consoleFlag}}));
        else
            kelsim->request("DELETE", paths::console);
        seedSettings({{"EnableKelQueuedUpdates", c.settingsFlag}, {"MessageID", c.settingsMessage}});
        setQueue(c.queue, c.unreadable);
        CRISInterface& r = make();
        // Runs after all seeding, so that the console record is taken up in this row's form.
        r.initialize(OS_SETTINGS_NS);
        logs->clear();
        // The mode is both returned and stored. The cast is there because the return code and the
        // mode are different types sharing the same numbers.
        EXPECT_EQ(c.mode, static_cast<int>(r.checkUpdateMode()));
        EXPECT_EQ(c.mode, r.getUpdateMode());
        // The range check leans on the numeric order of the mode values, so a new mode placed
        // between these two would change what is expected here.
        EXPECT_EQ(c.mode >= UPDATE_MODE_QUEUED_PENDING && c.mode <= UPDATE_MODE_QUEUED_COMPLETED, r.isKestrelMode());
        // Whether the queue has entries is reported apart from the mode: with the flag off or the
        // entries unreadable it is still non-empty.
        EXPECT_EQ(!c.queue.isEmpty(), r.isKelTaskQueueNonEmpty());
        EXPECT_EQ(c.mode != 1, logged(QStringLiteral("Kel Task Queue contains %1 number of entries.")
                                          .arg(c.queue.size())));
    }
}

TEST_F(UpdateModeTest, AnEmptyQueueIsNotReadExpandedAndOlderServersReadNothing)
{
    seedConsole(consoleRequest("Pending", {{"EnableKelQueuedUpdates", true}}));
    seedSettings();
    setQueue({});
    CRISInterface& r = make();
    // The getter has a defined answer before any decision was made, and it equals the one for a
    // feature that is switched off.
    EXPECT_EQ(UPDATE_MODE_NOT_IN_USE, r.getUpdateMode()) << "before the first decision";
    r.initialize(OS_SETTINGS_NS);
    int from = mark();
    EXPECT_EQ(RC_UPDATE_MODE_NOTHING_TO_DO, r.checkUpdateMode());
    // The expanded read would fetch the entries themselves, which is needless once the queue is
    // known to be empty.
    for (const QString& call : calls(from))
        EXPECT_FALSE(call.contains("expand")) << call.toStdString();

    setQueue({"Pending"});
    // An older server is decided without any request, although a pending entry is waiting. The
    // queue therefore also reports as empty, because it was not looked at.
    CRISInterface& old = make(false);
    logs->clear();
    from = mark();
    EXPECT_EQ(RC_UPDATE_MODE_QUEUED_UPDATES_NOT_IN_USE, old.checkUpdateMode());
    EXPECT_TRUE(calls(from).isEmpty());
    EXPECT_FALSE(logged("This system generation is Mk10 or Higher."));
    EXPECT_FALSE(old.isKelTaskQueueNonEmpty());
}

TEST_F(UpdateModeTest, AMissingFlagThrowsAndKeepsTheModeButOnlyLoggedMembersMayLack)
{
    QJsonObject console = consoleRequest("Pending");
    // Two members are taken out together to show the difference: the absent flag stops the
    // decision with an exception, while the absent BaselineUri only shows up in the log.
    console.remove("EnableKelQueuedUpdates");
    console.remove("BaselineUri");
    seedConsole(console);
    seedSettings();
    setQueue({"Pending"});
    CRISInterface& r = make();
    r.initialize(OS_SETTINGS_NS);
    EXPECT_EQ("Type mismatch when reading field EnableKelQueuedUpdates from Kel",
              thrownText([&] { r.checkUpdateMode(); }));
    // The exception must leave the stored mode as it was before the call.
    EXPECT_EQ(UPDATE_MODE_NOT_IN_USE, r.getUpdateMode());

    console.insert("EnableKelQueuedUpdates", true);
    seedConsole(console);
    // Seeding changes only the simulator. The interface is uninitialized and initialized again so
    // that it works from the new console record.
    r.unInitialize(OS_SETTINGS_NS);
    r.initialize(OS_SETTINGS_NS);
    EXPECT_EQ(RC_KEL_QUEUED_UPDATE_PENDING, r.checkUpdateMode()) << "no baseline is only logged";
    EXPECT_TRUE(logged("Baseline URI empty is : true."));

    // An uninitialized console leaves the decision to Settings, whose
    // message id may not lack.
    seedConsole(consoleRequest("Uninitialized"));
    QJsonObject settings = defaults("OXUSettings_Mk10.json");
    settings.remove("MessageID");
    ASSERT_EQ(200, put(paths::settings, settings));
    // A completed entry leaves none open, which is the case where MessageID must choose between
    // completed and reboot required. Its absence therefore throws instead of passing as an empty
    // text.
    setQueue({"Complete"});
    CRISInterface& noMessage = make();
    noMessage.initialize(OS_SETTINGS_NS);
    EXPECT_EQ("Type mismatch when reading field MessageID from Kel", thrownText([&] { noMessage.checkUpdateMode(); }));
}

}  // namespace
