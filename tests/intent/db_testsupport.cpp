/*
 * Supplies record classes and a database fixture for tests of record storage. The three classes
 * nest: a node holds a leaf as its child and a list of records, and a leaf holds a tiny record.
 * Each constructor names the record, adds its members with defaults and enables the active record
 * last. The fixture points the connection pool at a file in the sandbox, and its helpers query
 * that file over connections of their own.
 */
#include "tests/intent/db_testsupport.h"

#include "intent/records/registerhelper.h"

namespace {

// Constructed during static initialization. Each string equals the name that the class's
// constructor passes to setName(), so the two have to change together.
const CRegisterHelper<CDbTestTiny> tinyRegistration(QStringLiteral("CDbTestTiny"));
const CRegisterHelper<CDbTestLeaf> leafRegistration(QStringLiteral("CDbTestLeaf"));
const CRegisterHelper<CDbTestNode> nodeRegistration(QStringLiteral("CDbTestNode"));

}  // namespace

CDbTestTiny::CDbTestTiny()
{
    setName(QStringLiteral("CDbTestTiny"));
    amm(QStringLiteral("note"), QString());
    enableActiveRecord();
}

CDbTestLeaf::CDbTestLeaf()
{
    setName(QStringLiteral("CDbTestLeaf"));
    amm(QStringLiteral("name"), QString());
    amm(QStringLiteral("value"), 0LL);
    CDbTestTiny tiny;
    amm(QStringLiteral("sub"), &tiny, false);
    enableActiveRecord();
}

CDbTestNode::CDbTestNode()
{
    setName(QStringLiteral("CDbTestNode"));
    // The type of each default selects the amm() overload, and so the kind of member: false gives
    // a bool, 0.0 a double.
    amm(QStringLiteral("title"), QString());
    amm(QStringLiteral("flag"), false);
    amm(QStringLiteral("ratio"), 0.0);
    amm(QStringLiteral("tags"), QStringList());
    amm(QStringLiteral("nums"), QList<long long>());
    amm(QStringLiteral("dbls"), QList<double>());
    amm(QStringLiteral("bools"), QList<bool>());
    CDbTestLeaf leaf;
    amm(QStringLiteral("child"), &leaf, false);
    amm(QStringLiteral("items"), QList<QSharedPointer<CHIntent> >(), false);
    enableActiveRecord();
}

// Builds a leaf by setting its members again under the names the constructor used. The note goes
// into the nested record, reached through gh(), which relies on the constructor having added
// "sub".
QSharedPointer<CHIntent> makeLeaf(const QString& name, long long value, const QString& note)
{
    QSharedPointer<CHIntent> leaf(new CDbTestLeaf());
    leaf->amm(QStringLiteral("name"), name);
    leaf->amm(QStringLiteral("value"), value);
    bool ok = false;
    leaf->gh(QStringLiteral("sub"), ok)->amm(QStringLiteral("note"), note);
    return leaf;
}

// The order is fixed: the base class sets up the sandbox, the pool then learns the file name, and
// only then is the database initialized.
void DbTest::SetUp()
{
    SandboxTest::SetUp();
    dbFile = sandbox->path(QStringLiteral("oxu.pdb"));
    CDBConnectionPool::getInstance()->setFileName(dbFile);
    CHIntent::initializeDataBase();
}

void DbTest::TearDown()
{
    // The pool is reset while the sandbox still stands, before the base class takes it down.
    CDBConnectionPool::getInstance()->reset();
    SandboxTest::TearDown();
}

// Returns the first column of the first row as text. A statement that cannot be created or run, or
// a status other than 100, gives an empty string.
QString DbTest::scalar(const QString& sql)
{
    CDBConnection db(dbFile);
    db.initDB();
    CDBStatement* s = db.createStatement(sql);
    QString value;
    bool ok = false;
    if (s && s->execute() && s->getStatus() == 100)
        value = s->getText(0, ok);
    // The statement is released before db, the connection that created it, goes out of scope.
    db.deleteStatement(&s);
    return value;
}

bool DbTest::exec(const QString& sql)
{
    CDBConnection db(dbFile);
    db.initDB();
    CDBStatement* s = db.createStatement(sql);
    const bool ran = s && s->execute();
    db.deleteStatement(&s);
    return ran;
}

int DbTest::rows(const QString& table)
{
    const QString n = scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table));
    // An empty table counts as "0" and gives 0, so -1 is left to mean that the query failed, as
    // with a missing table.
    return n.isEmpty() ? -1 : n.toInt();
}
