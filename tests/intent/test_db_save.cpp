// Saving record trees, writing them back, reloading and removing them.
#include "intent/records/keldetails.h"
#include "tests/intent/db_testsupport.h"

#include <QDateTime>
#include <QRegularExpression>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Follows record trees through saving, writing back, reloading and removing, and compares the rows
// in the file with the ids held in memory after each step. A record with h_id -1 counts as
// unsaved: save() inserts it, and otherwise writes it back under the same id. Triggers that refuse
// a statement force failures inside an operation, after which both the file and the tree in memory
// must be as they were. Rows deleted directly give the other kind of failure, where the affected
// records become unsaved so that a later save can store them again.
typedef QList<QSharedPointer<CHIntent> > HList;

// One tree holds 1 node, 4 leaves (the child and three items) and 4 tinies, with a link row for
// each parent and child pair. The counts in the tests derive from this.
class DbSaveTest : public DbTest {
protected:
    // A node with every value kind, a child and a list of three children.
    QSharedPointer<CHIntent> makeNode()
    {
        QSharedPointer<CHIntent> node(new CDbTestNode());
        node->amm(QStringLiteral("title"), QStringLiteral("t'itle \"x\" ü"));
        node->amm(QStringLiteral("flag"), true);
        node->amm(QStringLiteral("ratio"), 2.5);
        // The empty element in the middle must keep its place when the list is stored as one
        // joined text.
        node->amm(QStringLiteral("tags"), QStringList{"a", "", "c"});
        // The last number does not fit into 32 bits, so a narrower type on the way would show.
        node->amm(QStringLiteral("nums"), QList<long long>{1, -2, 9000000000LL});
        node->amm(QStringLiteral("dbls"), QList<double>{0.5, 1234567.0});
        node->amm(QStringLiteral("bools"), QList<bool>{true, false});
        node->amm(QStringLiteral("child"), makeLeaf("only", 7, "deep"), false);
        for (int i = 0; i < 3; ++i)
            node->append(QStringLiteral("items"), makeLeaf(QStringLiteral("item%1").arg(i), i, QStringLiteral("n%1").arg(i)),
                         false);
        return node;
    }

    // Joins leaf name and tiny note, as in item0/n0, so a child attached to the wrong leaf is
    // noticed. The sorting removes any dependence on the order of loading.
    static QStringList itemNames(const CHIntent& node)
    {
        bool ok = false;
        QStringList names;
        for (const QSharedPointer<CHIntent>& item : node.ghl(QStringLiteral("items"), ok))
            names << item->gs(QStringLiteral("name"), ok) + QLatin1Char('/') +
                         item->gh(QStringLiteral("sub"), ok)->gs(QStringLiteral("note"), ok);
        names.sort();
        return names;
    }

    // Reads into a new record that has just its id set, so whatever it holds afterwards came from
    // the file. update(false) reads and update(true) writes.
    QSharedPointer<CHIntent> reload(int id)
    {
        QSharedPointer<CHIntent> copy(new CDbTestNode());
        copy->amm(QStringLiteral("h_id"), id);
        EXPECT_EQ(copy->update(false), id);
        return copy;
    }

    // Takes the three record tables first, then the links from the node and the links from the
    // leaves.
    void expectCounts(int nodes, int leaves, int tinies, int nodeLinks, int leafLinks)
    {
        EXPECT_EQ(rows("CDbTestNode"), nodes);
        EXPECT_EQ(rows("CDbTestLeaf"), leaves);
        EXPECT_EQ(rows("CDbTestTiny"), tinies);
        EXPECT_EQ(rows("CDbTestNode_polymorphic"), nodeLinks);
        EXPECT_EQ(rows("CDbTestLeaf_polymorphic"), leafLinks);
    }
};

}  // namespace

