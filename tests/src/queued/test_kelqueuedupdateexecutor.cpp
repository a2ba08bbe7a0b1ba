// The queued-update executor against kelsim: admission, the item predicates
// and the queue walk with items this agent applies or only examines.
#include "tests/src/namespaces/namespaces_fixture.h"
#include "tests/support/engine_process.h"
#include "tests/support/lock_holder.h"
#include "tests/support/step_executor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/queuewalklock.h"
#include "common/src/stagingfolder.h"
#include "src/queued/kelqueuedupdateexecutor.h"
#include "src/queued/walkrecords.h"
#include "common/src/stopquery.h"
#include "src/update/clearstagingcommandexecutor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace oxutest;

// Ends in a slash because putComponent and the items' Component members append a number and a
// closing slash, as in ".../ComponentRepository/1/".
const QByteArray kRepoPath = "/redfish/v1/UpdateService/ComponentRepository/";

// Gives each test an Online request in state Staged and a prepared staging folder. A test adds
// items with putItem, builds an executor, runs it, and judges the walk by the PATCHes the
// simulator recorded and by the documents as they then stand. Two process-wide values, the
// installed stop query and the engine work folder, are swapped in SetUp and put back in TearDown.
class QueuedExecutorTest : public NamespacesTest {
protected:
    // The sandbox must exist by the time this is called, since the folder is made inside it. Tests
    // put package files here under the name that a component's "/fwrepo/..." address ends in.
    QJsonObject profileExtra() override
    {
        repo = sandbox->path(QStringLiteral("repository"));
        QDir().mkpath(repo);
        return QJsonObject{{"repository", repo}};
    }
    void SetUp() override
    {
        NamespacesTest::SetUp();
        sandbox->set(HostKey::QueuedWaitPollPause, 10);
        // Not the machine's real listing: other tests start stand-in engines there.
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        // No stop of another test's service loop reaches these walks.
        previousStop = CStopQuery::install(&stop);
        // The work folder of the program: never the test's working folder.
        savedWork = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir = QDir(sandbox->path(QStringLiteral("work/oxu")));
        QDir().mkpath(CGlobal::g_engineTmpDir.absolutePath());
        staging = sandbox->path(QStringLiteral("staging"));
        // A fatal failure here skips the test body but still runs TearDown, which by now has both
        // saved globals to put back.
        ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
        // These values are the admitted baseline: an online walk for this requestor in state
        // Staged gets in, as the admission test shows. Tests that need another requestor, folder
        // or state seed again before they build their executor.
        seedRoot({{"OperationRequestor", "ZQSkyloom"}, {"StagingDirectory", staging}, {"IsSelfUpdate", false}});
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}});
    }
    void TearDown() override
    {
        // The installed query is a member of this fixture, so leaving it in place would hand later
        // code a pointer to a destroyed object.
        CStopQuery::install(previousStop);
        CGlobal::g_engineTmpDir = savedWork;
        NamespacesTest::TearDown();
    }
    // As the service builds it: the queued mode decided from the queue, and
    // the clear-staging step of the graph.
    std::unique_ptr<CKELQueuedUpdateExecutor> serviceExecutor(const QString& returnCode = QString(),
                                                              bool rebootAllowed = false, bool autoMode = true)
    {
        // The order matters: the interface is read in first, then the update mode is decided from
        // what was read, and only then is the executor built on it. The plain executor() helper
        // leaves out both calls and passes no clear-staging step, so tests about the folder being
        // emptied or the queued mode being found need this one.
        CRISInterface& r = make(true, false);
        r.syncFromRIS(true, true, true, true);
        r.checkUpdateMode();
        QSharedPointer<CCommandExecutor> clear(new CClearStagingDirectoryCommandExecutor(true, true, r, true, true));
        // With autoMode false the same executor acts as an on-demand walk. No reboot step is
        // passed, and returnCode is the text a self-update left behind, empty for none.
        return std::make_unique<CKELQueuedUpdateExecutor>(autoMode, true, r, *kel, clear,
                                                          QSharedPointer<CCommandExecutor>(),
                                                          QSharedPointer<CSecurityUtility>(), rebootAllowed, false,
                                                          returnCode);
    }
    QJsonObject itemDoc(int n) { return resource(paths::taskQueue + QByteArray::number(n) + '/'); }
    // A document without a Result yields an empty string, because a missing JSON value converts to
    // an empty object and then to an empty text.
    static QString messageIdOf(const QJsonObject& doc) { return doc.value("Result").toObject().value("MessageId").toString(); }
    void setBootTime(const QDateTime& t)
    {
        QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
        QFile f(sandbox->path(QStringLiteral("hosttools/boottime")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(t.toSecsSinceEpoch()) + "\n");
    }
    QJsonObject rootDoc() { return resource(paths::root); }
    QJsonArray transfers() { return kelsim->get("/repository").value("transfers").toArray(); }
    // Reads the document, overlays the given members and puts the whole back, so members not named
    // keep what an earlier walk wrote. The overlay works on the top level only: a given Result
    // replaces the stored one entirely. The assertion leaves just this helper; a failed write is
    // reported, but the calling test goes on.
    void merge(const QByteArray& path, const QJsonObject& members)
    {
        QJsonObject doc = resource(path);
        for (auto it = members.begin(); it != members.end(); ++it)
            doc.insert(it.key(), it.value());
        ASSERT_EQ(200, put(path, doc));
    }
    void useHostTools() { sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools")); }
    // The short form for walks that need neither a clear-staging step nor a reboot step; both are
    // null, and there is no self-update return code. The offline flag goes to the interface and to
    // the executor alike, so the two agree on the mode.
    std::unique_ptr<CKELQueuedUpdateExecutor> executor(bool offline = false, bool rebootAllowed = false)
    {
        CRISInterface& r = make(true, offline);
        return std::make_unique<CKELQueuedUpdateExecutor>(true, true, r, *kel, QSharedPointer<CCommandExecutor>(),
                                                          QSharedPointer<CCommandExecutor>(),
                                                          QSharedPointer<CSecurityUtility>(), rebootAllowed, offline,
                                                          QString());
    }
    // Builds a record in memory for the predicates, without the simulator. An empty list leaves
    // "updatableby" out altogether, so that case tests a missing member and not an empty one.
    // Start and expiry are set even when empty, which the schedule check takes as no bound.
    static QSharedPointer<CHIntent> record(const QStringList& updatableBy, const QString& start = QString(),
                                           const QString& expire = QString())
    {
        QSharedPointer<CHIntent> r(new CHIntent());
        if (!updatableBy.isEmpty())
            r->amm(QStringLiteral("updatableby"), updatableBy);
        r->amm(QStringLiteral("StartAfter"), start);
        r->amm(QStringLiteral("Expire"), expire);
        return r;
    }
    // The clock is frozen as well as set, so it does not run on while a test works. Bounds one
    // second to either side of it therefore give the same answer on a slow machine.
    void setClock(const char* iso)
    {
        kelsim->post("/clock", QJsonObject{{"set", iso}, {"frozen", true}});
    }
    // Items are written with PUT, which does not show up in patches(). A test can thus prepare a
    // queue and still expect an empty list when the walk wrote nothing.
    void putItem(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(paths::taskQueue + QByteArray::number(n) + '/', doc)); }
    void putComponent(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(kRepoPath + QByteArray::number(n) + '/', doc)); }
    // The recorded PATCHes in the order they came, each with its "path" and "body". Tests index
    // into this list, so an additional write by the executor shifts the positions they check.
    QJsonArray patches() { return kelsim->get("/taskqueue/patches").value("patches").toArray(); }
    // The same text the simulator records as a PATCH's path and the walk records use to name a
    // reset item, so the results can be compared directly.
    static QString itemPath(int n) { return QString::fromLatin1(paths::taskQueue + QByteArray::number(n) + '/'); }
    // A missing member and an empty one both read as "", so an expected "" does not tell the two
    // apart.
    QString settingsText(const char* member) { return settingsDoc().value(QLatin1String(member)).toString(); }

    // The walk's stop as the test decides it: none unless a test sets one.
    struct TestStop : CStopQuery {
        // A plain function pointer takes no captures, which is why the stop functions further down
        // keep their state in namespace variables.
        bool (*test)() = nullptr;
        bool stopRequested() const override { return test && test(); }
    };

    QString repo;
    QString staging;
    QDir savedWork;
    TestStop stop;
    CStopQuery* previousStop = nullptr;
};

