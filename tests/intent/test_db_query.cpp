// Queries by member values, by condition, counts and presence, and the
// deletes by look-up; every text a caller supplies is tried as SQL.
#include "intent/db/searchstatement.h"
#include "intent/records/keldetails.h"
#include "tests/intent/db_testsupport.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs look-ups, counts, presence checks and deletes against five stored leaves, and checks how
// caller text reaches the SQL: values are bound, while member, order and class names must be known
// ones. The ok flag separates two empty results, true for a query that matched nothing and false
// for one that was refused or could not run. The fixture stores the leaves in ascending order of
// name, value and id alike, so an expected list shows directly which order and limit applied.
// Tests that delete compare row counts of the leaf, tiny and link tables.
typedef QList<QSharedPointer<CHIntent> > HList;

// Quotes of both kinds, a second statement and wildcard characters: texts that would change a
// query if pasted into it, yet are ordinary names when bound.
const char* const kInjections[] = {
    "x' OR '1'='1", "x\" OR \"1\"=\"1", "'; DELETE FROM CDbTestLeaf; --", "x%", "%", "*",
};

class DbQueryTest : public DbTest {
protected:
    // Five leaves: names a..e, values 10..50, notes n1..n5.
    void SetUp() override
    {
        DbTest::SetUp();
        const char* names[] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i)
            ASSERT_GT(makeLeaf(names[i], (i + 1) * 10, QStringLiteral("n%1").arg(i + 1))->save(-1, ""), 0);
    }

    // Keeps the order of the list, because several tests check the sorting with it.
    static QStringList names(const HList& list)
    {
        QStringList out;
        bool ok = false;
        for (const QSharedPointer<CHIntent>& r : list)
            out << r->gs("name", ok);
        return out;
    }
};

}  // namespace

TEST_F(DbQueryTest, FindOneGivesTheSmallestIdOrNullWithOk)
{
    bool ok = false;
    QSharedPointer<CHIntent> found = CHIntent::findOne("CDbTestLeaf", ok, "name", "c");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found->getName(), "CDbTestLeaf");
    EXPECT_EQ(found->gi("value", ok), 30);
    // The look-up loads the children too, not just the leaf's own row.
    EXPECT_EQ(found->gh("sub", ok)->gs("note", ok), "n3");
    EXPECT_GT(found->gi("h_id", ok), 0);

    // A second c gets a larger id, so the look-up must go on giving the first one with value 30.
    ASSERT_GT(makeLeaf("c", 99, "again")->save(-1, ""), 0);
    EXPECT_EQ(CHIntent::findOne("CDbTestLeaf", ok, "name", "c")->gi("value", ok), 30);

    found = CHIntent::findOne("CDbTestLeaf", ok, "name", "zz");
    // Nothing found is a null pointer with ok true; the refusals below also give null, but with ok
    // false.
    EXPECT_TRUE(ok);
    EXPECT_FALSE(found);

    // refused: no statement, ok false
    struct Refused {
        const char* className;
        const char* key;
        const char* value;
    } refused[] = {{"CDbTestLeaf", "name", ""}, {"CDbTestLeaf", "", "a"}, {"NoSuchClass", "name", "a"},
                   {"CDbTestLeaf", "nomember", "a"}};
    for (const Refused& r : refused) {
        // Set to true each round, so that a value left by the round before cannot pass for a
        // refusal.
        ok = true;
        EXPECT_FALSE(CHIntent::findOne(r.className, ok, r.key, r.value)) << r.key;
        EXPECT_FALSE(ok) << r.className << r.key << r.value;
    }
}

TEST_F(DbQueryTest, FindOneOnAnEmptyDatabaseAndTheDetailsLookup)
{
    bool ok = false;
    // The fixture stores leaves and no details record, so the first look-up finds nothing and
    // still succeeds.
    EXPECT_FALSE(CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel"));
    EXPECT_TRUE(ok);
    COXUKelDetails details;
    details.amm("username", QStringLiteral("stored"));
    ASSERT_GT(details.save(-1, ""), 0);
    // Finds the record without a kelname having been set here, because localkel is the default the
    // class stores.
    QSharedPointer<CHIntent> found = CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->gs("username", ok), "stored");
    // The record is built as its registered class, so callers may cast it down.
    EXPECT_TRUE(dynamic_cast<COXUKelDetails*>(found.data()));
}