TEST_F(DbSaveTest, TreeSavesReloadsEqualUpdatesAndDeletes)
{
    QSharedPointer<CHIntent> node = makeNode();
    const int id = node->save(-1, "");
    ASSERT_GT(id, 0);
    bool ok = false;
    EXPECT_EQ(node->gi("h_id", ok), id);
    // Four node links for the child and three items, and four leaf links for their tinies.
    expectCounts(1, 4, 4, 4, 4);

    // every child got its id and its parent link
    QSharedPointer<CHIntent> child = node->gh("child", ok);
    EXPECT_GT(child->gi("h_id", ok), 0);
    EXPECT_EQ(child->gi("attachable_id", ok), id);
    EXPECT_EQ(child->gs("attachable_type", ok), "CDbTestNode");
    EXPECT_EQ(child->gh("sub", ok)->gs("attachable_type", ok), "CDbTestLeaf");

    QSharedPointer<CHIntent> copy = reload(id);
    EXPECT_EQ(copy->gs("title", ok), "t'itle \"x\" ü");
    EXPECT_TRUE(copy->gb("flag", ok));
    EXPECT_DOUBLE_EQ(copy->gd("ratio", ok), 2.5);
    EXPECT_EQ(copy->gsl("tags", ok), (QStringList{"a", "", "c"}));
    EXPECT_EQ(copy->gil("nums", ok), (QList<long long>{1, -2, 9000000000LL}));
    // 1234567 is written as 1.23457e+06 and so reads back as 1234570, while 0.5 is unchanged.
    EXPECT_EQ(copy->gdl("dbls", ok), (QList<double>{0.5, 1234570.0}));  // six significant digits
    EXPECT_EQ(copy->gbl("bools", ok), (QList<bool>{true, false}));
    EXPECT_EQ(copy->gh("child", ok)->gs("name", ok), "only");
    EXPECT_EQ(copy->gh("child", ok)->gh("sub", ok)->gs("note", ok), "deep");
    EXPECT_EQ(itemNames(*copy), (QStringList{"item0/n0", "item1/n1", "item2/n2"}));
    EXPECT_EQ(copy->gs("created_at", ok), node->gs("created_at", ok));
    // The top record has no parent, which is stored as -1.
    EXPECT_EQ(copy->gi("attachable_id", ok), -1);

    // A second save writes back and keeps the id; a removed element loses its
    // row, its link and its subtree; a new element is inserted.
    HList items = node->ghl("items", ok);
    ASSERT_TRUE(node->lremove("items", 1));
    node->append("items", makeLeaf("new", 9, "nn"), false);
    node->amm("title", QStringLiteral("changed"));
    node->gh("child", ok)->gh("sub", ok)->amm("note", QStringLiteral("deeper"));
    EXPECT_EQ(node->save(-1, ""), id);
    // One leaf left and one came, so the totals stay at four; a leftover row or link would raise
    // them.
    expectCounts(1, 4, 4, 4, 4);
    copy = reload(id);
    EXPECT_EQ(copy->gs("title", ok), "changed");
    EXPECT_EQ(copy->gh("child", ok)->gh("sub", ok)->gs("note", ok), "deeper");
    // Read from the earlier list, so the expected names follow the element at index 1 in whatever
    // order the record holds its items.
    const QString gone = items.at(1)->gs("name", ok);
    QStringList expected{"item0/n0", "item1/n1", "item2/n2", "new/nn"};
    expected.removeAll(gone + QLatin1Char('/') + items.at(1)->gh("sub", ok)->gs("note", ok));
    EXPECT_EQ(itemNames(*copy), expected);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM CDbTestLeaf WHERE h_id_h_LONGLONG=%1")
                         .arg(items.at(1)->gi("h_id", ok))),
              "0");

    // remove() takes the whole tree; every id in memory is -1 afterwards.
    EXPECT_TRUE(node->remove());
    expectCounts(0, 0, 0, 0, 0);
    EXPECT_EQ(node->gi("h_id", ok), -1);
    EXPECT_EQ(node->gh("child", ok)->gi("h_id", ok), -1);
    for (const QSharedPointer<CHIntent>& item : node->ghl("items", ok))
        EXPECT_EQ(item->gi("h_id", ok), -1);
    // and a later save inserts it anew
    EXPECT_GT(node->save(-1, ""), id);
    // The whole tree is stored again, links included, because the remove had reset the children's
    // ids too.
    expectCounts(1, 4, 4, 4, 4);
}