TEST_F(QueuedExecutorTest, WhoCarriesAnItemOutAndWhichCommandItHolds)
{
    auto e = executor();
    struct Case {
        QStringList by;
        bool agent, uefiOnly, kelOnly;
    };
    // Names match without regard to case, and the agent is also known as "PUX/OXU". For the agent
    // it is enough to be one of several names, but the two "only" predicates want no other kind
    // beside theirs: "Uefi" with "Bmc" satisfies neither. A record without the member belongs to
    // nobody.
    const Case cases[] = {
        {{"runtimeagent"}, true, false, false},
        {{"Bmc", "PUX/OXU"}, true, false, false},
        {{"UEFI"}, false, true, false},
        {{"Uefi", "Bmc"}, false, false, false},
        {{"bmc"}, false, false, true},
        {{}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.by.join(',').toStdString());
        const auto r = record(c.by);
        EXPECT_EQ(c.agent, e->updatableByAgent(r));
        EXPECT_EQ(c.uefiOnly, e->updatableByUefiOnly(r));
        EXPECT_EQ(c.kelOnly, e->updatableByKELOnly(r));
    }
    // A null record must answer false and not be dereferenced.
    EXPECT_FALSE(e->updatableByAgent(QSharedPointer<CHIntent>()));
    EXPECT_FALSE(e->updatableByUefiOnly(QSharedPointer<CHIntent>()));

    EXPECT_EQ(CKELQueuedUpdateExecutor::RESET_SERVER, CKELQueuedUpdateExecutor::getCommandEnumFromString("resetserver"));
    EXPECT_EQ(CKELQueuedUpdateExecutor::WAIT, CKELQueuedUpdateExecutor::getCommandEnumFromString("Wait"));
    EXPECT_EQ(CKELQueuedUpdateExecutor::UNKNOWN, CKELQueuedUpdateExecutor::getCommandEnumFromString(""));
    // A word that is no known command maps to UNKNOWN just as an empty one does; there is no
    // partial or nearest match.
    EXPECT_EQ(CKELQueuedUpdateExecutor::UNKNOWN, CKELQueuedUpdateExecutor::getCommandEnumFromString("Reboot"));
    EXPECT_EQ("unknown", CKELQueuedUpdateExecutor::getCommandStringFromEnum(CKELQueuedUpdateExecutor::UNKNOWN));
    // UNKNOWN has a text of its own, while a number that names no command gives an empty string.
    EXPECT_EQ("", CKELQueuedUpdateExecutor::getCommandStringFromEnum(static_cast<CKELQueuedUpdateExecutor::command>(9)));
    // Of these four codes only RC_QUEUE_ITEM_FAILED becomes an exception state. Even RC_FAILURE
    // converts to complete, so a caller that wants an item shown as failed has to pass the queue's
    // own code.
    for (RetCode code : {RC_OK, RC_FAILURE, static_cast<RetCode>(94), RC_QUEUE_ITEM_FAILED}) {
        EXPECT_EQ(code == RC_QUEUE_ITEM_FAILED ? TASK_STATE_EXCEPTION : TASK_STATE_COMPLETE,
                  CKELQueuedUpdateExecutor::convertRetCodeState(code))
            << code;
    }
}

TEST_F(QueuedExecutorTest, TheWindowIsJudgedByTheProcessorsClockWithExclusiveBounds)
{
    setClock("2026-12-26T10:00:00Z");
    auto e = executor();
    struct Case {
        const char* start;
        const char* expire;
        RetCode expected;
    };
    // With the clock at 10:00:00, an expiry of 09:59:59 has passed and a start of 10:00:01 is
    // still ahead. When both are broken, expiry wins, since waiting would not help such an item.
    // An item whose start and expiry both equal the clock is in its window: only a strictly
    // earlier expiry or a strictly later start shuts it out.
    const Case cases[] = {
        {"", "", RC_QUEUE_ITEM_IN_WINDOW},
        {"", "2026-12-26T09:59:59Z", RC_QUEUE_ITEM_EXPIRED},
        {"2026-12-26T10:00:01Z", "", RC_QUEUE_ITEM_NOT_STARTED},
        {"2026-12-26T10:00:01Z", "2026-12-26T09:59:59Z", RC_QUEUE_ITEM_EXPIRED},
        {"2026-12-26T10:00:00Z", "2026-12-26T10:00:00Z", RC_QUEUE_ITEM_IN_WINDOW},
        {"2026-12-26T09:00:00Z", "2026-12-27T10:00:00Z", RC_QUEUE_ITEM_IN_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.expire);
        EXPECT_EQ(c.expected,
                  e->withinSchedule(record({"Bmc"}, QString::fromLatin1(c.start), QString::fromLatin1(c.expire))));
    }
}