TEST_F(DbQueryTest, OutsideTextIsOnlyEverAValue)
{
    // One of the texts is stored as a real name, so the loop also proves that a literal match is
    // found and not merely that odd text finds nothing.
    ASSERT_GT(makeLeaf("x' OR '1'='1", 1, "exact")->save(-1, ""), 0);
    for (const char* text : kInjections) {
        bool ok = false;
        const QString value = QString::fromUtf8(text);
        QSharedPointer<CHIntent> one = CHIntent::findOne("CDbTestLeaf", ok, "name", value);
        EXPECT_TRUE(ok) << text;
        if (value == "x' OR '1'='1") {
            ASSERT_TRUE(one);
            EXPECT_EQ(one->gh("sub", ok)->gs("note", ok), "exact");
        } else {
            EXPECT_FALSE(one) << text;
        }
        EXPECT_EQ(CHIntent::find("CDbTestLeaf", ok, "name", value, 0, -1, "", true).size(), one ? 1 : 0);
        // Both pairs must match: the stored leaf has the value 1 as well as the name.
        EXPECT_EQ(CHIntent::isPresent("CDbTestLeaf", ok, QStringList{"name", "value"}, QStringList{value, "1"}),
                  bool(one));
        // condition values and deletes by look-up bind it the same way
        EXPECT_EQ(CHIntent::find("CDbTestLeaf", ok, QStringLiteral("name = {%1}").arg(value), 0, -1, "", true).size(),
                  value.contains('{') || value.contains('}') ? 0 : (one ? 1 : 0));
        // outside text as a key, an order or a class is refused or ignored
        EXPECT_FALSE(CHIntent::findOne("CDbTestLeaf", ok, value, "a"));
        EXPECT_FALSE(ok);
        // An unknown order member does not fail the query. The default order is used, and the one
        // leaf with value 10 is still found.
        EXPECT_EQ(CHIntent::find("CDbTestLeaf", ok, "value", "10", 0, -1, value, false).size(), 1);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(CHIntent::findOne(value, ok, "name", "a"));
        // Minus one marks a refused class name, as distinct from a count of 0.
        EXPECT_EQ(CHIntent::recordCount(value), -1);
        // The stored text is left out, since removing it would succeed and spoil the later rounds
        // and the count of 6.
        if (value != "x' OR '1'='1") {
            EXPECT_FALSE(CHIntent::remove("CDbTestLeaf", "name", value)) << text;
        }
    }
    EXPECT_EQ(rows("CDbTestLeaf"), 6);
    EXPECT_TRUE(CHIntent::remove("CDbTestLeaf", "name", "x' OR '1'='1"));
    EXPECT_EQ(rows("CDbTestLeaf"), 5);
}

