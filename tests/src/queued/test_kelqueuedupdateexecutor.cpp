// The queued-update executor against kelsim: admission, the item predicates
// and the queue walk with items this agent applies or only examines.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/hostsettings.h"
#include "src/queued/kelqueuedupdateexecutor.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace oxutest;

const QByteArray kRepoPath = "/redfish/v1/UpdateService/ComponentRepository/";

class QueuedExecutorTest : public NamespacesTest {
protected:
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
        staging = sandbox->path(QStringLiteral("staging"));
        QDir().mkpath(staging);
        seedRoot({{"OperationRequestor", "ZQSkyloom"}, {"StagingDirectory", staging}, {"IsSelfUpdate", false}});
        seedSettings({{"OperationMode", "Online"}, {"RequestStatus", "Staged"}});
    }
    std::unique_ptr<CKELQueuedUpdateExecutor> executor(bool offline = false, bool rebootAllowed = false)
    {
        CRISInterface& r = make(true, offline);
        return std::make_unique<CKELQueuedUpdateExecutor>(true, true, r, *kel, QSharedPointer<CCommandExecutor>(),
                                                          QSharedPointer<CCommandExecutor>(),
                                                          QSharedPointer<CSecurityUtility>(), rebootAllowed, offline,
                                                          QString());
    }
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
    void setClock(const char* iso)
    {
        kelsim->post("/clock", QJsonObject{{"set", iso}, {"frozen", true}});
    }
    void putItem(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(paths::taskQueue + QByteArray::number(n) + '/', doc)); }
    void putComponent(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(kRepoPath + QByteArray::number(n) + '/', doc)); }
    QJsonArray patches() { return kelsim->get("/taskqueue/patches").value("patches").toArray(); }
    static QString itemPath(int n) { return QString::fromLatin1(paths::taskQueue + QByteArray::number(n) + '/'); }
    QString settingsText(const char* member) { return settingsDoc().value(QLatin1String(member)).toString(); }

    QString repo;
    QString staging;
};

TEST_F(QueuedExecutorTest, WhoCarriesAnItemOutAndWhichCommandItHolds)
{
    auto e = executor();
    struct Case {
        QStringList by;
        bool agent, uefiOnly, kelOnly;
    };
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
    EXPECT_FALSE(e->updatableByAgent(QSharedPointer<CHIntent>()));
    EXPECT_FALSE(e->updatableByUefiOnly(QSharedPointer<CHIntent>()));

    EXPECT_EQ(CKELQueuedUpdateExecutor::RESET_SERVER, CKELQueuedUpdateExecutor::getCommandEnumFromString("resetserver"));
    EXPECT_EQ(CKELQueuedUpdateExecutor::WAIT, CKELQueuedUpdateExecutor::getCommandEnumFromString("Wait"));
    EXPECT_EQ(CKELQueuedUpdateExecutor::UNKNOWN, CKELQueuedUpdateExecutor::getCommandEnumFromString(""));
    EXPECT_EQ(CKELQueuedUpdateExecutor::UNKNOWN, CKELQueuedUpdateExecutor::getCommandEnumFromString("Reboot"));
    EXPECT_EQ("unknown", CKELQueuedUpdateExecutor::getCommandStringFromEnum(CKELQueuedUpdateExecutor::UNKNOWN));
    EXPECT_EQ("", CKELQueuedUpdateExecutor::getCommandStringFromEnum(static_cast<CKELQueuedUpdateExecutor::command>(9)));
    for (int code : {0, 1, 94, 93}) {
        QString state;
        CKELQueuedUpdateExecutor::convertRetCodeState(static_cast<RetCode>(code), state);
        EXPECT_EQ(code == 93 ? "Exception" : "Complete", state) << code;
    }
}