TEST_F(QueuedExecutorTest, AdmissionByModeRequestorAndState)
{
    struct Case {
        const char* mode;
        bool offline;
        const char* requestor;
        const char* state;
        int expected;  // 0: admitted (the queue is empty)
    };
    // The state is compared without regard to case. "Pending" is enough for the "OS Administrator"
    // requestor but not for "ZQSkyloom", which needs Staged or the pending-reboot state. A request
    // in Offline mode is refused to an online executor whatever its state, and let in once the
    // executor itself runs offline.
    const Case cases[] = {
        {"Online", false, "ZQSkyloom", "Staged", 0},
        {"Online", false, "ZQSkyloom", "installedpendingreboot", 0},
        {"Online", false, "OS Administrator", "Pending", 0},
        {"Online", false, "ZQSkyloom", "Pending", RC_COMMAND_NOT_ALLOWED},
        {"Offline", false, "OS Administrator", "Staged", RC_COMMAND_NOT_ALLOWED},
        {"Offline", true, "OS Administrator", "Staged", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.requestor + " " + c.state);
        // Root and settings are both seeded again in each round, so no requestor, mode or state
        // carries over from the case before.
        seedRoot({{"OperationRequestor", c.requestor}, {"StagingDirectory", staging}, {"IsSelfUpdate", false}});
        seedSettings({{"OperationMode", c.mode}, {"RequestStatus", c.state}});
        auto e = executor(c.offline);
        EXPECT_EQ(c.expected, e->execute());
    }
}

TEST_F(QueuedExecutorTest, ARunningEngineRefusesAndRecordsItsMessageId)
{
    // Our engine's service, known by its executable in the staging folder;
    // another user's process of that name would not count.
    const EngineLookAlike engine(staging + QStringLiteral("/x64"), QStringLiteral("pux_service_x64"));
    // Overrides the name set in SetUp that matches no process, so that the look-alike started
    // above can be found.
    sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("pux_service_x64")});
    auto e = executor();
    // Without a console request the write-back of the ids fails: 1, not 49.
    EXPECT_EQ(RC_FAILURE, e->execute());
    // The array is searched as text, so the test depends neither on the position of the id nor on
    // a prefix before it.
    const QString ids = QString::fromUtf8(QJsonDocument(settingsDoc().value("AdditionalMessageIDs").toArray()).toJson());
    EXPECT_TRUE(ids.contains("PuxRunningInstanceFound")) << ids.toStdString();
    EXPECT_TRUE(patches().isEmpty());
}

TEST_F(QueuedExecutorTest, ADownloadFailureEndsTheItemAndTheWalkAndRemovesThePartialFile)
{
    putComponent(1, {{"Name", "Agent piece"}, {"Filename", "piece.zip"}, {"Version", "1.0"},
                     {"UpdatableBy", QJsonArray{"RuntimeAgent"}}, {"ComponentUri", "/fwrepo/piece.zip"}});
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"Filename", "piece.zip"}, {"Component", QString::fromLatin1(kRepoPath + "1/")}});
    // This item could be finished at once if the walk reached it. It is here so that a walk that
    // went on after the failure would show up as more than two PATCHes.
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    QFile f(repo + QStringLiteral("/piece.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(10000, 'x'));
    f.close();
    // The transfer breaks only after two pieces, so there is a partial file in the staging folder
    // for the executor to remove. A refusal at the start would not test that.
    kelsim->post("/repository", QJsonObject{{"failDownloads", true}, {"name", "piece.zip"}, {"afterPieces", 2}});

    auto e = executor();
    EXPECT_EQ(RC_QUEUE_ITEM_FAILED, e->execute());
    const QJsonArray p = patches();
    // Both writes belong to the first item: the in-progress marking and then the end state. The
    // second item got none.
    ASSERT_EQ(2, p.size());
    const QJsonObject last = p[1].toObject().value("body").toObject();
    EXPECT_EQ("Exception", last.value("State").toString());
    EXPECT_EQ("!OXU!", last.value("ResultLog").toString());
    EXPECT_EQ("UpdateRepositoryUnavailable", last.value("Result").toObject().value("MessageId").toString());
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/piece.zip")));
    // The failure shows in failed() and in the returned code, while the request's message id still
    // says completed. That id tells that the walk came to its end, not that its items succeeded.
    EXPECT_TRUE(e->failed());
    EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
    EXPECT_EQ("DeployedInAutoKelQueuedMode", settingsText("InstallOrStageOccurredViaMode"));
}

TEST_F(QueuedExecutorTest, AWaitItemCompletesAndAnExpiredOneEndsTheWalk)
{
    setClock("2026-12-26T10:00:00Z");
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    // This expired item belongs to the processor, so the agent neither writes it nor lets it end
    // the walk. Item 3 has the same expiry but is the agent's own: it is written Expired, and item
    // 4 behind it is not reached.
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "Bmc"}, {"Command", "ApplyUpdate"},
                {"Expire", "2026-12-26T09:00:00Z"}});
    putItem(3, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"},
                {"Expire", "2026-12-26T09:00:00Z"}});
    putItem(4, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}});
    auto e = executor();
    // An expired item ends the walk without counting as a failure, so the return code stays 0.
    EXPECT_EQ(0, e->execute());
    const QJsonArray p = patches();
    // Item 1 takes two writes, the marking and the completion, and item 3 takes one: it goes
    // straight to Expired without being marked in progress.
    ASSERT_EQ(3, p.size());
    EXPECT_EQ(itemPath(1), p[1].toObject().value("path").toString());
    EXPECT_EQ("Complete", p[1].toObject().value("body").toObject().value("State").toString());
    EXPECT_EQ("Success", p[1].toObject().value("body").toObject().value("Result").toObject().value("MessageId").toString());
    EXPECT_EQ(itemPath(3), p[2].toObject().value("path").toString());
    const QJsonObject expired = p[2].toObject().value("body").toObject();
    EXPECT_EQ("Expired", expired.value("State").toString());
    // The expired item carries no result of the item before it.
    EXPECT_FALSE(expired.contains("Result"));
}

TEST_F(QueuedExecutorTest, ProcessorItemsAreWaitedForAndTheirOutcomeCounts)
{
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "Bmc"}, {"Command", "ApplyUpdate"}, {"Filename", "bmc.fwpkg"}});
    // The script ends the item in state Exception after three polls, yet with message id
    // "Success". The contradiction is deliberate input: the walk must go by the state. The lambda
    // is called on the spot so that a script the simulator did not accept stops the test here.
    ASSERT_EQ(200, [&] {
        int status = 0;
        kelsim->request("POST", "/taskqueue/script",
                        QJsonObject{{"item", itemPath(1)},
                                    {"steps", QJsonArray{QJsonObject{
                                                  {"afterPolls", 3},
                                                  {"set", QJsonObject{{"State", "Exception"},
                                                                      {"Result", QJsonObject{{"MessageId", "Success"}}}}}}}}},
                        &status);
        return status;
    }());
    // A reset must not follow a failed update. This item is therefore closed as canceled by the
    // walk and not carried out.
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"}});
    auto e = executor();
    EXPECT_EQ(RC_QUEUE_ITEM_FAILED, e->execute());
    // The processor's item ended Exception: the reset is cancelled.
    const QJsonArray p = patches();
    ASSERT_EQ(2, p.size());
    EXPECT_EQ("Canceled", p[1].toObject().value("body").toObject().value("State").toString());
    EXPECT_EQ("UpdateCancelled",
              p[1].toObject().value("body").toObject().value("Result").toObject().value("MessageId").toString());
    EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
}

