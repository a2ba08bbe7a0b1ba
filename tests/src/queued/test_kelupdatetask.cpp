// CKELUpdateTask against kelsim: the item and component records, the component
// retries, the item PATCH, the component download and the queue's words.
#include "tests/src/queued/taskqueue_fixture.h"

#include "common/src/constants.h"

#include <QRegularExpression>

using namespace oxutest;

namespace {

class KelUpdateTaskTest : public TaskQueueTest {};

// ---------------------------------------------------------------- words

TEST(KelUpdateTaskWordsTest, TheThreeVocabulariesReadWithoutCaseAndPrintTheirFallbacks)
{
    struct Case {
        const char* vocabulary;
        QString word;
        int value;          // what the word parses to
        QString printed;    // what the value prints as
    };
    const Case cases[] = {
        {"state", "Pending", 1, "Pending"},
        {"state", "inprogress", 2, "InProgress"},
        {"state", "COMPLETE", 3, "Complete"},
        {"state", "Expired", 4, "Expired"},
        {"state", "exception", 5, "Exception"},
        {"state", "Canceled", 0, "Unknown"},
        {"state", "", 0, "Unknown"},
        {"activates", "Immediately", 1, "Immediately"},
        {"activates", "AFTERREBOOT", 2, "AfterReboot"},
        {"activates", "afterdevicereset", 3, "AfterDeviceReset"},
        {"activates", "AfterHardPowerCycle", 4, "AfterHardPowerCycle"},
        {"activates", "Never", 0, "unknown"},
        {"criticality", "optional", 1, "Optional"},
        {"criticality", "Recommended", 2, "Recommended"},
        {"criticality", "CRITICAL", 3, "Critical"},
        {"criticality", "Urgent", 0, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vocabulary) + " " + c.word.toStdString());
        const QString v = QString::fromLatin1(c.vocabulary);
        if (v == "state") {
            EXPECT_EQ(c.value, CKELUpdateTask::getaTaskStateFromString(c.word));
            EXPECT_EQ(c.printed, CKELUpdateTask::getStringFromTaskState(static_cast<eTaskState>(c.value)));
        } else if (v == "activates") {
            EXPECT_EQ(c.value, CKELUpdateTask::geteActivateFromString(c.word));
            EXPECT_EQ(c.printed, CKELUpdateTask::getStringFromeActivates(static_cast<eActivates>(c.value)));
        } else {
            EXPECT_EQ(c.value, CKELUpdateTask::getCriticalityFromString(c.word));
            EXPECT_EQ(c.printed, CKELUpdateTask::getStringFromeCriticality(static_cast<eCriticality>(c.value)));
        }
    }
    // "Canceled" is printed for the walk's write but read as no state.
    EXPECT_EQ("Canceled", CKELUpdateTask::getStringFromTaskState(TASK_STATE_CANCELED));
    // Values past the tables print the fallbacks too.
    EXPECT_EQ("Unknown", CKELUpdateTask::getStringFromTaskState(static_cast<eTaskState>(7)));
    EXPECT_EQ("unknown", CKELUpdateTask::getStringFromeActivates(static_cast<eActivates>(-1)));
    EXPECT_EQ("unknown", CKELUpdateTask::getStringFromeCriticality(static_cast<eCriticality>(4)));
}

