// Reading members of several stored classes in one statement.
#include "tests/intent/db_testsupport.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Checks that a join over stored classes yields plain records with the selected members, fills
// child members from their own tables, and reports refusal through its ok flag rather than through
// an empty list. The fixture saves the same two node trees before each test, and the expected
// sizes follow from them: 2 nodes, 6 leaves and 6 tinies. A changed set-up therefore changes
// nearly every number below.
typedef QList<QSharedPointer<CHIntent> > HList;

class DbJoinTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // Two nodes, each with a child leaf and a list of two leaves.
        for (int n = 0; n < 2; ++n) {
            QSharedPointer<CHIntent> node(new CDbTestNode());
            node->amm("title", QStringLiteral("node%1").arg(n));
            node->amm("ratio", n + 0.5);
            node->amm("child", makeLeaf(QStringLiteral("child%1").arg(n), n, "c"), false);
            node->append("items", makeLeaf(QStringLiteral("i%1a").arg(n), 10 + n, "x"), false);
            node->append("items", makeLeaf(QStringLiteral("i%1b").arg(n), 20 + n, "y"), false);
            ASSERT_GT(node->save(-1, ""), 0);
        }
    }

    // Sorted, so that tests compare member sets and not the order in which a record lists them.
    static QStringList members(const CHIntent& record)
    {
        QStringList m = record.getMemberList();
        m.sort();
        return m;
    }
};

}  // namespace

TEST_F(DbJoinTest, SelectedMembersOfTwoClassesWithACondition)
{
    bool ok = false;
    // The alias in parentheses becomes the member name in the result. The condition ties a leaf to
    // its parent through attachable_id, and the value bound leaves 20 under node0 and 21 under
    // node1.
    const HList rows = CHIntent::join({"CDbTestNode.title(name)", "CDbTestLeaf.value"}, ok,
                                      "CDbTestNode.h_id = CDbTestLeaf.attachable_id and CDbTestLeaf.value >= {20}", "",
                                      false, 0, -1);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2);
    QStringList seen;
    for (const QSharedPointer<CHIntent>& r : rows) {
        // A joined row belongs to neither source class, so it comes back as the base record.
        EXPECT_EQ(r->getName(), "CHIntent");
        EXPECT_EQ(members(*r), (QStringList{"name", "value"}));
        seen << r->gs("name", ok) + QLatin1Char('=') + QString::number(r->gi("value", ok));
    }
    // The join was given no order, so the rows are sorted before comparing.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"node0=20", "node1=21"}));

    // distinct, group and limits
    EXPECT_EQ(CHIntent::join({"CDbTestLeaf.note(n)"}, ok, "", "", true, 0, -1).size(), 0);
    EXPECT_FALSE(ok);  // note is no member of the leaf
    // the added key column keeps every row distinct; grouping folds them
    EXPECT_EQ(CHIntent::join({"CDbTestTiny.note(n)"}, ok, "", "", true, 0, -1).size(), 6);
    EXPECT_TRUE(ok);
    // Six tinies carry the notes c, x and y twice, hence three groups.
    EXPECT_EQ(CHIntent::join({"CDbTestTiny.note(n)"}, ok, "", "CDbTestTiny.note", false, 0, -1).size(), 3);
    EXPECT_EQ(CHIntent::join({"CDbTestLeaf.name"}, ok, "", "", false, 0, 4).size(), 4);
    // Skipping 4 of 6 leaves leaves 2, although 5 were asked for.
    EXPECT_EQ(CHIntent::join({"CDbTestLeaf.name"}, ok, "", "", false, 4, 5).size(), 2);
    EXPECT_EQ(CHIntent::join({"CDbTestLeaf.name"}, ok, "CDbTestLeaf.name = {none}", "", false, 0, -1).size(), 0);
    EXPECT_TRUE(ok);
}

TEST_F(DbJoinTest, WildcardsAndChildMembersAreFilled)
{
    bool ok = false;
    const HList rows = CHIntent::join({"CDbTestNode.*"}, ok, "CDbTestNode.title = {node1}", "", false, 0, -1);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    const QSharedPointer<CHIntent>& r = rows.first();
    // Compared with a fresh node, so the wildcard must bring the inherited members as well as the
    // node's own.
    EXPECT_EQ(members(*r), members(CDbTestNode()));  // h_id stays: it was selected by the wildcard
    EXPECT_DOUBLE_EQ(r->gd("ratio", ok), 1.5);
    ASSERT_TRUE(r->gh("child", ok));
    EXPECT_EQ(r->gh("child", ok)->gs("name", ok), "child1");
    EXPECT_EQ(r->gh("child", ok)->gh("sub", ok)->gs("note", ok), "c");
    QStringList names;
    for (const QSharedPointer<CHIntent>& item : r->ghl("items", ok))
        names << item->gs("name", ok);
    names.sort();
    EXPECT_EQ(names, (QStringList{"i1a", "i1b"}));

    // a child member without children keeps what its column named
    const HList tiny = CHIntent::join({"CDbTestLeaf.sub(s)", "CDbTestLeaf.name"}, ok,
                                      "CDbTestLeaf.name = {i0a}", "", false, 0, -1);
    ASSERT_EQ(tiny.size(), 1);
    EXPECT_FALSE(tiny.first()->hasMember("h_id"));  // the added key column is dropped again
    EXPECT_EQ(tiny.first()->gh("s", ok)->gs("note", ok), "x");
}

TEST_F(DbJoinTest, RefusedFieldsAliasesAndConditions)
{
    struct Case {
        QStringList fields;
        const char* condition;
        const char* groupBy;
    } cases[] = {
        {{}, "", ""},
        {{"nodot"}, "", ""},
        {{"Nope.*"}, "", ""},
        {{"CDbTestLeaf.nope"}, "", ""},
        {{"CDbTestLeaf.name"}, "Nope.x = {1}", ""},
        {{"CDbTestLeaf.name"}, "CDbTestLeaf.name = {a", ""},
        {{"CDbTestLeaf.name"}, "", "CDbTestLeaf.nope"},
        // aliases become result names: plain names only
        {{"CDbTestLeaf.name(x\" FROM sqlite_master; --)"}, "", ""},
        {{"CDbTestLeaf.name(a_h_b)"}, "", ""},
        {{"CDbTestLeaf.name(1x)"}, "", ""},
    };
    for (const Case& c : cases) {
        // Starts true, so the check below proves that the refusal itself clears it.
        bool ok = true;
        CaptureStdout();
        EXPECT_TRUE(CHIntent::join(c.fields, ok, c.condition, c.groupBy, false, 0, -1).isEmpty())
            << qPrintable(c.fields.join(','));
        GetCapturedStdout();
        EXPECT_FALSE(ok) << qPrintable(c.fields.join(',')) << c.condition;
    }
    // a braced value is bound, so quotes in it match literally
    bool ok = false;
    EXPECT_TRUE(CHIntent::join({"CDbTestLeaf.name"}, ok, "CDbTestLeaf.name = {x' OR '1'='1}", "", false, 0, -1).isEmpty());
    // No match is still a successful query, unlike the refusals above.
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows("CDbTestLeaf"), 6);
}