TEST_F(QueuedExecutorTest, APendingUefiItemLeavesTheRebootPending)
{
    // The stored message id carries a registry prefix here, while the executor's own writes in
    // other tests use the bare word.
    putItem(1, {{"State", "Complete"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"Result", QJsonObject{{"MessageId", "OXU.1.0.Success"}}}});
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "Uefi"}, {"Command", "ApplyUpdate"}, {"Filename", "bios.bin"}});
    auto e = executor();
    EXPECT_EQ(0, e->execute());
    // The walk neither waits for an item that only UEFI can apply nor writes to it; firmware works
    // on it during the next boot. Hence execute() returns 0 while finalStatusCode() and the
    // message id report that a reboot is still needed.
    EXPECT_TRUE(patches().isEmpty());
    EXPECT_TRUE(e->rebootRequired());
    EXPECT_EQ(RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED, e->finalStatusCode());
    EXPECT_EQ("KelQueuedUpdateRebootRequired", settingsText("MessageID"));
}

TEST_F(QueuedExecutorTest, VersionsAndTheResultLogTail)
{
    auto e = executor();
    struct Case {
        const char* available;
        CKELQueuedUpdateExecutor::UpgradeTest expected;
    };
    // Each version is held against 2019.12.01. The year alone decides for 2020.1.1, the last part
    // for 2019.12.02 and the middle part for 2019.11.30. A version cut down to "2019" does not
    // count as newer.
    const Case cases[] = {
        {"2020.1.1", CKELQueuedUpdateExecutor::UPGRADE_NEWER},
        {"2019.12.02", CKELQueuedUpdateExecutor::UPGRADE_NEWER},
        {"2019.11.30", CKELQueuedUpdateExecutor::UPGRADE_NOT_NEWER},
        {"2019", CKELQueuedUpdateExecutor::UPGRADE_NOT_NEWER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, e->checkForUpgrade(QString::fromLatin1(c.available), "2019.12.01", staging, "x.zip"))
            << c.available;
    // The text has 5000 characters, and exactly the last 2048, the run of b's, must remain. The
    // limit counts characters in spite of the method's name, and a shorter text comes back
    // unchanged.
    const QString text = QString(2952, 'a') + QString(2048, 'b');
    EXPECT_EQ(QString(2048, 'b'), CKELQueuedUpdateExecutor::getCompLogFor2048Bits(text));
    EXPECT_EQ("short", CKELQueuedUpdateExecutor::getCompLogFor2048Bits("short"));
}

TEST_F(QueuedExecutorTest, TheOwnPackagesBuildIsReadOnlyFromAStagingFolderNoOneElseCouldChange)
{
    useHostTools();
    const QString asked = sandbox->path(QStringLiteral("hosttools/esxcli.cwd"));
    QDir().mkpath(QFileInfo(asked).path());
    QFile bundle(staging + QStringLiteral("/oxu.zip"));
    ASSERT_TRUE(bundle.open(QIODevice::WriteOnly));
    bundle.write("PK");
    bundle.close();
    auto e = executor();
    // A named pipe someone could feed the tool through: nothing is asked, nothing written.
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(staging + QStringLiteral("/feed")).constData(), 0600));
    // The available and installed versions are equal, so the version alone cannot decide and the
    // build inside the package has to be read. With the pipe in the folder the answer is a failed
    // test, not "not newer".
    EXPECT_EQ(CKELQueuedUpdateExecutor::UPGRADE_TEST_FAILED,
              e->checkForUpgrade("2019.12.01", "2019.12.01", staging, "oxu.zip"));
    EXPECT_FALSE(QFile::exists(asked));
    EXPECT_FALSE(QFile::exists(staging + QStringLiteral("/oxubuildversion.log")));
    // The program's own folder: the tool is asked.
    ASSERT_TRUE(QFile::remove(staging + QStringLiteral("/feed")));
    // The result is left unchecked because a file holding just "PK" is no real bundle. What counts
    // is that the same call now reaches the tool, which shows that the pipe alone held it back
    // before.
    e->checkForUpgrade("2019.12.01", "2019.12.01", staging, "oxu.zip");
    EXPECT_TRUE(QFile::exists(asked));
}