TEST_F(QueuedExecutorTest, TheWindowIsJudgedByTheProcessorsClockWithExclusiveBounds)
{
    setClock("2026-12-26T10:00:00Z");
    auto e = executor();
    struct Case {
        const char* start;
        const char* expire;
        int expected;
    };
    const Case cases[] = {
        {"", "", 91},
        {"", "2026-12-26T09:59:59Z", 90},
        {"2026-12-26T10:00:01Z", "", 92},
        {"2026-12-26T10:00:01Z", "2026-12-26T09:59:59Z", 90},
        {"2026-12-26T10:00:00Z", "2026-12-26T10:00:00Z", 91},
        {"2026-12-26T09:00:00Z", "2026-12-27T10:00:00Z", 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.expire);
        EXPECT_EQ(c.expected, static_cast<int>(e->withinSchedule(
                                  record({"Bmc"}, QString::fromLatin1(c.start), QString::fromLatin1(c.expire)))));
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
    const Case cases[] = {
        {"Online", false, "ZQSkyloom", "Staged", 0},
        {"Online", false, "ZQSkyloom", "installedpendingreboot", 0},
        {"Online", false, "OS Administrator", "Pending", 0},
        {"Online", false, "ZQSkyloom", "Pending", 14},
        {"Offline", false, "OS Administrator", "Staged", 14},
        {"Offline", true, "OS Administrator", "Staged", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.requestor + " " + c.state);
        seedRoot({{"OperationRequestor", c.requestor}, {"StagingDirectory", staging}, {"IsSelfUpdate", false}});
        seedSettings({{"OperationMode", c.mode}, {"RequestStatus", c.state}});
        auto e = executor(c.offline);
        EXPECT_EQ(c.expected, e->execute());
    }
}

TEST_F(QueuedExecutorTest, ARunningEngineRefusesAndRecordsItsMessageId)
{
    // A process that is surely running: this test program.
    sandbox->set(HostKey::EngineServiceProcesses,
                 QStringList{QFileInfo(QCoreApplication::applicationFilePath()).fileName()});
    auto e = executor();
    // Without a console request the write-back of the ids fails: 1, not 49.
    EXPECT_EQ(1, e->execute());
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
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    QFile f(repo + QStringLiteral("/piece.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(10000, 'x'));
    f.close();
    kelsim->post("/repository", QJsonObject{{"failDownloads", true}, {"name", "piece.zip"}, {"afterPieces", 2}});

    auto e = executor();
    EXPECT_EQ(93, e->execute());
    const QJsonArray p = patches();
    ASSERT_EQ(2, p.size());
    const QJsonObject last = p[1].toObject().value("body").toObject();
    EXPECT_EQ("Exception", last.value("State").toString());
    EXPECT_EQ("!OXU!", last.value("ResultLog").toString());
    EXPECT_EQ("UpdateRepositoryUnavailable", last.value("Result").toObject().value("MessageId").toString());
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/piece.zip")));
    EXPECT_TRUE(e->failed());
    EXPECT_EQ("KelQueuedUpdateCompleted", settingsText("MessageID"));
    EXPECT_EQ("DeployedInAutoKelQueuedMode", settingsText("InstallOrStageOccurredViaMode"));
}

TEST_F(QueuedExecutorTest, AWaitItemCompletesAndAnExpiredOneEndsTheWalk)
{
    setClock("2026-12-26T10:00:00Z");
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}, {"WaitTimeSeconds", "0"}});
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "Bmc"}, {"Command", "ApplyUpdate"},
                {"Expire", "2026-12-26T09:00:00Z"}});
    putItem(3, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"},
                {"Expire", "2026-12-26T09:00:00Z"}});
    putItem(4, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "Wait"}});
    auto e = executor();
    EXPECT_EQ(0, e->execute());
    const QJsonArray p = patches();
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
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"}});
    auto e = executor();
    EXPECT_EQ(93, e->execute());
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
    putItem(1, {{"State", "Complete"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"Result", QJsonObject{{"MessageId", "OXU.1.0.Success"}}}});
    putItem(2, {{"State", "Pending"}, {"UpdatableBy", "Uefi"}, {"Command", "ApplyUpdate"}, {"Filename", "bios.bin"}});
    auto e = executor();
    EXPECT_EQ(0, e->execute());
    EXPECT_TRUE(patches().isEmpty());
    EXPECT_TRUE(e->rebootRequired());
    EXPECT_EQ(84, e->finalStatusCode());
    EXPECT_EQ("KelQueuedUpdateRebootRequired", settingsText("MessageID"));
}

TEST_F(QueuedExecutorTest, VersionsAndTheResultLogTail)
{
    auto e = executor();
    struct Case {
        const char* available;
        CKELQueuedUpdateExecutor::UpgradeTest expected;
    };
    const Case cases[] = {
        {"2020.1.1", CKELQueuedUpdateExecutor::UPGRADE_NEWER},
        {"2019.12.02", CKELQueuedUpdateExecutor::UPGRADE_NEWER},
        {"2019.11.30", CKELQueuedUpdateExecutor::UPGRADE_NOT_NEWER},
        {"2019", CKELQueuedUpdateExecutor::UPGRADE_NOT_NEWER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, e->checkForUpgrade(QString::fromLatin1(c.available), "2019.12.01", staging, "x.zip"))
            << c.available;
    const QString text = QString(2952, 'a') + QString(2048, 'b');
    EXPECT_EQ(QString(2048, 'b'), CKELQueuedUpdateExecutor::getCompLogFor2048Bits(text));
    EXPECT_EQ("short", CKELQueuedUpdateExecutor::getCompLogFor2048Bits("short"));
}

TEST_F(QueuedExecutorTest, AnInProgressItemThisAgentLeftBehindFailsAndOthersAreLeftAlone)
{
    putItem(1, {{"State", "InProgress"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"ResultLog", "other"}});
    putItem(2, {{"State", "InProgress"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ApplyUpdate"},
                {"ResultLog", "  !oxu! started"}});
    putItem(3, {{"State", "Pending"}, {"UpdatableBy", "RuntimeAgent"}, {"Command", "ResetServer"}});
    auto e = executor();
    EXPECT_EQ(93, e->execute());
    const QJsonArray p = patches();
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

}  // namespace
