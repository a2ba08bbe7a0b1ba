// kelsim's side of the queued updates as the host meets it: items of the
// processor and UEFI that move on as they are polled, an item that vanishes
// mid-wait, the processor's clock and the component repository's collection.
#include "tests/src/queued/taskqueue_fixture.h"

#include "common/src/constants.h"

#include <QDateTime>
#include <memory>

using namespace oxutest;

namespace {

class KelsimTaskQueueTest : public TaskQueueTest {
protected:
    // The item's state word as the host reads it; "404" when it is gone.
    QString poll(CKELUpdateTask& access, int n)
    {
        QSharedPointer<CHIntent> item;
        const RetCode r = access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(n)), item);
        if (r == RC_HTTP_404)
            return QStringLiteral("404");
        if (r != RC_OK)
            return QString::number(r);
        bool ok = false;
        return CKELUpdateTask::getStringFromTaskState(static_cast<eTaskState>(item->gi("state", ok)));
    }
};

TEST_F(KelsimTaskQueueTest, AScriptedItemMovesOnAfterTheHostsPollsOnly)
{
    startQueueKelsim();
    kelsim->post("/clock", {{"set", "2026-12-26T12:00:00Z"}, {"frozen", true}});
    putItem(1, {{"State", "Pending"}, {"UpdatableBy", QJsonArray{"Bmc"}}, {"Command", "ApplyUpdate"}});
    ASSERT_EQ(200, script(itemPath(1), {QJsonObject{{"afterPolls", 2}, {"set", QJsonObject{{"State", "InProgress"}}}},
                                        QJsonObject{{"afterPolls", 4},
                                                    {"set", QJsonObject{{"State", "Complete"},
                                                                        {"Result", QJsonObject{{"MessageId", "Success"}}}}}}}));
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QStringList seen;
    for (int i = 0; i < 3; ++i)
        seen << poll(access, 1);
    // The console's reads do not count as polls.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("InProgress", resource(itemPath(1)).value("State").toString());
    for (int i = 0; i < 3; ++i)
        seen << poll(access, 1);
    EXPECT_EQ((QStringList{"Pending", "Pending", "InProgress", "InProgress", "Complete", "Complete"}), seen);
    const QJsonObject done = resource(itemPath(1));
    EXPECT_EQ("Success", done.value("Result").toObject().value("MessageId").toString());
    // The processor notes the change by its own clock.
    EXPECT_EQ("2026-12-26T12:00:00Z", done.value("Modified").toString());
    EXPECT_EQ(QJsonArray{"Bmc"}, done.value("UpdatableBy").toArray());
}

TEST_F(KelsimTaskQueueTest, AnItemDeletedMidWaitIsNotFoundUntilItIsPutBack)
{
    startQueueKelsim();
    putItem(2, {{"State", "InProgress"}, {"UpdatableBy", "Uefi"}});
    ASSERT_EQ(200, script(itemPath(2), {QJsonObject{{"afterPolls", 1}, {"delete", true}},
                                        // A not-found read is three reads: the adapter's attempts.
                                        QJsonObject{{"afterPolls", 7},
                                                    {"put", QJsonObject{{"State", "Exception"},
                                                                        {"Modified", "2026-12-26T13:00:00Z"}}}}}));
    auto a = adapter();
    CKELUpdateTask access(a.get());
    QStringList seen;
    for (int i = 0; i < 4; ++i)
        seen << poll(access, 2);
    EXPECT_EQ((QStringList{"InProgress", "404", "404", "Exception"}), seen);
    // A put step is taken as given.
    EXPECT_EQ("2026-12-26T13:00:00Z", resource(itemPath(2)).value("Modified").toString());
}

TEST_F(KelsimTaskQueueTest, AScriptWithoutAStepKindOrOutsideTheQueueIsRefused)
{
    startQueueKelsim();
    EXPECT_EQ(400, script(itemPath(1), {QJsonObject{{"afterPolls", 1}}}));
    EXPECT_EQ(400, script(itemPath(1), {QJsonObject{{"afterPolls", -1}, {"delete", true}}}));
    EXPECT_EQ(400, script(itemPath(1), {QJsonObject{{"afterPolls", 1}, {"delete", true}, {"set", QJsonObject()}}}));
    EXPECT_EQ(400, script(componentPath(1), {QJsonObject{{"afterPolls", 1}, {"delete", true}}}));
    EXPECT_EQ(200, script(itemPath(1), {QJsonObject{{"afterPolls", 0}, {"delete", true}}}));
}

