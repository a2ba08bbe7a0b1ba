// Why the built oxu cannot use the processor, as the user reads it: the
// failure that happened is named, the channel driver only when it is missing.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/db_lock.h"

#include "common/src/hostsettings.h"

#include <QFile>
#include <QJsonObject>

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

}  // namespace
}  // namespace oxutest
