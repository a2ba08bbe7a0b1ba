// Tables, columns, link tables and indexes of the persisted classes, and
// their upkeep when a class changes.
#include "intent/records/keldetails.h"
#include "tests/intent/db_testsupport.h"

#include <QProcess>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Gives the tests two views of the same database file: schema() has the sqlite3 program print the
// stored statements from another process, while columns() asks through CDBConnection. The tests
// shape a CHIntent by adding members, call createTable() on it and compare what the file then
// holds. A column is named after its member, the separator _h_ and the member's kind, so username
// of kind STRING becomes username_h_STRING.
class DbSchemaTest : public DbTest {
protected:
    QString schema()
    {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dbFile, QStringLiteral(".schema")});
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QStringList columns(const QString& table)
    {
        QStringList names;
        CDBConnection db(dbFile);
        db.initDB();
        CDBStatement* s = db.createStatement(QStringLiteral("pragma table_info(\"%1\")").arg(table));
        // After execute() the first row is already there to be read, which is why the loop reads
        // before it calls nextRow(). Without a row the list stays empty.
        if (s && s->execute() && s->getStatus() == 100) {
            do {
                bool ok = false;
                // table_info gives the name at index 1, the type at 2 and the not-null flag at 3,
                // counted from 0. A text member k that is a key comes out as "k_h_STRING TEXT NOT
                // NULL".
                names << s->getText(1, ok) + QLatin1Char(' ') + s->getText(2, ok) +
                             (s->getInt(3, ok) ? QStringLiteral(" NOT NULL") : QString());
            } while (s->nextRow());
        }
        db.deleteStatement(&s);
        // Expected lists must be written in sorted order, not table order.
        names.sort();
        return names;
    }
};

}  // namespace