TEST_F(DbSaveTest, RemoveAlsoDeletesStoredChildrenNoLongerHeld)
{
    QSharedPointer<CHIntent> node = makeNode();
    ASSERT_GT(node->save(-1, ""), 0);
    ASSERT_TRUE(node->lremove("items", 0));  // only in memory
    // The dropped item is no longer in the tree, so the remove has to find its row through the
    // stored links.
    EXPECT_TRUE(node->remove());
    expectCounts(0, 0, 0, 0, 0);

    CDbTestNode fresh;
    // Removing a record that has no row succeeds and leaves its id at -1.
    EXPECT_TRUE(fresh.remove());  // never stored: nothing to delete
    bool ok = false;
    EXPECT_EQ(fresh.gi("h_id", ok), -1);
}

TEST_F(DbSaveTest, RemovingAChildLeavesASiblingOfAnotherClassWithTheSameId)
{
    // The node's child leaf and a tiny in its list may share a row id: the
    // link of one is not the link of the other.
    QSharedPointer<CHIntent> node(new CDbTestNode());
    node->amm("child", makeLeaf("leaf", 1, "x"), false);
    ASSERT_GT(node->save(-1, ""), 0);
    bool ok = false;
    const int leafId = node->gh("child", ok)->gi("h_id", ok);
    // a hand-made link to a tiny with the same id under another member
    const int nodeId = node->gi("h_id", ok);
    // The test borrows a connection to call the lower-level methods, and has to hand it back
    // before scalar() reads the result.
    QSharedPointer<CDBConnection> connection = CDBConnectionPool::getInstance()->popDBConnection();
    EXPECT_TRUE(node->executeStatement(
        connection,
        "INSERT INTO CDbTestNode_polymorphic (parent_id,child_id,child_type,child_name) VALUES(?,?,?,?)",
        QVariantList{nodeId, leafId, QStringLiteral("CDbTestTiny"), QStringLiteral("other")}, false));
    // Id, class and member name together pick the link. By id alone the tiny's link, made with the
    // same child id, would go as well.
    EXPECT_TRUE(node->deleteChild(connection, leafId, "CDbTestLeaf", "child", nodeId, "CDbTestNode"));
    CDBConnectionPool::getInstance()->pushDBConnection(connection, false);
    // The remaining link is the tiny's; the leaf's own one is gone.
    EXPECT_EQ(scalar("SELECT child_type FROM CDbTestNode_polymorphic"), "CDbTestTiny");
}

TEST_F(DbSaveTest, FailedSaveRollsBackAndRestoresTheTree)
{
    QSharedPointer<CHIntent> node = makeNode();
    // The last statements of the save fail: a leaf's links are refused.
    ASSERT_TRUE(exec("CREATE TRIGGER refuse BEFORE INSERT ON CDbTestLeaf_polymorphic BEGIN SELECT RAISE(ABORT, "
                     "'refused'); END"));
    CaptureStdout();
    // By the time a leaf's link is refused, rows have already been written, so the zeros below
    // show that the save is one transaction.
    EXPECT_EQ(node->save(-1, ""), 0);
    GetCapturedStdout();
    expectCounts(0, 0, 0, 0, 0);
    bool ok = false;
    // Ids handed out during the failed save must be taken back; otherwise the next save would try
    // to write back rows that do not exist.
    EXPECT_EQ(node->gi("h_id", ok), -1);
    EXPECT_EQ(node->gh("child", ok)->gi("h_id", ok), -1);
    EXPECT_EQ(node->gh("child", ok)->gi("attachable_id", ok), -1);
    for (const QSharedPointer<CHIntent>& item : node->ghl("items", ok))
        EXPECT_EQ(item->gi("h_id", ok), -1);

    // Once links are accepted again, the next save inserts the whole tree.
    ASSERT_TRUE(exec("DROP TRIGGER refuse"));
    EXPECT_GT(node->save(-1, ""), 0);
    expectCounts(1, 4, 4, 4, 4);
}