TEST(KelUpdateTaskWordsTest, OnlyAPlainNameWithANameBeforeZipIsAcceptedForTheStagingFolder)
{
    struct Case {
        QString name;
        bool plain;
    };
    const Case cases[] = {
        {"bundle-1.2.zip", true},
        {"fw.fwpkg", true},
        {"a.zip.sig", true},
        {"", false},
        {".", false},
        {"..", false},
        {".zip", false},
        {"..zip", false},
        {"...zip", false},
        {"sub/bundle.zip", false},
        {"/etc/passwd", false},
        {"..\\bundle.zip", false},
        {QStringLiteral("bun") + QChar(0) + QStringLiteral("dle.zip"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.plain, CKELUpdateTask::isPlainFileName(c.name)) << c.name.toStdString();
}

// ---------------------------------------------------------------- records

TEST_F(KelUpdateTaskTest, AnItemAndItsComponentBecomeFlatRecords)
{
    startQueueKelsim();
    putComponent(7, {{"Name", "Oxuwares agent"},
                     {"Filename", "oxu-2019.12.02.zip"},
                     {"Version", "2019.12.02"},
                     {"Locked", 1},
                     {"ComponentType", "Application"},
                     {"ComponentUri", "/fwrepo/oxu-2019.12.02.zip"},
                     {"Activates", "afterreboot"},
                     {"UpdatableBy", QJsonArray{"RuntimeAgent", "Uefi"}},
                     {"Criticality", "Critical"},
                     {"SizeBytes", 5000000000LL},
                     {"DeviceClass", "b0a3f2de-0000-4000-8000-000000000001"},
                     {"Targets", "t-1"},
                     {"ExecutionParameters", "-s -f"},
                     {"Configuration", "eyJUeXBlIjoiRmlsZSJ9"}});
    putItem(3, {{"Name", "Agent update"},
                {"Filename", "oxu-2019.12.02.zip"},
                {"ExecutionTimeoutMinutes", 45},
                {"State", "inprogress"},
                {"UpdatableBy", "RuntimeAgent"},
                {"Command", "ApplyUpdate"},
                {"Created", "2026-12-26T08:00:00Z"},
                {"Modified", "2026-12-26T09:00:00Z"},
                {"StartAfter", "2026-12-26T10:00:00Z"},
                {"Expire", "2026-12-27T10:00:00Z"},
                {"CurrentTime", "2026-12-26T09:30:00Z"},
                {"ResultLog", "!OXU!"},
                {"Result", QJsonObject{{"MessageId", "OXU.2.5.0.Success"}}},
                {"WaitTimeSeconds", 90},
                {"Component", QString::fromLatin1(componentPath(7))}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item;
    ASSERT_EQ(0, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(3)), item));
    ASSERT_TRUE(item);

    const QString path = QString::fromLatin1(itemPath(3));
    bool ok = false;
    EXPECT_EQ("T" + path, item->gs("id", ok));
    EXPECT_EQ(path, item->gs("uri", ok));
    EXPECT_EQ("Agent update", item->gs("name", ok));
    EXPECT_EQ("oxu-2019.12.02.zip", item->gs("Filename", ok));
    EXPECT_EQ(45, item->gll("executiontimeoutminutes", ok));
    EXPECT_EQ(TASK_STATE_INPROGRESS, item->gi("state", ok));
    // The item's own words stay the processor's.
    EXPECT_EQ(QStringList{"RuntimeAgent"}, item->gsl("updatableby", ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ("ApplyUpdate", item->gs("command", ok));
    EXPECT_EQ("2026-12-26T08:00:00Z", item->gs("date", ok));
    EXPECT_EQ("2026-12-26T09:00:00Z", item->gs("modified", ok));
    EXPECT_EQ("2026-12-26T10:00:00Z", item->gs("scheduledatetime", ok));
    EXPECT_EQ("2026-12-26T10:00:00Z", item->gs("StartAfter", ok));
    EXPECT_EQ("2026-12-27T10:00:00Z", item->gs("Expire", ok));
    EXPECT_EQ("2026-12-26T09:30:00Z", item->gs("CurrentTime", ok));
    EXPECT_EQ("!OXU!", item->gs("resultlog", ok));
    EXPECT_EQ("90", item->gs("waittimeseconds", ok));
    const QSharedPointer<CHIntent> result = item->gh("result", ok);
    ASSERT_TRUE(result);
    EXPECT_EQ("OXU.2.5.0.Success", result->gs("MessageId", ok));

    const QSharedPointer<CHIntent> component = item->gh("component", ok);
    ASSERT_TRUE(component);
    EXPECT_EQ("C" + QString::fromLatin1(componentPath(7)), component->gs("id", ok));
    EXPECT_EQ("Oxuwares agent", component->gs("name", ok));
    EXPECT_EQ("oxu-2019.12.02.zip", component->gs("filename", ok));
    EXPECT_EQ("2019.12.02", component->gs("version", ok));
    EXPECT_TRUE(component->gb("locked", ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ("Application", component->gs("componenttype", ok));
    EXPECT_EQ("/fwrepo/oxu-2019.12.02.zip", component->gs("componenturi", ok));
    EXPECT_EQ(ACTIVATES_AFTER_REBOOT, component->gi("activates", ok));
    EXPECT_EQ((QStringList{"PUX/OXU", "Uefi"}), component->gsl("updatableby", ok));
    EXPECT_EQ(CRITICALITY_CRITICAL, component->gi("citicality", ok));
    EXPECT_EQ(5000000000LL, component->gll("sizebytes", ok));
    EXPECT_EQ("b0a3f2de-0000-4000-8000-000000000001", component->gs("deviceguid", ok));
    EXPECT_EQ(QStringList{"t-1"}, component->gsl("targetguids", ok));
    EXPECT_EQ("-s -f", component->gs("executionparameters", ok));
    EXPECT_EQ("eyJUeXBlIjoiRmlsZSJ9", component->gs("configuration", ok));
}

TEST_F(KelUpdateTaskTest, AbsentAndEmptyMembersAreLeftOutButTheTimeoutAndParametersAreAlwaysThere)
{
    startQueueKelsim();
    putComponent(1, {{"Filename", "x.zip"}, {"Name", ""}, {"UpdatableBy", "bmc"}});
    putItem(1, {{"State", "Pending"}, {"Name", ""}, {"Command", ""}, {"Component", QString::fromLatin1(componentPath(1))}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item;
    ASSERT_EQ(0, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    // kelsim gives the item its own "@odata.id", as the processor does.
    EXPECT_EQ((QStringList{"component", "executiontimeoutminutes", "id", "state", "uri"}),
              sorted(item->getMemberList()));
    bool ok = false;
    EXPECT_EQ(0, item->gll("executiontimeoutminutes", ok));
    const QSharedPointer<CHIntent> component = item->gh("component", ok);
    ASSERT_TRUE(component);
    EXPECT_EQ((QStringList{"executionparameters", "filename", "id", "updatableby"}), sorted(component->getMemberList()));
    // A single word arrives as a list of one, rewritten for the processor.
    EXPECT_EQ(QStringList{"KEL"}, component->gsl("updatableby", ok));
    EXPECT_EQ("", component->gs("executionparameters", ok));
    EXPECT_TRUE(ok);
}

TEST_F(KelUpdateTaskTest, TheTimeoutIsTheItemsWholeMinutesOrZero)
{
    startQueueKelsim();
    struct Case {
        const char* label;
        QJsonValue value;  // undefined: member absent
        long long minutes;
    };
    const Case cases[] = {
        {"absent", QJsonValue(QJsonValue::Undefined), 0},
        {"zero", 0, 0},
        {"negative", -5, 0},
        {"not a number", "soon", 0},
        {"a number as text", "15", 15},
        {"forty-five", 45, 45},
    };
    auto a = adapter();
    CKELUpdateTask access(a.get());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QJsonObject doc{{"State", "Pending"}};
        if (!c.value.isUndefined())
            doc.insert("ExecutionTimeoutMinutes", c.value);
        putItem(++n, doc);
        QSharedPointer<CHIntent> item;
        ASSERT_EQ(0, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(n)), item));
        bool ok = false;
        EXPECT_EQ(c.minutes, item->gll("executiontimeoutminutes", ok));
        EXPECT_TRUE(ok);
    }
}

TEST_F(KelUpdateTaskTest, AnItemThatIsGoneGivesNotFoundAndAFreshEmptyRecord)
{
    startQueueKelsim();
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item = QSharedPointer<CHIntent>::create();
    const QSharedPointer<CHIntent> before = item;
    item->amm("state", 3);
    EXPECT_EQ(RC_HTTP_404, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(9)), item));
    ASSERT_TRUE(item);
    EXPECT_NE(before.data(), item.data());
    EXPECT_TRUE(item->getMemberList().isEmpty());
}

TEST_F(KelUpdateTaskTest, AComponentThatStaysUnavailableIsTriedFiveTimesAndTheItemComesWithoutIt)
{
    // A whole second a pause, so the waited time reads in seconds.
    sandbox->set(HostKey::TaskQueueComponentRetryPause, 1000);
    startQueueKelsim();
    const QByteArray missing = componentPath(42);
    putItem(1, {{"State", "Pending"}, {"Filename", "x.zip"}, {"Component", QString::fromLatin1(missing)}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item;
    EXPECT_EQ(RC_HTTP_404, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    bool ok = false;
    EXPECT_EQ("x.zip", item->gs("Filename", ok));
    EXPECT_FALSE(item->hasMember("component"));
    EXPECT_EQ(5, logs->countStarting(CLogger::LOG_ERROR, "Component URI"));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                              QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                                  .arg(QString::fromLatin1(missing))
                                  .arg(i)
                                  .arg(i)))
            << i;
    // Five reads, each with the adapter's own three attempts.
    EXPECT_EQ(15, getsOf(missing));
}

TEST_F(KelUpdateTaskTest, AComponentReadThatFailsOnceIsTakenAtTheNextTry)
{
    startQueueKelsim();
    putComponent(2, {{"Filename", "b.zip"}});
    putItem(1, {{"State", "Pending"}, {"Component", QString::fromLatin1(componentPath(2))}});
    // Every attempt of the adapter's first call fails.
    fault({{"status", 500}, {"path", QString::fromLatin1(componentPath(2))}, {"count", 3}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item;
    EXPECT_EQ(0, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    bool ok = false;
    const QSharedPointer<CHIntent> component = item->gh("component", ok);
    ASSERT_TRUE(component);
    EXPECT_EQ("b.zip", component->gs("filename", ok));
    EXPECT_EQ(1, logs->countStarting(CLogger::LOG_ERROR, "Component URI"));
}

TEST_F(KelUpdateTaskTest, AnItemWithoutAComponentReadsNothingMore)
{
    startQueueKelsim();
    putItem(1, {{"State", "Pending"}, {"Command", "Wait"}, {"Component", ""}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    const int from = requests().size();
    QSharedPointer<CHIntent> item;
    EXPECT_EQ(0, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    QStringList gets = calls(from).filter(QRegularExpression("^GET "));
    EXPECT_EQ(QStringList{"GET " + QString::fromLatin1(itemPath(1))}, gets);
    EXPECT_FALSE(item->hasMember("component"));
}

TEST_F(KelUpdateTaskTest, TheLoggedItemHidesTheConfigurationAndCredentialsInAddresses)
{
    startQueueKelsim();
    CGlobal::gp_logger->setDebugMode(true);
    putComponent(1, {{"Filename", "c.zip"},
                     {"ComponentUri", "https://deploy:Hunter22@repo.example/c.zip"},
                     {"Configuration", "c2VjcmV0LWNvbmZpZw=="}});
    putItem(1, {{"State", "Pending"},
                {"Configuration", "c2VjcmV0LWNvbmZpZw=="},
                {"ResultLog", "fetched from http://ops:Swordfish9@mirror.example/x"},
                {"Component", QString::fromLatin1(componentPath(1))}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item;
    ASSERT_EQ(0, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    EXPECT_EQ(1, logs->countStarting(CLogger::LOG_DEBUG, "Content of : " + QString::fromLatin1(itemPath(1))));
    // What goes to the log for the record of the item, component included.
    const QString logged = CKELUpdateTask::loggableJson(*item);
    QString all = logs->text() + logged;
    all.remove('\n');
    for (const char* secret : {"c2VjcmV0LWNvbmZpZw", "Hunter22", "Swordfish9"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(logged.contains("https://<********>repo.example/c.zip"));
    EXPECT_TRUE(logged.contains("\"configuration\":\"<********>\""));
    // The record itself keeps what the executor needs.
    bool ok = false;
    EXPECT_EQ("c2VjcmV0LWNvbmZpZw==", item->gh("component", ok)->gs("configuration", ok));
}

// ---------------------------------------------------------------- writes

TEST_F(KelUpdateTaskTest, APatchWritesTheBodyToTheItemAndAGoneItemIsNotFound)
{
    startQueueKelsim();
    kelsim->post("/clock", {{"set", "2026-12-26T15:30:00Z"}, {"frozen", true}});
    putItem(1, {{"State", "Pending"}, {"Command", "ApplyUpdate"}});
    auto a = adapter();
    CKELUpdateTask access(a.get());
    auto body = QSharedPointer<CHIntent>::create();
    body->amm("State", "InProgress");
    body->amm("ResultLog", "!OXU!");
    EXPECT_EQ(0, access.updateUpdateTaskQUeueItem(QString::fromLatin1(itemPath(1)), body));
    auto end = QSharedPointer<CHIntent>::create();
    end->amm("State", "Complete");
    auto result = QSharedPointer<CHIntent>::create();
    result->amm("MessageId", "Success");
    end->amm("Result", result, false);
    EXPECT_EQ(0, access.updateUpdateTaskQUeueItem(QString::fromLatin1(itemPath(1)), end));
    EXPECT_EQ(RC_HTTP_404, access.updateUpdateTaskQUeueItem(QString::fromLatin1(itemPath(5)), end));

    // The gone item's PATCH is sent once per attempt of the adapter.
    const QJsonArray sent = patches();
    ASSERT_EQ(5, sent.size());
    EXPECT_EQ((QJsonObject{{"State", "InProgress"}, {"ResultLog", "!OXU!"}}), sent[0].toObject().value("body").toObject());
    EXPECT_EQ(QJsonObject({{"State", "Complete"}, {"Result", QJsonObject{{"MessageId", "Success"}}}}),
              sent[1].toObject().value("body").toObject());
    EXPECT_EQ(200, sent[1].toObject().value("status").toInt());
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(QString::fromLatin1(itemPath(5)), sent[i].toObject().value("path").toString());
        EXPECT_EQ(404, sent[i].toObject().value("status").toInt());
    }
    const QJsonObject now = resource(itemPath(1));
    EXPECT_EQ("Complete", now.value("State").toString());
    EXPECT_EQ("!OXU!", now.value("ResultLog").toString());
    EXPECT_EQ("ApplyUpdate", now.value("Command").toString());
    // The processor notes the write by its clock.
    EXPECT_EQ("2026-12-26T15:30:00Z", now.value("Modified").toString());
}

TEST_F(KelUpdateTaskTest, AComponentIsDownloadedByItsPlainNameAndOtherNamesAreRefusedUnsent)
{
    startQueueKelsim();
    const QByteArray bytes = QByteArray(5000, 'z') + "end";
    writeRepoFile("bundle-1.zip", bytes);
    auto a = adapter();
    CKELUpdateTask access(a.get());
    const QString dest = sandbox->path("staging/bundle-1.zip");
    QDir().mkpath(sandbox->path("staging"));
    ASSERT_EQ(0, access.downloadComponent("bundle-1.zip", dest));
    QFile got(dest);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, got.readAll());

    struct Case {
        QString name;
        QString destination;
    };
    const Case refused[] = {
        {"", dest},
        {"bundle-1.zip", ""},
        {"../bundle-1.zip", dest},
        {".zip", sandbox->path("staging/.zip")},
        {"..", sandbox->path("staging/..")},
    };
    for (const Case& c : refused)
        EXPECT_EQ(RC_FAILURE, access.downloadComponent(c.name, c.destination)) << c.name.toStdString();
    EXPECT_EQ(QJsonArray{"bundle-1.zip"}, transfers());
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Component file name [../bundle-1.zip] is not a plain file name"));
}

TEST_F(KelUpdateTaskTest, AFailedDownloadIsOneAndMayLeaveAPartialFile)
{
    startQueueKelsim();
    writeRepoFile("big.zip", QByteArray(3 * 2048 + 10, 'b'));
    writeRepoFile("small.zip", QByteArray(100, 's'));
    auto a = adapter();
    CKELUpdateTask access(a.get());
    // Only big.zip fails, after its first piece.
    kelsim->post("/repository", {{"failDownloads", true}, {"name", "big.zip"}, {"afterPieces", 1}});
    const QString big = sandbox->path("big.zip");
    EXPECT_EQ(RC_FAILURE, access.downloadComponent("big.zip", big));
    EXPECT_EQ(2048, QFileInfo(big).size());
    EXPECT_EQ(0, access.downloadComponent("small.zip", sandbox->path("small.zip")));

    // From the first piece on: nothing is written at all.
    kelsim->post("/repository", {{"name", ""}, {"afterPieces", 0}});
    EXPECT_EQ(RC_FAILURE, access.downloadComponent("small.zip", sandbox->path("again.zip")));
    EXPECT_FALSE(QFileInfo::exists(sandbox->path("again.zip")));
    kelsim->post("/repository", {{"failDownloads", false}});
    EXPECT_EQ(0, access.downloadComponent("small.zip", sandbox->path("again.zip")));
}

TEST_F(KelUpdateTaskTest, WithoutAnAdapterEveryOperationFailsAndNothingIsOwnedTwice)
{
    startQueueKelsim();
    putItem(1, {{"State", "Pending"}});
    CKELUpdateTask none;
    QSharedPointer<CHIntent> item;
    EXPECT_EQ(RC_FAILURE, none.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->getMemberList().isEmpty());
    EXPECT_EQ(RC_FAILURE, none.getComponentData("/x", QSharedPointer<CHIntent>::create()));
    EXPECT_EQ(RC_FAILURE, none.updateUpdateTaskQUeueItem(QString::fromLatin1(itemPath(1)), QSharedPointer<CHIntent>::create()));
    EXPECT_EQ(RC_FAILURE, none.downloadComponent("a.zip", sandbox->path("a.zip")));
    // The caller's adapter outlives an access object built on it.
    auto a = adapter();
    { CKELUpdateTask borrowed(a.get()); }
    CKELUpdateTask again(a.get());
    EXPECT_EQ(0, again.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    EXPECT_EQ(RC_FAILURE, again.deleteUpdateTaskQueue());
    EXPECT_EQ(RC_FAILURE, again.deleteUpdateTaskQueueItem());
    EXPECT_TRUE(patches().isEmpty());
}

}  // namespace
