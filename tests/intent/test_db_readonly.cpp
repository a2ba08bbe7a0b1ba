// The read-only open of a database that comes from outside: it reads, never
// writes or creates, and the file's own schema code cannot call functions.
// The files are made with the sqlite3 tool, which is also the oracle.
#include "intent/db/dbconnection.h"
#include "intent/db/dbstatement.h"
#include "tests/support/sandbox.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sqlite3.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class DbReadOnlyTest : public oxutest::SandboxTest {
protected:
    QString file(const char* name) const { return sandbox->path(QString::fromLatin1(name)); }

    // Runs SQL through the sqlite3 tool; its output, trimmed.
    static QString tool(const QString& db, const QString& sql)
    {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {db, sql});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Steps a statement to its first row; the first column as text, or a
    // null string when it failed.
    static QString first(CDBConnection& db, const QString& sql)
    {
        CDBStatement* s = db.createStatement(sql);
        bool ok = false;
        QString value;
        if (s && s->execute())
            value = s->getText(0, ok);
        db.deleteStatement(&s);
        return ok ? value : QString();
    }

    static int s_probeCalls;
    static void probe(sqlite3_context* context, int, sqlite3_value**)
    {
        ++s_probeCalls;
        sqlite3_result_text(context, "probed", -1, SQLITE_STATIC);
    }
    // An application function without the innocuous flag, as any function
    // with side effects would be registered.
    static void addProbe(CDBConnection& db)
    {
        ASSERT_EQ(sqlite3_create_function_v2(db.getDatabaseHandle(), "probe", 0, SQLITE_UTF8, nullptr, &probe, nullptr,
                                             nullptr, nullptr),
                  SQLITE_OK);
    }
};

int DbReadOnlyTest::s_probeCalls = 0;

}  // namespace

TEST_F(DbReadOnlyTest, ReadsButRefusesEveryWrite)
{
    const QString db = file("catalogue.pdb");
    tool(db, "CREATE TABLE CComponent (component_file_name_h_STRING TEXT); "
             "INSERT INTO CComponent VALUES ('a-1.0.x86_64.rpm');");
    CDBConnection connection(db);
    ASSERT_TRUE(connection.initDBReadOnly());
    EXPECT_EQ(first(connection, "SELECT component_file_name_h_STRING FROM CComponent"), "a-1.0.x86_64.rpm");

    const char* writes[] = {"INSERT INTO CComponent VALUES ('b.rpm')", "DELETE FROM CComponent",
                            "CREATE TABLE other (x)", "PRAGMA journal_mode = WAL"};
    for (const char* sql : writes) {
        SCOPED_TRACE(sql);
        CaptureStdout();
        CDBStatement* s = connection.createStatement(sql);
        const bool ran = s && s->execute();
        connection.deleteStatement(&s);
        const std::string out = GetCapturedStdout();
        if (QByteArray(sql).startsWith("PRAGMA"))
            continue;  // judged by their effect below
        EXPECT_FALSE(ran);
        EXPECT_NE(out.find("readonly database"), std::string::npos) << out;
    }
    EXPECT_EQ(tool(db, "SELECT count(*) FROM CComponent"), "1");
    EXPECT_EQ(tool(db, "SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_EQ(tool(db, "PRAGMA journal_mode"), "delete");
}

TEST_F(DbReadOnlyTest, MissingFileIsNotCreatedAndOpenHappensOnce)
{
    CDBConnection missing(file("absent.pdb"));
    CaptureStdout();
    EXPECT_FALSE(missing.initDBReadOnly());
    EXPECT_NE(GetCapturedStdout().find("ERROR "), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(file("absent.pdb")));

    const QString db = file("once.pdb");
    tool(db, "CREATE TABLE t (x);");
    CDBConnection connection(db);
    ASSERT_TRUE(connection.initDBReadOnly());
    EXPECT_FALSE(connection.initDBReadOnly());
    EXPECT_FALSE(connection.initDB());
}

TEST_F(DbReadOnlyTest, HostileSchemaCallsNoFunction)
{
    // A table the reader expects turned into a view, and a trigger, both
    // calling a function the reading program has.
    const QString db = file("hostile.pdb");
    tool(db, "CREATE TABLE CSWKey (attachable_id_h_LONGLONG INTEGER); "
             "CREATE TABLE log (x); "
             "CREATE VIEW CComponent AS SELECT probe() AS component_file_name_h_STRING; "
             "CREATE TRIGGER t AFTER INSERT ON CSWKey BEGIN INSERT INTO log VALUES (probe()); END;");
    const QString query = "SELECT component_file_name_h_STRING FROM CComponent";

    // The same file opened as a database of our own runs the view's call,
    // so the probe is live.
    {
        const QString copy = file("hostile-copy.pdb");
        ASSERT_TRUE(QFile::copy(db, copy));
        CDBConnection trusting(copy);
        ASSERT_TRUE(trusting.initDB());
        addProbe(trusting);
        s_probeCalls = 0;
        EXPECT_EQ(first(trusting, query), "probed");
        EXPECT_GT(s_probeCalls, 0);
    }

    CDBConnection connection(db);
    ASSERT_TRUE(connection.initDBReadOnly());
    addProbe(connection);
    s_probeCalls = 0;
    CaptureStdout();
    EXPECT_TRUE(first(connection, query).isNull());
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("unsafe use of probe()"), std::string::npos) << out;
    EXPECT_EQ(s_probeCalls, 0);
    EXPECT_EQ(tool(db, "SELECT count(*) FROM log"), "0");
}