TEST_F(DbSaveTest, FailedWriteBackAndRemoveRollBackAndRestoreTheTree)
{
    QSharedPointer<CHIntent> node = makeNode();
    const int id = node->save(-1, "");
    ASSERT_GT(id, 0);
    bool ok = false;
    // A new element is saved, then dropping a removed element is refused:
    // nothing of the write-back stays, and the new element is new again.
    ASSERT_TRUE(exec("CREATE TRIGGER keep BEFORE DELETE ON CDbTestLeaf BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(node->lremove("items", 0));
    // One element removed and one added: the write-back has to insert the new leaf and delete the
    // old one, and the trigger stops the second part.
    node->append("items", makeLeaf("late", 1, "l"), false);
    CaptureStdout();
    // A failed write-back returns 0, not the id.
    EXPECT_EQ(node->update(true), 0);
    GetCapturedStdout();
    // Still the first four: the removed item's row is there and the new one's is not.
    EXPECT_EQ(rows("CDbTestLeaf"), 4);
    EXPECT_EQ(rows("CDbTestTiny"), 4);
    EXPECT_EQ(rows("CDbTestNode_polymorphic"), 4);
    // The new element and its tiny are unsaved again, and the parent link set during the attempt
    // is undone.
    EXPECT_EQ(node->ghl("items", ok).last()->gi("h_id", ok), -1);
    EXPECT_EQ(node->ghl("items", ok).last()->gh("sub", ok)->gi("h_id", ok), -1);
    EXPECT_EQ(node->ghl("items", ok).last()->gi("attachable_id", ok), -1);
    ASSERT_TRUE(exec("DROP TRIGGER keep"));
    // The removal is still pending in memory, so the repeat completes it: four leaves plus one
    // less one.
    EXPECT_EQ(node->update(true), id);
    EXPECT_EQ(rows("CDbTestLeaf"), 4);
    EXPECT_GT(node->ghl("items", ok).last()->gi("h_id", ok), 0);

    // A remove that fails half-way leaves the rows and the ids in memory.
    ASSERT_TRUE(exec("CREATE TRIGGER refuse BEFORE DELETE ON CDbTestNode BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    CaptureStdout();
    // The trigger refuses the node's row, so child rows and links deleted before it have to come
    // back.
    EXPECT_FALSE(node->remove());
    GetCapturedStdout();
    EXPECT_EQ(rows("CDbTestLeaf"), 4);
    EXPECT_EQ(rows("CDbTestNode_polymorphic"), 4);
    // The ids survive a failed remove, so the tree still refers to its rows and can be removed
    // later.
    EXPECT_EQ(node->gi("h_id", ok), id);
    EXPECT_GT(node->ghl("items", ok).first()->gi("h_id", ok), 0);
}

TEST_F(DbSaveTest, WriteBackOfAVanishedRowFailsAndLeavesTheRecordUnsaved)
{
    COXUKelDetails details;
    const int id = details.save(-1, "");
    ASSERT_GT(id, 0);
    // Deleted behind the record's back, so the object still holds an id without a row.
    ASSERT_TRUE(exec("DELETE FROM COXUKelDetails"));
    bool ok = false;
    details.amm("username", QStringLiteral("u"));
    CaptureStdout();
    // An update that hits no row is a failure and does not turn into an insert on its own.
    EXPECT_EQ(details.update(true), 0);
    EXPECT_EQ(GetCapturedStdout(),
              QStringLiteral("COXUKelDetails Error :: no stored row %1 to write back\n").arg(id).toStdString());
    // Unsaved again, as after a remove: the next save inserts it.
    EXPECT_EQ(details.gi("h_id", ok), -1);
    const int again = details.save(-1, "");
    // The new row gets a larger id, so the old one is not reused for it.
    EXPECT_GT(again, id);
    EXPECT_EQ(rows("COXUKelDetails"), 1);
    EXPECT_EQ(details.gs("username", ok), "u");

    // reload of a gone row gives 0 and leaves the record as it was
    ASSERT_TRUE(exec("DELETE FROM COXUKelDetails"));
    EXPECT_EQ(details.update(false), 0);
    // The failed reload has not cleared the members read or set before.
    EXPECT_EQ(details.gs("username", ok), "u");

    // never stored: update(true) saves, update(false) gives 0
    COXUKelDetails fresh;
    EXPECT_EQ(fresh.update(false), 0);
    // For a record without an id, writing back means a first save.
    const int newId = fresh.update(true);
    EXPECT_GT(newId, again);
    EXPECT_EQ(rows("COXUKelDetails"), 1);
}

TEST_F(DbSaveTest, AVanishedRowInATreeLeavesItsSubtreeUnsavedAndTheNextWriteBackStoresIt)
{
    // topGone tells how far the loss reaches: without the top row the whole tree becomes unsaved,
    // without the child's row just that child and its tiny.
    struct Case {
        const char* name;
        const char* gone;  // the rows deleted behind the tree's back
        bool topGone;
    };
    const Case cases[] = {
        {"top row gone", "DELETE FROM CDbTestNode", true},
        {"child row gone", "DELETE FROM CDbTestLeaf WHERE name_h_STRING = 'only'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that deleting by name or by table touches this
        // round's tree.
        ASSERT_TRUE(exec("DELETE FROM CDbTestNode"));
        ASSERT_TRUE(exec("DELETE FROM CDbTestLeaf"));
        QSharedPointer<CHIntent> node = makeNode();
        const int id = node->save(-1, "");
        ASSERT_GT(id, 0);
        bool ok = false;
        QSharedPointer<CHIntent> child = node->gh("child", ok);
        // Kept to show later that the child got a new row and not its old id back.
        const int childId = child->gi("h_id", ok);
        ASSERT_TRUE(exec(c.gone));
        CaptureStdout();
        EXPECT_EQ(node->update(true), 0);
        GetCapturedStdout();
        // Fetched from the node again, so the check looks at what the tree holds after the failed
        // write-back.
        child = node->gh("child", ok);
        EXPECT_EQ(child->gi("h_id", ok), -1);
        EXPECT_EQ(child->gh("sub", ok)->gi("h_id", ok), -1);
        if (c.topGone) {
            EXPECT_EQ(node->gi("h_id", ok), -1);
            EXPECT_EQ(node->ghl("items", ok).first()->gi("h_id", ok), -1);
        } else {
            // The node and its list items still have their rows and must keep their ids, or the
            // next save would store them twice.
            EXPECT_EQ(node->gi("h_id", ok), id);
            EXPECT_GT(node->ghl("items", ok).first()->gi("h_id", ok), 0);
        }
        const int saved = node->save(-1, "");
        EXPECT_GT(saved, 0);
        // Holds in both cases, since the child was reset to unsaved in both and is inserted anew.
        EXPECT_GT(node->gh("child", ok)->gi("h_id", ok), childId);
        QSharedPointer<CHIntent> copy = reload(saved);
        EXPECT_EQ(copy->gh("child", ok)->gs("name", ok), "only");
        // Items under a surviving node and items inserted again must both reload as the tree in
        // memory has them.
        EXPECT_EQ(itemNames(*copy), itemNames(*node));
    }
}

TEST_F(DbSaveTest, StoredDetailsRowHasItsDefaults)
{
    COXUKelDetails details;
    const QDateTime before = QDateTime::currentDateTime();
    const int id = details.save(-1, "");
    ASSERT_GT(id, 0);
    bool ok = false;
    EXPECT_EQ(details.gi("h_id", ok), id);
    // Read from the file and not from the object, so these are the values really stored: no
    // parent, an empty parent class and the class's own defaults.
    EXPECT_EQ(scalar("SELECT attachable_id_h_LONGLONG FROM COXUKelDetails"), "-1");
    EXPECT_EQ(scalar("SELECT attachable_type_h_STRING FROM COXUKelDetails"), "");
    EXPECT_EQ(scalar("SELECT kelname_h_STRING FROM COXUKelDetails"), "localkel");
    EXPECT_EQ(scalar("SELECT providertype_h_LONGLONG FROM COXUKelDetails"), "0");
    const QString created = details.gs("created_at", ok);
    // Month letters, day and year, then the time to the millisecond with am or pm in either case.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z]{3}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} (am|pm|AM|PM)$")
                    .match(created)
                    .hasMatch())
        << qPrintable(created);
    EXPECT_GE(before.secsTo(QDateTime::currentDateTime()), 0);
    EXPECT_EQ(details.save(-1, ""), id);  // a second save writes back
    EXPECT_EQ(rows("COXUKelDetails"), 1);
}

TEST_F(DbSaveTest, StoredEncodingsReadBackByTheirRules)
{
    CDbTestNode node;
    node.amm("tags", QStringList{""});
    const int id = node.save(-1, "");
    ASSERT_GT(id, 0);
    // Each assignment puts a raw text into a column, and the member must read it by the rules for
    // its kind: TRUE in capitals alone is true, a list ending in a separator has an empty last
    // element, a part that is no number gives 0, and any non-zero number in a bool list is true.
    struct Case {
        const char* assignment;
        const char* member;
        QVariant expected;
    } cases[] = {
        {"flag_h_BOOL='true'", "flag", false},
        {"flag_h_BOOL='TRUE'", "flag", true},
        {"tags_h_STRINGLIST=''", "tags", QStringList()},
        {"tags_h_STRINGLIST='a|$|b|$|'", "tags", QStringList{"a", "b", ""}},
        {"nums_h_INTLIST='4|$|x|$|-5'", "nums", QVariant::fromValue(QList<long long>{4, 0, -5})},
        {"bools_h_BOOLLIST='1|$|0|$|7'", "bools", QVariant::fromValue(QList<bool>{true, false, true})},
    };
    // A one-element list of an empty text is stored as empty text.
    EXPECT_EQ(scalar("SELECT typeof(tags_h_STRINGLIST) || ':' || tags_h_STRINGLIST FROM CDbTestNode").toStdString(),
              "text:");
    for (const Case& c : cases) {
        // There is a single node row, so no condition is needed.
        ASSERT_TRUE(exec(QStringLiteral("UPDATE CDbTestNode SET %1").arg(c.assignment)));
        QSharedPointer<CHIntent> copy = reload(id);
        bool ok = false;
        const QString member = QString::fromLatin1(c.member);
        if (member == "flag")
            EXPECT_EQ(copy->gb(member, ok), c.expected.toBool()) << c.assignment;
        else if (member == "tags")
            EXPECT_EQ(copy->gsl(member, ok), c.expected.toStringList()) << c.assignment;
        else if (member == "nums")
            EXPECT_EQ(copy->gil(member, ok), c.expected.value<QList<long long> >()) << c.assignment;
        else
            EXPECT_EQ(copy->gbl(member, ok), c.expected.value<QList<bool> >()) << c.assignment;
    }
    // A member whose kind differs from the column keeps its value, except
    // between integer and double.
    CHIntent other(QStringLiteral("CDbTestNode"));
    other.amm("h_id", id);
    other.amm("title", 5LL);
    other.amm("ratio", 1LL);
    ASSERT_TRUE(exec("UPDATE CDbTestNode SET ratio_h_DOUBLE=3.75, title_h_STRING='text'"));
    QSharedPointer<CDBConnection> connection = CDBConnectionPool::getInstance()->popDBConnection();
    // Reads the row on the borrowed connection, and returns the id even though one member does not
    // fit its column.
    EXPECT_EQ(other.update_internal(connection, false, false), id);
    CDBConnectionPool::getInstance()->pushDBConnection(connection, false);
    bool ok = false;
    // The stored text cannot go into an integer member, so 5 stays.
    EXPECT_EQ(other.gll("title", ok), 5);
    // An integer member takes a double column with its fraction cut off: 3.75 becomes 3.
    EXPECT_EQ(other.gll("ratio", ok), 3);
}