TEST_F(QueuedExecutorTest, AnInProgressItemThisAgentLeftBehindFailsAndOthersAreLeftAlone)
{
    // Same state, owner and command as item 2, but its result log lacks this agent's mark, so it
    // may be another program's work and gets no write.
    putItem(1, {{"State", "InProgress"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"ResultLog", "other"}});
    // The mark is recognised in lower case and behind leading blanks. An item in progress that
    // bears it was left by an earlier run of this agent that did not finish, so the walk closes it
    // as failed.
    putItem(2, {{"State", "InProgress"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"ResultLog", "  !oxu! started"}});
    putItem(3, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"}});
    auto e = executor();
    EXPECT_EQ(RC_QUEUE_ITEM_FAILED, e->execute());
    const QJsonArray p = patches();
    // One write closes item 2; the other two go to the reset item, the last of them its
    // cancellation.
    ASSERT_EQ(3, p.size());
    EXPECT_EQ(itemPath(2), p[0].toObject().value("path").toString());
    const QJsonObject failed = p[0].toObject().value("body").toObject();
    EXPECT_EQ("Exception", failed.value("State").toString());
    EXPECT_EQ("UpdateFailed", failed.value("Result").toObject().value("MessageId").toString());
    // The failure cancels the reset that follows.
    EXPECT_EQ("Canceled", p[2].toObject().value("body").toObject().value("State").toString());
    EXPECT_TRUE(e->failed());
}

TEST_F(QueuedExecutorTest, AComponentConfigurationFileIsWrittenWithItsFolders)
{
    auto e = executor();
    // Neither "config" nor "deep" exists yet, so the method has to create both levels before it
    // can write the file.
    const QString path = sandbox->path(QStringLiteral("config/deep/driver.cfg"));
    QSharedPointer<CHIntent> config(new CHIntent());
    config->amm(QStringLiteral("Type"), QStringLiteral("file"));
    config->amm(QStringLiteral("FileName"), path);
    config->amm(QStringLiteral("Content"), QStringLiteral("speed=fast\n"));
    ASSERT_TRUE(e->generateComponentConfigFile(config));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ("speed=fast\n", f.readAll());
    EXPECT_FALSE(e->generateComponentConfigFile(QSharedPointer<CHIntent>()));
}


// While another run holds the queue, a walk touches nothing: not the staging
// folder it may be installing from, not an item, not the installer record.
// The service's pass returns as if nothing were due, an on-demand walk is
// refused; once the other run has ended, the walk goes on as usual.
TEST_F(QueuedExecutorTest, AWalkStepsAsideWhileAnotherRunHoldsTheQueue)
{
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    // Stands for a package the other run is still using. The service executor has a clear-staging
    // step, so a walk that went ahead would delete this file.
    const QString inUse = staging + QStringLiteral("/other-walks-component.zip");
    QFile f(inUse);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    struct Case {
        bool autoMode;
        int rc;
        bool refusalTold;
    };
    const Case cases[] = {{true, RC_OK, false}, {false, RC_FAILURE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoMode ? "service" : "on demand");
        // The log is emptied for each case so that a refusal logged in one round is not counted in
        // the next.
        logs->clear();
        // The lock lasts until the end of the loop body, so the holder must be declared inside it.
        // By the check after the loop it has been given up.
        LockHolder other(CQueueWalkLock::path(), LockHolder::Exclusive);
        ASSERT_TRUE(other.holding);
        EXPECT_TRUE(CQueueWalkLock::heldByOthers());
        EXPECT_EQ(c.rc, serviceExecutor(QString(), false, c.autoMode)->execute());
        EXPECT_TRUE(patches().isEmpty());
        EXPECT_EQ("Pending", itemDoc(1).value("State").toString());
        EXPECT_TRUE(QFileInfo::exists(inUse));
        EXPECT_EQ(c.refusalTold, logged(LogCapture::asWritten(ANOTHER_ONDEMAND_INSTANCE_TEXT)));
    }
    EXPECT_FALSE(CQueueWalkLock::heldByOthers());
    EXPECT_EQ(RC_OK, serviceExecutor()->execute());
    // Shows that the clear step does delete the file once the queue is free, which gives the
    // earlier check that it survived its meaning.
    EXPECT_FALSE(QFileInfo::exists(inUse));
    EXPECT_EQ("Complete", itemDoc(1).value("State").toString());
}

// A reset item is Complete/"Success" only once the host booted after this
// agent took it, whatever "LastBootUptime" holds; until then every pass keeps
// the request at "reboot required", also when the reset could not be asked.
TEST_F(QueuedExecutorTest, AResetItemIsDoneOnlyAfterTheHostBootedSinceItWasTaken)
{
    useHostTools();
    sandbox->set(HostKey::QueuedConsoleRebootWait, 0);
    // Two hours back, while the host's boot is set to one hour back. Going by the stored time
    // alone, the host would seem to have booted since and the item would be closed too early; the
    // boot on which it was taken has to decide.
    const QString olderBoot =
        QDateTime::currentDateTime().addSecs(-7200).toString(QStringLiteral("yyyyMMddhhmmss"));
    struct Case {
        const char* name;
        const char* state;       // the item as the walk finds it
        bool refuseRootWrites;   // "LastBootUptime" never reaches the processor
        bool rebootAllowed;      // the console's request is not in the reboot state: no reset is asked
    };
    const Case cases[] = {
        {"cut off after the marking", "InProgress", false, false},
        {"boot time writes refused", "Pending", true, false},
        {"reset could not be asked", "Pending", false, true},
    };
    // Each case works on an item number of its own. Those used before are rewritten below as
    // completed processor items, so only item n is left to settle.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        setBootTime(QDateTime::currentDateTimeUtc().addSecs(-3600));
        merge(paths::root, {{"LastBootUptime", olderBoot}});
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}, {"MessageID", ""}});
        for (int k = 1; k < n; ++k)
            putItem(k, {{"State", "Complete"}, {"UpdatableBy", "Bmc"}, {"Command", "ApplyUpdate"}});
        putItem(n, {{"State", c.state}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"},
                    {"ResultLog", "!OXU!"}});
        // Cut off after the marking: the record was kept before it.
        if (QLatin1String(c.state) == QLatin1String("InProgress")) {
            // The record names the same boot the host reports now, an hour ago, so the item counts
            // as taken but not yet rebooted.
            ASSERT_TRUE(walkrecords::keepResetTaken(itemPath(n), QDateTime::currentDateTime().addSecs(-3600)));
        }
        // Both ways of writing the root are refused, many more times than a few retries would use
        // up. This has to come after the merge above, which itself writes the root with PUT.
        if (c.refuseRootWrites)
            faults(QJsonArray{QJsonObject{{"path", QString::fromLatin1(paths::root)}, {"method", "PATCH"},
                                          {"status", 500}, {"count", 1000}},
                              QJsonObject{{"path", QString::fromLatin1(paths::root)}, {"method", "PUT"},
                                          {"status", 500}, {"count", 1000}}});
        // Each pass builds a new executor, as a later service run would. Whatever the second pass
        // knows of the first must come from the stored documents or the kept record.
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            CRISInterface& r = make(true, false);
            QSharedPointer<StepExecutor> reboot = QSharedPointer<StepExecutor>::create(r, 0);
            CKELQueuedUpdateExecutor e(true, true, r, *kel, QSharedPointer<CCommandExecutor>(), reboot,
                                       QSharedPointer<CSecurityUtility>(), c.rebootAllowed, false, QString());
            e.execute();
            EXPECT_EQ(0, reboot->runs);
            EXPECT_EQ("InProgress", itemDoc(n).value("State").toString());
            EXPECT_EQ("KelQueuedUpdateRebootRequired", settingsText("MessageID"));
        }
        // The faults go before the boot is simulated, so that the settling pass and the next case
        // can write the root again.
        kelsim->request("DELETE", "/redfishfaults", QJsonObject());
        // The host booted: the item is done.
        setBootTime(QDateTime::currentDateTimeUtc().addSecs(-10));
        executor()->execute();
        EXPECT_EQ("Complete", itemDoc(n).value("State").toString());
        EXPECT_EQ("Success", messageIdOf(itemDoc(n)));
        EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
    }
}

