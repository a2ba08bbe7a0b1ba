// Why the built oxu cannot use the processor, as the user reads it: the
// failure that happened is named, the channel driver only when it is missing,
// and a damaged credential store with the file and the way out.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/db_lock.h"

#include "common/src/hostsettings.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <functional>
#include <memory>

namespace oxutest {
namespace {

class FailureCause : public OxuTest {};

TEST_F(FailureCause, EachFailureIsNamedForWhatHappened)
{
    // Read when the processor answers the settings namespace empty.
    const QString defaults = installRoot + "/schemas/OXUSettings_Mk10.json";
    std::unique_ptr<DatabaseLockHolder> lock;
    const struct {
        const char* name;
        std::function<void()> fail;
        QStringList arguments;
        QByteArray named;
    } cases[] = {
        {"a locked database",
         [&] {
             sandbox->set(HostKey::DatabaseBusyPause, 20);
             sandbox->set(HostKey::DatabaseBusyDeadline, 300);
             lock = std::make_unique<DatabaseLockHolder>(CHostSettings::text(HostKey::DatabaseFile));
             ASSERT_TRUE(lock->held());
         },
         {"/status"},
         "The local database is busy or damaged"},
        {"a login answered 401", [] {}, {"/status", "kelusername=admin", "kelpassword=wrong"}, "Kel refused the login"},
        {"a missing installed defaults document",
         [&] {
             ASSERT_TRUE(QFile::remove(defaults));
             ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/settings/", QJsonObject()));
         },
         {"/status"},
         "The installed file " + defaults.toUtf8() + " is missing or cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startKelsim();
        storeCredentials();
        c.fail();
        const OxuRun r = run(c.arguments);
        lock.reset();
        EXPECT_EQ(1, r.exitCode);
        EXPECT_TRUE(r.out.contains(c.named)) << r.out.constData();
        EXPECT_FALSE(r.out.contains("Channel Interface Driver")) << r.out.constData();
        kelsim.reset();
    }
}

// A store damaged beside a key file that still says credentials are stored:
// SET keeps its failure line and names the database and the way out beside it,
// /status names them instead of the login, and the way out works.
TEST_F(FailureCause, ADamagedStoreIsNamedWithItsWayOutBySetAndStatus)
{
    const QString database = CHostSettings::text(HostKey::DatabaseFile);
    const QString keyFile = CHostSettings::text(HostKey::AesKeyFile);
    auto sqlite = [&](const char* sql) {
        QProcess tool;
        tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), database, QString::fromLatin1(sql)});
        ASSERT_TRUE(tool.waitForFinished(10000));
        ASSERT_EQ(0, tool.exitCode()) << tool.readAllStandardError().constData();
    };
    const struct {
        const char* name;
        std::function<void()> damage;
        QByteArray wayOut;                   // named in both messages
        std::function<void()> takeWayOut;    // then the credentials can be set again
    } cases[] = {
        {"a zero-length database",
         [&] { write(database, QByteArray()); },
         "oxu -clearkelcreds",
         [&] { EXPECT_EQ(0, run({QStringLiteral("/clearkelcreds")}).exitCode); }},
        {"the credentials table dropped",
         [&] { sqlite("DROP TABLE COXUKelDetails;"); },
         "oxu -clearkelcreds",
         [&] { EXPECT_EQ(0, run({QStringLiteral("/clearkelcreds")}).exitCode); }},
        {"a malformed schema",
         [&] {
             sqlite("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE broken(' "
                    "WHERE name='COXUKelDetails';");
         },
         "remove " + database.toUtf8() + " and " + keyFile.toUtf8(),
         [&] {
             ASSERT_TRUE(QFile::remove(database));
             ASSERT_TRUE(QFile::remove(keyFile));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startKelsim();
        storeCredentials();
        c.damage();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            const OxuRun set = run({QStringLiteral("/set"), QStringLiteral("kelusername=") + kKelUser,
                                    QStringLiteral("kelpassword=") + kKelPassword});
            EXPECT_EQ(1, set.exitCode);
            EXPECT_TRUE(set.out.contains("Error while saving credentials to database.\n")) << set.out.constData();
            EXPECT_TRUE(set.out.contains(database.toUtf8())) << set.out.constData();
            EXPECT_TRUE(set.out.contains(c.wayOut)) << set.out.constData();
        }
        const OxuRun status = run({QStringLiteral("/status")});
        EXPECT_EQ(1, status.exitCode);
        EXPECT_TRUE(status.out.contains(database.toUtf8())) << status.out.constData();
        EXPECT_TRUE(status.out.contains(c.wayOut)) << status.out.constData();
        EXPECT_FALSE(status.out.contains("Kel refused the login")) << status.out.constData();
        c.takeWayOut();
        const OxuRun again = run({QStringLiteral("/set"), QStringLiteral("kelusername=") + kKelUser,
                                  QStringLiteral("kelpassword=") + kKelPassword});
        EXPECT_TRUE(again.out.startsWith("Successfully saved Kel credentials.")) << again.out.constData();
        EXPECT_EQ(0, run({QStringLiteral("/status")}).exitCode);
        kelsim.reset();
        QFile::remove(database);
        QFile::remove(keyFile);
    }
}

}  // namespace
}  // namespace oxutest