TEST_F(DbSchemaTest, SchemaOfTheDetailsTableAndLinkTable)
{
    EXPECT_TRUE(COXUKelDetails::registered());
    EXPECT_EQ(columns(QStringLiteral("COXUKelDetails")),
              QStringList({"attachable_id_h_LONGLONG INTEGER", "attachable_type_h_STRING TEXT",
                           "certificatepath_h_STRING TEXT", "created_at_h_STRING TEXT",
                           "h_id_h_LONGLONG INTEGER", "kelname_h_STRING TEXT", "oxuversionDB_h_STRING TEXT",
                           "passphrase_h_STRING TEXT", "password_h_STRING TEXT", "privatekeypassword_h_STRING TEXT",
                           "privatekeypath_h_STRING TEXT", "providertype_h_LONGLONG INTEGER",
                           "update_at_h_STRING TEXT", "username_h_STRING TEXT"}));
    EXPECT_EQ(columns(QStringLiteral("COXUKelDetails_polymorphic")),
              QStringList({"child_id INTEGER NOT NULL", "child_name TEXT NOT NULL", "child_type TEXT NOT NULL",
                           "h_id INTEGER", "parent_id INTEGER NOT NULL"}));

    const QString text = schema();
    EXPECT_TRUE(text.contains(QStringLiteral("\"h_id_h_LONGLONG\" INTEGER PRIMARY KEY AUTOINCREMENT"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("CREATE TABLE IF NOT EXISTS \"COXUKelDetails_polymorphic\" ( h_id INTEGER "
                                             "PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER "
                                             "NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)")));
    EXPECT_TRUE(text.contains(QStringLiteral("CREATE INDEX \"COXUKelDetails_index_ONE\" ON \"COXUKelDetails_polymorphic\" "
                                             "( parent_id ,child_name)")));
    EXPECT_TRUE(text.contains(QStringLiteral("CREATE INDEX \"COXUKelDetails_index_TWO\" ON \"COXUKelDetails_polymorphic\" "
                                             "( parent_id )")));
    EXPECT_TRUE(text.contains(QStringLiteral("CREATE INDEX \"COXUKelDetails_index_THREE\" ON "
                                             "\"COXUKelDetails_polymorphic\" ( parent_id ,child_id,child_type)")));
    // SQLite makes sqlite_sequence itself once a table with AUTOINCREMENT is created, so its
    // presence confirms that row ids are counted that way.
    EXPECT_TRUE(text.contains(QStringLiteral("sqlite_sequence")));
    // no key members, so no unique index on the record table
    EXPECT_FALSE(text.contains(QStringLiteral("\"COXUKelDetails_index\" ON")));
    EXPECT_TRUE(CHIntent::getTableList().contains(QStringLiteral("CDbTestNode_polymorphic")));

    // A second start changes nothing.
    CaptureStdout();
    CHIntent::initializeDataBase();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(schema(), text);
}

// One table, CDbGrow, is taken through several shapes in turn, and the later stages rely on the
// columns and the row left by the earlier ones. createTable() goes by the class name, so the
// separate CHIntent objects further down work on this same table.
TEST_F(DbSchemaTest, ClassThatGainsMembersAndKeysIsUpgraded)
{
    CHIntent grow(QStringLiteral("CDbGrow"));
    grow.amm(QStringLiteral("a"), QStringLiteral("x"));
    grow.enableActiveRecord();
    ASSERT_TRUE(grow.createTable());
    // The row has to go in before b exists; only a row older than the column can show which value
    // the upgrade fills in.
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO CDbGrow (a_h_STRING) VALUES ('old')")));

    // A new text member gets a column whose old rows hold the default 0.
    grow.amm(QStringLiteral("b"), QStringLiteral("y"));
    grow.amm(QStringLiteral("n"), 5LL);
    ASSERT_TRUE(grow.createTable());
    EXPECT_TRUE(columns(QStringLiteral("CDbGrow")).contains(QStringLiteral("b_h_STRING TEXT")));
    EXPECT_TRUE(columns(QStringLiteral("CDbGrow")).contains(QStringLiteral("n_h_LONGLONG INTEGER")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT b_h_STRING FROM CDbGrow")), "0");

    // A member that goes away keeps its column.
    grow.removeMember(QStringLiteral("n"));
    ASSERT_TRUE(grow.createTable());
    EXPECT_TRUE(columns(QStringLiteral("CDbGrow")).contains(QStringLiteral("n_h_LONGLONG INTEGER")));

    // A member whose kind changed is reported and its column kept.
    CHIntent changed(QStringLiteral("CDbGrow"));
    // The table has a_h_STRING while a is now LONGLONG. createTable() still returns true, and the
    // kind in the message, STRING, is the table's and not the member's. This object also lacks n;
    // the expected output is a single line about a, so a missing member passes without a message.
    changed.amm(QStringLiteral("a"), 3LL);
    changed.amm(QStringLiteral("b"), QStringLiteral("y"));
    changed.enableActiveRecord();
    CaptureStdout();
    EXPECT_TRUE(changed.createTable());
    EXPECT_EQ(GetCapturedStdout(), "Error CDbGrow data mismatch for variable a got STRING type from table\n");

    // A new key member: the unique index is rebuilt over its column.
    CHIntent keyed(QStringLiteral("CDbGrow"));
    keyed.amm(QStringLiteral("a"), QStringLiteral("x"));
    keyed.amm(QStringLiteral("b"), QStringLiteral("y"));
    keyed.amm(QStringLiteral("k"), QStringLiteral("key"));
    keyed.enableActiveRecord();
    ASSERT_TRUE(keyed.addPrimaryKey(QStringLiteral("k")));
    ASSERT_TRUE(keyed.createTable());
    // The table holds just the one old row here, so the unique index over the new column cannot
    // meet a duplicate.
    EXPECT_TRUE(columns(QStringLiteral("CDbGrow")).contains(QStringLiteral("k_h_STRING TEXT NOT NULL")));
    EXPECT_TRUE(schema().contains(QStringLiteral("CREATE UNIQUE INDEX \"CDbGrow_index\" ON \"CDbGrow\" (\"k_h_STRING\")")));
}

TEST_F(DbSchemaTest, KeyMembersGetNotNullColumnsAndAUniqueIndex)
{
    CHIntent keyed(QStringLiteral("CDbKeyed"));
    keyed.amm(QStringLiteral("k"), QStringLiteral("x"));
    keyed.amm(QStringLiteral("v"), 1LL);
    keyed.enableActiveRecord();
    ASSERT_TRUE(keyed.addPrimaryKey(QStringLiteral("k")));
    ASSERT_TRUE(keyed.createTable());
    EXPECT_TRUE(schema().contains(QStringLiteral("CREATE UNIQUE INDEX \"CDbKeyed_index\" ON \"CDbKeyed\" (\"k_h_STRING\")")));
    EXPECT_TRUE(columns(QStringLiteral("CDbKeyed")).contains(QStringLiteral("k_h_STRING TEXT NOT NULL")));
    // second start: up to date
    ASSERT_TRUE(keyed.createTable());
}

// The member a_h_b gives the column a_h_b_h_STRING, in which the separator appears twice. The
// first start succeeds because the table is new. The second tries to add a column that is already
// there, SQLite refuses it and createTable() returns false, while the table remains readable and
// empty.
TEST_F(DbSchemaTest, MemberNamedWithTheSeparatorFailsEveryLaterStart)
{
    CHIntent odd(QStringLiteral("CDbOdd"));
    odd.amm(QStringLiteral("a_h_b"), QStringLiteral("x"));
    odd.enableActiveRecord();
    ASSERT_TRUE(odd.createTable());
    CaptureStdout();
    EXPECT_FALSE(odd.createTable());
    EXPECT_NE(GetCapturedStdout().find("CDbOdd Error 1 :: duplicate column name"), std::string::npos);
    EXPECT_EQ(rows(QStringLiteral("CDbOdd")), 0);
}

// The double quote in the name would close a quoted identifier and let the rest run as a statement
// of its own. Finding the whole string in the table list, with COXUKelDetails still there too,
// shows that it was taken as one name.
TEST_F(DbSchemaTest, IdentifiersAreQuotedSoNamesCannotChangeStatements)
{
    // A class name that would end the statement is just an odd table name.
    CHIntent evil(QStringLiteral("X\"; DROP TABLE COXUKelDetails; --"));
    evil.amm(QStringLiteral("v"), QStringLiteral("x"));
    evil.enableActiveRecord();
    ASSERT_TRUE(evil.createTable());
    EXPECT_EQ(rows(QStringLiteral("COXUKelDetails")), 0);
    EXPECT_TRUE(CHIntent::getTableList().contains(QStringLiteral("X\"; DROP TABLE COXUKelDetails; --")));
    // dropTables takes names from outside: only registered or plain names
    EXPECT_FALSE(CHIntent::dropTables({QStringLiteral("X\"; DROP TABLE COXUKelDetails; --")}));
    EXPECT_TRUE(CHIntent::getTableList().contains(QStringLiteral("COXUKelDetails")));
    EXPECT_TRUE(CHIntent::dropTables({}));
    EXPECT_TRUE(CHIntent::dropTables({QStringLiteral("CDbTestTiny_polymorphic")}));
    EXPECT_FALSE(CHIntent::getTableList().contains(QStringLiteral("CDbTestTiny_polymorphic")));
}

TEST_F(DbSchemaTest, ColumnNamesTypesAndTags)
{
    CDbTestNode node;
    // An empty column stands for a member the node does not have: name and type must then both be
    // empty, and the reverse check is skipped.
    struct Case {
        const char* member;
        const char* column;
        const char* type;
    } cases[] = {
        {"title", "title_h_STRING", "TEXT"},      {"flag", "flag_h_BOOL", "VARCHAR(6)"},
        {"ratio", "ratio_h_DOUBLE", "DOUBLE"},    {"tags", "tags_h_STRINGLIST", "TEXT"},
        {"nums", "nums_h_INTLIST", "TEXT"},       {"dbls", "dbls_h_DOUBLELIST", "TEXT"},
        {"bools", "bools_h_BOOLLIST", "TEXT"},    {"child", "child_h_HINTENT", "TEXT"},
        {"items", "items_h_HINTENTLIST", "TEXT"}, {"h_id", "h_id_h_LONGLONG", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"attachable_id", "attachable_id_h_LONGLONG", "INTEGER"},
        {"absent", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node.makeColumnName(c.member, nullptr), c.column) << c.member;
        EXPECT_EQ(node.makeColumnType(c.member, nullptr), c.type) << c.member;
        if (*c.column) {
            // section() keeps everything after the first separator, so title_h_STRING yields
            // STRING, which must lead back to the type the node reports. h_id_h_LONGLONG yields
            // LONGLONG, since its leading h_ has no underscore in front.
            EXPECT_EQ(CHIntent::stringToType(QString::fromLatin1(c.column).section("_h_", 1)), node.type(c.member));
        }
    }
    EXPECT_EQ(CHIntent::stringToType(" longlong "), QMetaType::LongLong);
    EXPECT_EQ(CHIntent::stringToType("TEXT"), 0);
}

TEST_F(DbSchemaTest, ComplianceWithTheRegisteredShape)
{
    CDbTestNode node;
    EXPECT_TRUE(node.checkActiveRecordCompliant());

    CaptureStdout();
    CHIntent unknown(QStringLiteral("CDbNotRegistered"));
    EXPECT_FALSE(unknown.checkActiveRecordCompliant());
    EXPECT_EQ(GetCapturedStdout(), "Save failed : class CDbNotRegistered is not registered with CHIntent\n");

    CDbTestTiny extra;
    extra.amm(QStringLiteral("more"), 1LL);
    CaptureStdout();
    EXPECT_FALSE(extra.checkActiveRecordCompliant());
    // rfind() from position 0 can match only at the start, so this is a starts-with test that
    // leaves the rest of the list open.
    EXPECT_EQ(GetCapturedStdout().rfind("Save failed : Original registered members list:\n ", 0), 0u);

    CDbTestTiny kind;
    // Removing and re-adding note keeps the registered set of names and changes only the kind, so
    // the check gets past the member list and fails on the type.
    kind.removeMember(QStringLiteral("note"));
    kind.amm(QStringLiteral("note"), 1LL);
    CaptureStdout();
    EXPECT_FALSE(kind.checkActiveRecordCompliant());
    EXPECT_EQ(GetCapturedStdout(),
              "Save failed : CDbTestTiny registered member note type is different from the saving member type\n");

    // A child is checked as well.
    CDbTestLeaf leaf;
    bool ok = false;
    // gh() reaches the child that the leaf itself holds, so the leaf's own members still fit and
    // only the child fails.
    leaf.gh(QStringLiteral("sub"), ok)->amm(QStringLiteral("more"), 1LL);
    CaptureStdout();
    EXPECT_FALSE(leaf.checkActiveRecordCompliant());
    GetCapturedStdout();

    // A list element of another class than the first fails; one of the same class is let through.
    CDbTestNode list;
    QSharedPointer<CHIntent> bad = makeLeaf("b", 1, "n");
    bad->amm(QStringLiteral("more"), 1LL);
    list.append(QStringLiteral("items"), makeLeaf("a", 1, "n"), false);
    list.append(QStringLiteral("items"), bad, false);
    CaptureStdout();
    EXPECT_TRUE(list.checkActiveRecordCompliant());
    GetCapturedStdout();
    CDbTestTiny stranger;
    stranger.amm(QStringLiteral("more"), 1LL);
    // The list now holds leaf a at index 0, bad at 1 and this object at 2. Elements are compared
    // with the first one by class, so bad passes despite its extra member and the CDbTestTiny is
    // the one reported.
    list.append(QStringLiteral("items"), &stranger, false);
    CaptureStdout();
    EXPECT_FALSE(list.checkActiveRecordCompliant());
    EXPECT_NE(GetCapturedStdout().find("Save failed : HIntent array items has mismatched objects. Array start with = "
                                       "CDbTestLeaf got one CDbTestTiny at index 2\n"),
              std::string::npos);
}