TEST_F(DbQueryTest, ListsAreOrderedAndLimited)
{
    bool ok = false;
    EXPECT_EQ(names(CHIntent::all("CDbTestLeaf", ok, 0, -1, "", true)), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(ok);
    // Descending by value gives e, d, c, b, a; skipping one and taking two leaves d and c.
    EXPECT_EQ(names(CHIntent::all("CDbTestLeaf", ok, 1, 2, "value", false)), (QStringList{"d", "c"}));
    // The unknown member falls back to h_id but the descending direction is kept, hence e and d.
    EXPECT_EQ(names(CHIntent::all("CDbTestLeaf", ok, 0, 2, "nomember", false)), (QStringList{"e", "d"}));
    // A pair whose member the class lacks is dropped and the rest still searches: value 20 alone
    // finds b.
    EXPECT_EQ(names(CHIntent::find("CDbTestLeaf", ok, QStringList{"value", "nomember"}, QStringList{"20", "x"}, 0, 5,
                                   "", true)),
              QStringList{"b"});
    // A pair with an empty value is dropped in the same way, so this finds the leaf with 40 and
    // not one with an empty name.
    EXPECT_EQ(names(CHIntent::find("CDbTestLeaf", ok, QStringList{"name", "value"}, QStringList{"", "40"}, 0, 5, "",
                                   true)),
              QStringList{"d"});
    // A count of 0 means no rows, while -1 means no limit.
    EXPECT_EQ(CHIntent::find("CDbTestLeaf", ok, "name", "a", 0, 0, "", true).size(), 0);
    EXPECT_TRUE(ok);

    CDbTestLeaf leaf;
    // Stored columns are named by member, _h_ and kind, so the order clause must be built from the
    // member and not from the caller's text.
    EXPECT_EQ(leaf.sortOrderString("", true).toStdString(), " ORDER BY \"h_id_h_LONGLONG\" ASC");
    EXPECT_EQ(leaf.sortOrderString("value", false).toStdString(), " ORDER BY \"value_h_LONGLONG\" DESC");
    EXPECT_TRUE(leaf.makeSearchQuery("name", "v", 0, 5, "", true, false).sql.endsWith(" LIMIT 5 "));
    // In this form of LIMIT SQLite reads the offset first: skip 10, take 5.
    EXPECT_TRUE(leaf.makeSearchQuery("name", "v", 10, 5, "", true, false).sql.endsWith(" LIMIT 10 , 5"));
    // With the last argument true the statement also selects the parent's class and id, which a
    // delete by look-up needs in order to remove the parent's link.
    const CSearchStatement del = leaf.makeSearchQuery("name", "v", 0, 9999, "h_id", true, true);
    EXPECT_EQ(del.sql.toStdString(),
              "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM \"CDbTestLeaf\" WHERE "
              "\"name_h_STRING\" = ? ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 9999 ");
    // The value travels beside the SQL text, where a question mark holds its place.
    EXPECT_EQ(del.values, QStringList{"v"});
}

TEST_F(DbQueryTest, SearchesThatLoseEveryPairAreRefused)
{
    bool ok = true;
    // every pair left out: no statement without a condition
    EXPECT_FALSE(CHIntent::findOne("CDbTestLeaf", ok, QStringList{"nomember", "name"}, QStringList{"x", ""}));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CHIntent::find("CDbTestLeaf", ok, QStringList{"nomember"}, QStringList{"x"}, 0, -1, "", true).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(CHIntent::remove("CDbTestLeaf", QStringList{"nomember"}, QStringList{"x"}));
    EXPECT_FALSE(CHIntent::remove("CDbTestLeaf", QStringList{"name"}, QStringList{""}));
    // Lists of unequal length are refused as a whole, although name a alone would match a leaf.
    EXPECT_FALSE(CHIntent::remove("CDbTestLeaf", QStringList{"name", "value"}, QStringList{"a"}));
    // None of the refused removes touched a row.
    EXPECT_EQ(rows("CDbTestLeaf"), 5);
    // An empty condition is refused as well and does not stand for all records; all() is there for
    // that.
    EXPECT_TRUE(CHIntent::find("CDbTestLeaf", ok, QString(), 0, -1, "", true).isEmpty());
    EXPECT_FALSE(ok);
    CDbTestLeaf leaf;
    EXPECT_TRUE(leaf.makeConditionSearchQuery("", 0, 1, "", true).isEmpty());
}

TEST_F(DbQueryTest, PresenceAndCounts)
{
    bool ok = false;
    EXPECT_TRUE(CHIntent::isPresent("CDbTestLeaf", ok, "name", "e"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::isPresent("CDbTestLeaf", ok, "name", "q"));
    EXPECT_TRUE(ok);
    // An empty value is a refusal, so ok tells this false from the one for the absent name q.
    EXPECT_FALSE(CHIntent::isPresent("CDbTestLeaf", ok, "name", ""));
    EXPECT_FALSE(ok);
    EXPECT_EQ(CHIntent::recordCount("CDbTestLeaf"), 5);
    // Saving a leaf stores its tiny child too, so the two counts agree.
    EXPECT_EQ(CHIntent::recordCount("CDbTestTiny"), 5);
    EXPECT_EQ(CHIntent::recordCount(""), -1);
    EXPECT_EQ(CHIntent::recordCount("NoSuchClass"), -1);

    // Without a database nothing runs and ok stays false.
    CDBConnectionPool::getInstance()->reset();
    CaptureStdout();
    EXPECT_FALSE(CHIntent::findOne("CDbTestLeaf", ok, "name", "e"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(CHIntent::recordCount("CDbTestLeaf"), -1);
    // The message appears twice without a line break, once for findOne and once for recordCount.
    EXPECT_EQ(GetCapturedStdout(), "ERROR :: Database not yet initializedERROR :: Database not yet initialized");
}

TEST_F(DbQueryTest, ConditionQueries)
{
    bool ok = false;
    // The second case needs its parentheses: a has 10 and fails the bound, so only e remains,
    // whereas without them AND would bind first and let a through. In the like case % is a
    // wildcard, but compared with = it is plain text.
    struct Case {
        const char* condition;
        QStringList expected;
    } cases[] = {
        {"value > {25}", {"c", "d", "e"}},
        {"(name = {a} or name={e}) and value>={20}", {"e"}},
        {"name like {%}", {"a", "b", "c", "d", "e"}},
        {"name <> {a} AND value <= {30}", {"b", "c"}},
        {"value == value", {"a", "b", "c", "d", "e"}},
        {"name = {a b}", {}},
    };
    for (const Case& c : cases) {
        // Sorted by name so that the lists can be compared directly.
        EXPECT_EQ(names(CHIntent::find("CDbTestLeaf", ok, c.condition, 0, -1, "name", true)), c.expected)
            << c.condition;
        EXPECT_TRUE(ok) << c.condition;
    }
    EXPECT_EQ(CHIntent::findOne("CDbTestLeaf", ok, QStringLiteral("value > {25}"))->gs("name", ok), "c");

    CDbTestLeaf leaf;
    // A %20 typed by the caller is decoded like the ones the parser makes itself, so the bound
    // value is a b c.
    const CSearchStatement q = leaf.makeConditionSearchQuery("name = {a%20b c}", 0, 1, "h_id", true);
    EXPECT_EQ(q.sql.toStdString(), "SELECT h_id_h_LONGLONG FROM \"CDbTestLeaf\" WHERE \"name_h_STRING\" = ? ORDER BY "
                                   "\"h_id_h_LONGLONG\" ASC LIMIT 1 ");
    EXPECT_EQ(q.values, QStringList{"a b c"});
    // a bare right side names a member: 5 is none
    EXPECT_TRUE(leaf.makeConditionSearchQuery("value = 5", 0, 1, "h_id", true).isEmpty());
    EXPECT_TRUE(leaf.makeConditionSearchQuery("nomember = {5}", 0, 1, "h_id", true).isEmpty());
    CaptureStdout();
    EXPECT_FALSE(CHIntent::findOne("CDbTestLeaf", ok, QStringLiteral("name = {a")));
    EXPECT_FALSE(ok);
    // The parse error is printed once, and the query ends there.
    EXPECT_EQ(GetCapturedStdout(), "Error parsing ident/value at name = {\n");
}

TEST_F(DbQueryTest, DeletesByLookupTakeSubtreesAndLinks)
{
    // One link row per leaf, pointing from the leaf to its tiny.
    EXPECT_EQ(rows("CDbTestLeaf_polymorphic"), 5);
    // Removing b must take its tiny and the link between them, so three tables shrink from 5 to 4
    // together.
    EXPECT_TRUE(CHIntent::remove("CDbTestLeaf", "name", "b"));
    EXPECT_EQ(rows("CDbTestLeaf"), 4);
    EXPECT_EQ(rows("CDbTestTiny"), 4);
    EXPECT_EQ(rows("CDbTestLeaf_polymorphic"), 4);
    EXPECT_FALSE(CHIntent::remove("CDbTestLeaf", "name", "b"));  // nothing left to match
    // Name and value must both match, as c with 30 does.
    EXPECT_TRUE(CHIntent::remove("CDbTestLeaf", QStringList{"name", "value"}, QStringList{"c", "30"}));
    EXPECT_EQ(rows("CDbTestLeaf"), 3);
    EXPECT_FALSE(CHIntent::remove("NoSuchClass", "name", "a"));

    // A leaf that is a child of a node loses its parent's link too.
    QSharedPointer<CHIntent> node(new CDbTestNode());
    node->amm("child", makeLeaf("kid", 1, "k"), false);
    ASSERT_GT(node->save(-1, ""), 0);
    EXPECT_EQ(rows("CDbTestNode_polymorphic"), 1);
    // The node is not passed in: the parent columns of the leaf's row lead to the link that has to
    // go.
    EXPECT_TRUE(CHIntent::remove("CDbTestLeaf", "name", "kid"));
    EXPECT_EQ(rows("CDbTestNode_polymorphic"), 0);

    // removeAll carries no parent columns: parents' links stay.
    node->amm("child", makeLeaf("kid2", 1, "k"), false);
    ASSERT_GT(node->save(-1, ""), 0);
    EXPECT_EQ(rows("CDbTestNode_polymorphic"), 1);
    EXPECT_TRUE(CHIntent::removeAll("CDbTestLeaf"));
    EXPECT_EQ(rows("CDbTestLeaf"), 0);
    EXPECT_EQ(rows("CDbTestTiny"), 0);
    EXPECT_EQ(rows("CDbTestLeaf_polymorphic"), 0);
    EXPECT_EQ(rows("CDbTestNode_polymorphic"), 1);
    // With no rows left there is nothing to remove, which counts as false, as in remove by
    // look-up.
    EXPECT_FALSE(CHIntent::removeAll("CDbTestLeaf"));
}

TEST_F(DbQueryTest, NamesReadFromTheFileAreCheckedBeforeUse)
{
    // A link row whose child_type would be SQL is skipped, not run.
    bool ok = false;
    QSharedPointer<CHIntent> leaf = CHIntent::findOne("CDbTestLeaf", ok, "name", "a");
    ASSERT_TRUE(leaf);
    const int id = leaf->gi("h_id", ok);
    // Written straight to the file, since a save stores registered class names in this column.
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO CDbTestLeaf_polymorphic (parent_id,child_id,child_type,child_name) "
                                    "VALUES (%1, 1, 'CDbTestTiny\"; DROP TABLE CDbTestNode; --', 'sub')")
                         .arg(id)));
    CaptureStdout();
    // Skipping the unusable link does not fail the remove: the leaf and its proper child still go.
    EXPECT_TRUE(leaf->remove());
    EXPECT_NE(GetCapturedStdout().find("is not a valid class name"), std::string::npos);
    // A count of 0 or more shows that the node table still exists.
    EXPECT_GE(rows("CDbTestNode"), 0);

    // A parent class read from a row is checked the same way.
    QSharedPointer<CHIntent> other = CHIntent::findOne("CDbTestLeaf", ok, "name", "b");
    ASSERT_TRUE(other);
    // Now the doubtful name is the parent's, in the row of b itself.
    ASSERT_TRUE(exec("UPDATE CDbTestLeaf SET attachable_id_h_LONGLONG=1, attachable_type_h_STRING='X\"; DROP TABLE "
                     "CDbTestNode; --' WHERE name_h_STRING='b'"));
    CaptureStdout();
    // Unlike the skipped child link, a parent name that fails the check makes the whole remove
    // fail, and b can be found again below.
    EXPECT_FALSE(CHIntent::remove("CDbTestLeaf", "name", "b"));
    other = CHIntent::findOne("CDbTestLeaf", ok, "name", "b");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->remove());
    EXPECT_NE(GetCapturedStdout().find("is not a valid class name"), std::string::npos);
    EXPECT_GE(rows("CDbTestNode"), 0);
    // Five leaves less a; b survived both attempts.
    EXPECT_EQ(rows("CDbTestLeaf"), 4);
}