TEST_F(KelsimTaskQueueTest, TheProcessorsClockIsSetAdvancedAndFrozen)
{
    startQueueKelsim();
    auto a = adapter();
    kelsim->post("/clock", {{"set", "2030-01-02T03:04:05Z"}, {"frozen", true}});
    EXPECT_EQ("2030-01-02T03:04:05Z", a->getKelTime());
    kelsim->post("/clock", {{"advanceSeconds", 3600}});
    EXPECT_EQ("2030-01-02T04:04:05Z", a->getKelTime());
    // Running again, it goes on from there.
    kelsim->post("/clock", {{"frozen", false}});
    const QDateTime running = QDateTime::fromString(a->getKelTime(), Qt::ISODate);
    EXPECT_GE(running, QDateTime::fromString("2030-01-02T04:04:05Z", Qt::ISODate));
    EXPECT_LT(running, QDateTime::fromString("2030-01-02T04:05:05Z", Qt::ISODate));
    int status = 0;
    kelsim->request("POST", "/clock", {{"set", "tomorrow"}}, &status);
    EXPECT_EQ(400, status);
}

TEST_F(KelsimTaskQueueTest, TheRepositoryIsACollectionListedAndExpandedInOrder)
{
    startQueueKelsim();
    putComponent(10, {{"Filename", "ten.zip"}});
    putComponent(2, {{"Filename", "two.zip"}, {"Version", "1.0"}});
    auto a = adapter();
    QSharedPointer<CHIntent> expanded;
    ASSERT_EQ(0, a->executeRawGetCommand(EXPANDED_KEL_COMPONENT_QUEUE_QUERY, expanded));
    bool ok = false;
    EXPECT_EQ(2, expanded->gi("Members@odata.count", ok));
    const QList<QSharedPointer<CHIntent>> members = expanded->ghl("Members", ok);
    ASSERT_EQ(2, members.size());
    EXPECT_EQ("two.zip", members[0]->gs("Filename", ok));
    EXPECT_EQ("1.0", members[0]->gs("Version", ok));
    EXPECT_EQ(QString::fromLatin1(componentPath(10)), members[1]->gs("@odata.id", ok));
    QSharedPointer<CHIntent> listed;
    ASSERT_EQ(0, a->executeRawGetCommand("/redfish/v1/updateservice/componentrepository/", listed));
    const QList<QSharedPointer<CHIntent>> links = listed->ghl("Members", ok);
    ASSERT_EQ(2, links.size());
    EXPECT_FALSE(links[0]->hasMember("Filename"));
    EXPECT_EQ(QString::fromLatin1(componentPath(2)), links[0]->gs("@odata.id", ok));
}


TEST_F(KelsimTaskQueueTest, TheQueueRecordHoldsTheItemsInWalkOrderWithTheirCount)
{
    startQueueKelsim();
    for (int n : {10, 2, 1})
        putItem(n, {{"State", "Pending"}});
    auto a = adapter();
    CKELTaskQueueNS queue;
    ASSERT_EQ(0, a->getKELTaskQueueNS(queue));
    bool ok = false;
    EXPECT_EQ(3, queue.gi("Members@odata.count", ok));
    QStringList walk;
    for (const QSharedPointer<CHIntent>& m : queue.ghl(MEMBERS_TAG, ok))
        walk << m->gs("@odata.id", ok);
    EXPECT_EQ((QStringList{QString::fromLatin1(itemPath(1)), QString::fromLatin1(itemPath(2)),
                           QString::fromLatin1(itemPath(10))}),
              walk);
    // A copy is its own: changing it leaves the original alone.
    std::unique_ptr<CKELTaskQueueNS> copy(queue.clone());
    copy->ghl(MEMBERS_TAG, ok).first()->amm("@odata.id", QStringLiteral("changed"));
    EXPECT_EQ(QString::fromLatin1(itemPath(1)), queue.ghl(MEMBERS_TAG, ok).first()->gs("@odata.id", ok));
    std::unique_ptr<CKELTaskQueueNS> fresh(queue.instance());
    EXPECT_EQ("CKELTaskQueueNS", fresh->getName());
    EXPECT_TRUE(fresh->getMemberList().isEmpty());
}

}  // namespace