// A reset item of this agent found InProgress: with a record of ours the boot
// it was taken on decides, without one the stored "LastBootUptime"; the host
// is asked for a reset at most once per boot, and a record whose item has
// ended is removed.
TEST_F(QueuedExecutorTest, AnInProgressResetItemIsAskedAtMostOncePerBootAndSettledByTheBootSinceIt)
{
    useHostTools();
    // Fixed once for the whole test, so that the host's boot, the stored time and the record are
    // all measured from the same moment.
    const QDateTime boot = QDateTime::currentDateTime().addSecs(-1800);
    const QString resetRecord = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("reset.taken"));
    // OursAsked is a record that also notes that the host has already been asked for the reset on
    // this boot.
    enum Record { None, Ours, OursAsked };
    struct Case {
        const char* name;
        const char* state;   // the item as the walk finds it
        Record record;       // taken on the host's current boot
        int lastBootAgo;     // "LastBootUptime": seconds before the host's boot
        const char* after;   // the item's state after each pass
        int resetsAsked;     // over two passes on the same boot
    };
    // Rows one and three differ only in the record. Without one, a stored time 3600 seconds before
    // the boot proves a reboot and completes the item; with one for the current boot the item
    // stays open and one reset is asked. The asked count covers both passes, so the second pass
    // must find that the first has asked. In the last three rows the item has ended, so its state
    // stays and only the record goes.
    const Case cases[] = {
        {"no record, a boot since the stored boot time", "InProgress", None, 3600, "Complete", 0},
        {"no record, no boot since", "InProgress", None, 0, "InProgress", 0},
        {"ours, not asked yet", "InProgress", Ours, 3600, "InProgress", 1},
        {"ours, asked already", "InProgress", OursAsked, 3600, "InProgress", 0},
        {"ended Complete", "Complete", Ours, 0, "Complete", 0},
        {"ended Canceled", "Canceled", Ours, 0, "Canceled", 0},
        {"ended Exception", "Exception", Ours, 0, "Exception", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        setBootTime(boot.toUTC());
        // A record left by the case before would name another item and must not decide this one.
        walkrecords::forgetResetTaken();
        // With this requestor the reset can be asked while the request is still Staged. With the
        // fixture's default requestor it is held back until the console's request reaches the
        // reboot state.
        merge(paths::root, {{"OperationRequestor", "OS Administrator"},
                            {"LastBootUptime", boot.addSecs(-c.lastBootAgo).toString(QStringLiteral("yyyyMMddhhmmss"))}});
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}, {"MessageID", ""}});
        for (int k = 1; k < n; ++k)
            putItem(k, {{"State", "Complete"}, {"UpdatableBy", "Bmc"}, {"Command", "ApplyUpdate"}});
        putItem(n, {{"State", c.state}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"},
                    {"ResultLog", "!OXU!"}});
        if (c.record != None) {
            ASSERT_TRUE(walkrecords::keepResetTaken(itemPath(n), boot, c.record == OursAsked));
        }
        int asked = 0;
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            CRISInterface& r = make(true, false);
            QSharedPointer<StepExecutor> reboot = QSharedPointer<StepExecutor>::create(r, 0);
            CKELQueuedUpdateExecutor e(true, true, r, *kel, QSharedPointer<CCommandExecutor>(), reboot,
                                       QSharedPointer<CSecurityUtility>(), true, false, QString());
            e.execute();
            asked += reboot->runs;
            EXPECT_EQ(c.after, itemDoc(n).value("State").toString());
        }
        EXPECT_EQ(c.resetsAsked, asked);
        // For an ended item the removed record is the whole point; there is no reset to settle and
        // no later boot to simulate.
        if (QLatin1String(c.state) != QLatin1String("InProgress")) {
            EXPECT_FALSE(QFileInfo::exists(resetRecord));
            continue;
        }
        if (QLatin1String(c.after) == QLatin1String("Complete")) {
            EXPECT_EQ("Success", messageIdOf(itemDoc(n)));
            EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
            continue;
        }
        // Owed: the request says so, and the host's next boot settles the item.
        EXPECT_EQ("KelQueuedUpdateRebootRequired", settingsText("MessageID"));
        setBootTime(QDateTime::currentDateTimeUtc().addSecs(-10));
        executor()->execute();
        EXPECT_EQ("Complete", itemDoc(n).value("State").toString());
        EXPECT_EQ("Success", messageIdOf(itemDoc(n)));
        EXPECT_FALSE(QFileInfo::exists(resetRecord));
    }
}

// A stop that arrives a little after the walk began, as SIGUSR1 would.
QElapsedTimer g_stopClock;
// A negative value means that the stop never arrives.
qint64 g_stopAfterMs = -1;
// The clock must have been started by the test; until then this answers false. It takes effect
// only in a test that sets stop.test to it.
bool stopAfterAWhile()
{
    return g_stopAfterMs >= 0 && g_stopClock.isValid() && g_stopClock.elapsed() >= g_stopAfterMs;
}

// A stop that arrives a while into the walk's wait item, however long a busy
// machine took the walk to get there: the wait's start is read from the log.
const LogCapture* g_waitLog = nullptr;
QElapsedTimer g_sinceTheWaitBegan;
// The first call that finds the wait's log line starts the timer, and calls from 200 ms after that
// report a stop. The test hangs on this exact log text: if the executor words it differently, the
// stop does not come and the wait runs to its end.
bool stopDuringTheWait()
{
    if (!g_sinceTheWaitBegan.isValid()) {
        if (!g_waitLog || !g_waitLog->text().contains(QLatin1String("Processing wait request")))
            return false;
        g_sinceTheWaitBegan.start();
    }
    return g_sinceTheWaitBegan.elapsed() >= 200;
}

TEST_F(QueuedExecutorTest, AFreshStagingFolderIsMarkedSoLaterWalksClearItAndWorkTheQueue)
{
    setClock("2026-12-26T10:00:00Z");
    // Neither the folder nor its parent exists, unlike the staging folder that SetUp prepared, so
    // the walk itself has to create and mark it.
    const QString fresh = sandbox->path(QStringLiteral("fresh/staging"));
    seedRoot({{"OperationRequestor", "ZQSkyloom"}, {"StagingDirectory", fresh}, {"IsSelfUpdate", false}});
    seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}, {"EnableKelQueuedUpdates", true}});
    // A start window that opens later.
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"},
                {"StartAfter", "2026-12-26T11:00:00Z"}});

    EXPECT_EQ(0, serviceExecutor()->execute());
    EXPECT_TRUE(CStagingFolder::hasMarker(fresh));
    // Every permission bit for group and others must be off; only the owner may use the folder.
    EXPECT_EQ(0, static_cast<int>(QFile::permissions(fresh) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                              QFileDevice::WriteOther | QFileDevice::ExeOther)));
    EXPECT_EQ("Pending", itemDoc(1).value("State").toString());

    // The window opens: the second walk clears the folder and works the item.
    setClock("2026-12-26T11:30:00Z");
    // A file left from before shows that the second walk recognises the folder by its marker and
    // empties it. The clock now stands at 11:30, past the start of 11:00, so the item is due as
    // well.
    QFile leftover(fresh + QStringLiteral("/leftover.zip"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    EXPECT_EQ(0, serviceExecutor()->execute());
    EXPECT_EQ("Complete", itemDoc(1).value("State").toString());
    EXPECT_FALSE(QFileInfo::exists(fresh + QStringLiteral("/leftover.zip")));

    // A new queue from the console after the first: the third walk works it too.
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    EXPECT_EQ(0, serviceExecutor()->execute());
    EXPECT_EQ("Complete", itemDoc(2).value("State").toString());
    EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
}

TEST_F(QueuedExecutorTest, AStagingDirectoryThatIsNoStagingFolderIsRefusedBeforeTheQueueIsRead)
{
    // Relative values would land in the working folder.
    const QString cwd = QDir::currentPath();
    const QString etcLink = sandbox->path(QStringLiteral("etclink"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), etcLink));
    struct Case {
        QJsonValue value;
        QString mustNotExist;
    };
    // The rows cover a path that leads through a link into a system folder, an existing folder
    // that is not a staging folder, a JSON null, the word "null", an empty value and a relative
    // path. Where a careless walk would create something, mustNotExist names it: a null turned
    // into text, for instance, would become a folder called "null" in the working folder.
    const Case cases[] = {
        {QJsonValue(etcLink + QStringLiteral("/oxu-walk-staging")), QStringLiteral("/etc/oxu-walk-staging")},
        {QJsonValue(QStringLiteral("/etc")), QString()},
        {QJsonValue(QJsonValue::Null), cwd + QStringLiteral("/null")},
        {QJsonValue(QStringLiteral("null")), cwd + QStringLiteral("/null")},
        {QJsonValue(QString()), QString()},
        {QJsonValue(QStringLiteral("oxu-walk-relative/dir")), cwd + QStringLiteral("/oxu-walk-relative")},
    };
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.isNull() ? std::string("null") : c.value.toString().toStdString());
        seedRoot({{"OperationRequestor", "ZQSkyloom"}, {"StagingDirectory", c.value}, {"IsSelfUpdate", false}});
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}, {"EnableKelQueuedUpdates", true}});
        int rc = -1;
        // The refusal may come as an exception while the executor is being built or as the return
        // code of the walk. Both count, so both end in the same value before the check.
        try {
            rc = serviceExecutor()->execute();
        } catch (const std::exception&) {
            rc = 1;  // refused already where the namespaces are read
        }
        EXPECT_EQ(RC_FAILURE, rc);
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.mustNotExist));
        }
        EXPECT_EQ("Pending", itemDoc(1).value("State").toString());
        EXPECT_TRUE(patches().isEmpty());
    }
}