TEST_F(DbQueryTest, QualifiedNamesForTheJoin)
{
    // Blanks around the dot are dropped and the member is turned into its stored column name. A
    // wrong number of dots fails silently, but an unknown class or member is reported.
    struct Case {
        const char* text;
        const char* result;
        const char* printed;
    } cases[] = {
        {"CDbTestLeaf.name", "CDbTestLeaf.name_h_STRING", ""},
        {" CDbTestLeaf . value ", "CDbTestLeaf.value_h_LONGLONG", ""},
        {"CDbTestLeaf.*", "CDbTestLeaf.*", ""},
        {"a.b.c", "", ""},
        {"nodot", "", ""},
        {"Nope.x", "", "Class Nope not registered or doesn't exist\n"},
        {"CDbTestLeaf.nope", "", "Variable nope not found in class CDbTestLeaf\n"},
    };
    for (const Case& c : cases) {
        CaptureStdout();
        EXPECT_EQ(CHIntent::createTabledotVariable(c.text).toStdString(), c.result) << c.text;
        EXPECT_EQ(GetCapturedStdout(), c.printed) << c.text;
    }
    QStringList names;
    EXPECT_TRUE(CHIntent::addAllElements("CDbTestTiny", names));
    names.sort();
    // The list holds the inherited members next to note, by member name and without the kind
    // suffix.
    EXPECT_EQ(names, (QStringList{"CDbTestTiny.attachable_id", "CDbTestTiny.attachable_type", "CDbTestTiny.created_at",
                                  "CDbTestTiny.h_id", "CDbTestTiny.note", "CDbTestTiny.update_at"}));
    CaptureStdout();
    EXPECT_FALSE(CHIntent::addAllElements("Nope", names));
    EXPECT_EQ(GetCapturedStdout(), "Class Nope not registered or doesn't exist\n");
}
