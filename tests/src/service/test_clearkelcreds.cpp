// CLEARKELCREDS on the local database: with and without a stored credentials
// record, in any request state, and without a word to the processor; and the
// state test the class offers its callers.
#include "src/service/clearkelcredscommandexecutor.h"

#include "tests/src/namespaces/namespaces_fixture.h"

namespace oxutest {
namespace {

// Runs the command that clears stored credentials against the sandbox's local database and checks
// its exit code, its exact output, the record left behind and the absence of processor requests.
// SetUp readies the crypto functions and the database; each case then seeds the request state and
// builds its interface before it creates the executor. The helpers look the record up afresh on
// each call, so a check after the command sees what the database holds and not an earlier object.
class ClearCredentialsTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
        // Loaded only while the cipher pointer is still null, so a test that runs after another in
        // the same process need not repeat it.
        if (!CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc) {
            ASSERT_EQ(0, CGlobal::setupCryptoLibraryFunctions());
        }
        CGlobal::setDatabase();
    }
    static QSharedPointer<CHIntent> row()
    {
        bool ok = false;
        return CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel");
    }
    // Call it only when a record is stored: row() gives a null pointer otherwise, and this
    // dereferences it.
    static QString member(const char* name)
    {
        bool ok = false;
        return row()->gs(QLatin1String(name), ok);
    }
    static QByteArray output(CCommandExecutor& executor, int& result)
    {
        ::testing::internal::CaptureStdout();
        result = executor.execute();
        return QByteArray::fromStdString(::testing::internal::GetCapturedStdout());
    }
};

TEST_F(ClearCredentialsTest, StoredCredentialsAreEmptiedInEveryStateAndAMissingRecordFails)
{
    struct Case {
        const char* name;
        bool stored;
        const char* state;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"no record", false, "Idle", 1, "Unable to remove Kel credentials from database.\n"},
        {"no record while installing", false, "Installing", 1, "Unable to remove Kel credentials from database.\n"},
        {"stored", true, "Idle", 0, "Removed Kel credentials from database.\n"},
        {"stored while a deploy is installing", true, "Installing", 0, "Removed Kel credentials from database.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so a record left by the case before is removed first;
        // otherwise a "no record" case could start with one.
        if (QSharedPointer<CHIntent> existing = row()) {
            ASSERT_TRUE(existing->remove());
        }
        if (c.stored) {
            ASSERT_EQ(0, kel->saveKelCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
        }
        ASSERT_EQ(c.stored, !row().isNull());
        seedSettings({{"RequestStatus", c.state}});
        CRISInterface& iface = make();
        // Marks where the request log stands once the interface is built, so calls(from) below
        // covers the command alone.
        const int from = requests().size();

        CClearKELCredsCommandExecutor clear(false, false, iface, *kel);
        // -1 is neither of the expected results, so a value that was not set would show.
        int result = -1;
        EXPECT_EQ(QByteArray(c.out), output(clear, result));
        EXPECT_EQ(c.result, result);
        // The local database only: the processor is not asked anything.
        EXPECT_EQ(QStringList(), calls(from));
        if (c.stored) {
            EXPECT_EQ(QString(), member("username"));
            EXPECT_EQ(QString(), member("password"));
            // No certificate is stored either: the wrapped key goes too.
            EXPECT_FALSE(QFileInfo::exists(CHostSettings::text(HostKey::AesKeyFile)));
        } else {
            EXPECT_TRUE(row().isNull()) << "no record is made up";
        }
    }
}

TEST_F(ClearCredentialsTest, TheOfferedStateTestRefusesTheBusyStates)
{
    struct Case {
        const char* state;
        bool allowed;
    };
    // The mixed spellings show that the comparison ignores case, while the message repeats the
    // state as it was seeded.
    const Case cases[] = {
        {"Staging", false}, {"installing", false}, {"ACTIVATING", false},
        {"Idle", true},     {"Pending", true},     {"Scheduled", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        seedSettings({{"RequestStatus", c.state}});
        CRISInterface& iface = make();
        CClearKELCredsCommandExecutor clear(false, false, iface, *kel);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.allowed, clear.isCommandAllowed());
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.allowed ? std::string()
                            : "Current deploy status is " + std::string(c.state) +
                                  ". Kel credentials cannot be cleared in this state\n",
                  out);
    }
}

}  // namespace
}  // namespace oxutest