TEST_F(QueuedExecutorTest, AFailedItemWhoseWriteFailsStillCancelsAnEarlierRebootRequest)
{
    useHostTools();
    setClock("2026-12-26T10:00:00Z");
    setBootTime(QDateTime::fromString("2026-12-26T08:00:00Z", Qt::ISODate));
    struct Case {
        const char* name;
        const char* command;
        int after;  // PATCHes of the item let through before the failing one (-1: none fails)
        RetCode finalStatus;
    };
    // The first row is the control: item 1 asks for a system reset, and with no failure after it
    // the reset stays owed. In the second row the marking passes and the end state does not; in
    // the third not even the marking does. In both the item counts as failed and the earlier reset
    // request is dropped, although the item's document could not be made to say so.
    const Case cases[] = {
        {"nothing fails: the reset stays owed", "Wait", -1, RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED},
        {"the end state's write fails", "ResetBmc", 1, RC_KEL_QUEUED_UPDATE_COMPLETED},
        {"the in-progress marking fails", "Wait", 0, RC_KEL_QUEUED_UPDATE_COMPLETED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier item asks for a reset; the agent's item after it fails.
        putItem(1, {{"State", "Complete"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                    {"Result", QJsonObject{{"MessageId", "SystemResetRequired"}}}});
        putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", c.command},
                    {"WaitTimeSeconds", "0"}});
        if (c.after >= 0)
            // More failures than the layer below retries.
            kelsim->post("/redfishfaults", QJsonObject{{"path", itemPath(2)}, {"method", "PATCH"}, {"status", 500},
                                                       {"count", 50}, {"after", c.after}});
        auto e = executor();
        e->execute();
        kelsim->request("DELETE", "/redfishfaults");
        EXPECT_EQ(c.finalStatus, e->finalStatusCode());
        EXPECT_EQ(c.finalStatus == RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED, e->rebootRequired());
        EXPECT_EQ(c.finalStatus != RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED, e->failed());
        // The stored message id must follow from the same final status the executor reports, so
        // the console and the caller are told the same outcome.
        EXPECT_EQ(convertRetCodeToMessageID(c.finalStatus), settingsText("MessageID"));
    }
}

TEST_F(QueuedExecutorTest, ASelfUpdateItemFailsUnlessItsReturnCodeSaysOtherwise)
{
    putComponent(1, {{"Name", "Oxuwares Agent"}, {"Filename", "oxu.zip"}, {"Version", "2019.12.02"},
                     {"UpdatableBy", QJsonArray{"RuntimeAgent"}}, {"ComponentUri", "/fwrepo/oxu.zip"}});
    struct Case {
        const char* code;
        const char* state;
        const char* messageId;
    };
    // Only a code that reads as the number 0 counts as success. Empty text and "abc" are no
    // numbers and therefore fail, as does any other number, here 93.
    const Case cases[] = {
        {"", "Exception", "UpdateFailed"},  // cut off: no code was left
        {"abc", "Exception", "UpdateFailed"},
        {"0", "Complete", "Success"},
        {"93", "Exception", "UpdateFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kelsim->request("DELETE", "/taskqueue/patches");
        seedRoot({{"OperationRequestor", "ZQSkyloom"}, {"StagingDirectory", staging}, {"IsSelfUpdate", true}});
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}, {"RebootAllowed", false}});
        // The item is in progress and bears this agent's mark, as a self-update leaves it. Outside
        // a self-update the walk would fail such an item outright; with IsSelfUpdate set, the
        // return code decides.
        putItem(1, {{"State", "InProgress"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                    {"ResultLog", "!OXU!"}, {"Filename", "oxu.zip"}, {"Component", QString::fromLatin1(kRepoPath + "1/")}});
        CRISInterface& r = make(true, false);
        CKELQueuedUpdateExecutor e(true, true, r, *kel, QSharedPointer<CCommandExecutor>(),
                                   QSharedPointer<CCommandExecutor>(), QSharedPointer<CSecurityUtility>(), false, false,
                                   QString::fromLatin1(c.code));
        e.execute();
        const QJsonObject doc = itemDoc(1);
        EXPECT_EQ(c.state, doc.value("State").toString());
        EXPECT_EQ(c.messageId, messageIdOf(doc));
        // The flag must be cleared after failure as after success, or the next run would again
        // take itself for the one that follows a self-update.
        EXPECT_FALSE(rootDoc().value("IsSelfUpdate").toBool());
    }
}

TEST_F(QueuedExecutorTest, AStopDuringAWaitEndsTheWalkAndTheNextRunKeepsTheWaitAgain)
{
    sandbox->set(HostKey::QueuedWaitLimit, 3000);
    putComponent(1, {{"Name", "Agent piece"}, {"Filename", "piece.zip"}, {"Version", "1.0"},
                     {"UpdatableBy", QJsonArray{"RuntimeAgent"}}, {"ComponentUri", "/fwrepo/piece.zip"}});
    // Three seconds leave ample room for the stop, which comes 200 ms into the wait.
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "3"}});
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"Filename", "piece.zip"}, {"Component", QString::fromLatin1(kRepoPath + "1/")}});
    QFile f(repo + QStringLiteral("/piece.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
    f.close();

    g_waitLog = logs.get();
    // An invalid timer makes the stop function look for the log line anew. The log and the timer
    // are set up before the function is installed, so it cannot run on old values.
    g_sinceTheWaitBegan.invalidate();
    stop.test = &stopDuringTheWait;
    auto e = executor();
    e->execute();
    g_waitLog = nullptr;
    // Only the in-progress marking: the wait is not written done, nothing
    // after it ran, and no final message id was decided.
    const QJsonArray p = patches();
    ASSERT_EQ(1, p.size());
    EXPECT_EQ("InProgress", p[0].toObject().value("body").toObject().value("State").toString());
    // No transfer took place, so the walk did not even begin to fetch the second item's package.
    EXPECT_TRUE(transfers().isEmpty());
    EXPECT_EQ("Pending", itemDoc(2).value("State").toString());
    EXPECT_NE("KelQueuedUpdateCompleted", settingsText("MessageID"));

    // The next run (no stop) keeps this agent's own wait again, then goes on.
    stop.test = nullptr;
    // Shortens the wait but keeps the state and the mark the stopped run wrote. With putItem the
    // item would look new, and the test would no longer show that an interrupted wait is resumed.
    merge(paths::taskQueue + "1/", {{"WaitTimeSeconds", "1"}});
    executor()->execute();
    EXPECT_EQ("Complete", itemDoc(1).value("State").toString());
    EXPECT_EQ("Success", messageIdOf(itemDoc(1)));
    // Only a change of state is expected, because a package of a hundred x's is no real bundle and
    // its item need not succeed.
    EXPECT_NE("Pending", itemDoc(2).value("State").toString());
}

TEST_F(QueuedExecutorTest, AResetItemTheModeMayNotPerformKeepsTheRebootPendingUntilTheHostBooted)
{
    useHostTools();
    setBootTime(QDateTime::currentDateTimeUtc().addSecs(-3600));
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"}});
    // The first pass finds the item Pending and the second finds it InProgress. Both must answer
    // the same, so that the owed reboot is not forgotten after the first run. This executor has
    // neither the permission to reboot nor a reboot step.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        auto e = executor();
        e->execute();
        EXPECT_EQ(RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED, e->finalStatusCode());
        EXPECT_EQ("KelQueuedUpdateRebootRequired", settingsText("MessageID"));
        EXPECT_EQ("InProgress", itemDoc(1).value("State").toString());
    }
    // The host rebooted: the reset item is done.
    setBootTime(QDateTime::currentDateTimeUtc().addSecs(-10));
    auto e = executor();
    e->execute();
    EXPECT_EQ("Complete", itemDoc(1).value("State").toString());
    EXPECT_EQ("Success", messageIdOf(itemDoc(1)));
    EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
}

TEST_F(QueuedExecutorTest, AGarbageDownloadEndsWithTheMessageIdOfAComponentThatIsNoBundle)
{
    useHostTools();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // One file has content that is no archive, the other no content at all. Both arrive in full,
    // so the error must come from examining the package and not from the download.
    const Case cases[] = {{"garbage.zip", QByteArray(4000, '\x07')}, {"empty.zip", QByteArray()}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString file = QString::fromLatin1(c.name);
        QFile f(repo + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        putComponent(n, {{"Name", "Agent piece"}, {"Filename", file}, {"Version", "1.0"},
                         {"UpdatableBy", QJsonArray{"RuntimeAgent"}}, {"ComponentUri", "/fwrepo/" + file}});
        putItem(n, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                    {"Filename", file}, {"Component", QString::fromLatin1(kRepoPath + QByteArray::number(n) + '/')}});
        EXPECT_EQ(RC_QUEUE_ITEM_FAILED, executor()->execute());
        const QJsonObject doc = itemDoc(n);
        EXPECT_EQ("Exception", doc.value("State").toString());
        EXPECT_EQ("UpdateInvalidOS", messageIdOf(doc));
        // The failed item is replaced by a completed one, so the next round's walk is judged by
        // its own item alone.
        put(paths::taskQueue + QByteArray::number(n) + '/', QJsonObject{{"State", "Complete"}});
    }
}

// The console's request is reset only once its state is InstalledPendingReboot,
// in any case; the console may move it there during the one wait.
TEST_F(QueuedExecutorTest, AConsoleRequestIsResetOnlyInTheRebootState)
{
    useHostTools();
    setBootTime(QDateTime::currentDateTimeUtc().addSecs(-3600));
    // No time is allowed for the console to change its state, so each case is decided by the
    // states as seeded.
    sandbox->set(HostKey::QueuedConsoleRebootWait, 0);
    struct Case {
        const char* program;
        const char* console;
        bool reset;
        const char* programAfter;
        const char* messageId;
    };
    // In the first row the program's own request is already in the reboot state, in lower case,
    // and is left as it is. In the second only the console's is, and its value is taken over into
    // the program's settings before the reset. In the third neither is: nothing is reset, and the
    // message id says the reboot could not be honored.
    const Case cases[] = {
        {"installedpendingreboot", "Installing", true, "installedpendingreboot", ""},
        {"Installing", "InstalledPendingReboot", true, "InstalledPendingReboot", ""},
        {"Installing", "Installing", false, "Installing", "RebootCouldNotBeHonored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " / " + c.console);
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", c.program}, {"MessageID", ""},
                      {"EnableKelQueuedUpdates", true}});
        seedConsole(consoleRequest(c.console, {{"EnableKelQueuedUpdates", true}}));
        CRISInterface& r = make(true, false);
        QSharedPointer<StepExecutor> reboot = QSharedPointer<StepExecutor>::create(r, 0);
        CKELQueuedUpdateExecutor e(true, true, r, *kel, QSharedPointer<CCommandExecutor>(), reboot,
                                   QSharedPointer<CSecurityUtility>(), true, false, QString());
        // Called directly, without a walk, so no queue item is needed and the request states alone
        // decide.
        e.resetServer();
        EXPECT_EQ(c.reset ? 1 : 0, reboot->runs);
        EXPECT_EQ(c.programAfter, settingsText("RequestStatus"));
        EXPECT_EQ(c.messageId, settingsText("MessageID"));
    }
}

}  // namespace

TEST_F(QueuedExecutorTest, AStopThatCutsAnItemsReadShortLeavesTheItemUnwritten)
{
    // The item's component record is not there: its read retries, and the
    // stop arrives during a retry pause.
    sandbox->set(HostKey::TaskQueueComponentRetryPause, 60000);
    // No component 77 is stored. An interrupted read must not be taken for the finding that the
    // component is missing, which would put a failure on an item the next run may still carry out.
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"Filename", "piece.zip"}, {"Component", QString::fromLatin1(kRepoPath + "77/")}});
    g_stopAfterMs = 200;
    g_stopClock.start();
    stop.test = &stopAfterAWhile;
    executor()->execute();
    EXPECT_TRUE(patches().isEmpty()) << QJsonDocument(patches()).toJson().toStdString();
    EXPECT_EQ("Pending", itemDoc(1).value("State").toString());
}
