// The whole host library through every kelsim fault: a Redfish GET, a
// Redfish POST and a 1 MiB BLOB write and read, on a clear (generation 4,
// Redfish session) and a secured (generation 5, channel key) channel. Each
// row checks the result the caller gets, that the wait ends within the
// shortened limits, that a POST is carried out at most once, that no
// "volatile" object is left behind and that the next request succeeds.
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/commands/blob.h"
#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/status.h"

#include <QElapsedTimer>
#include <cstring>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <string>
#include <tuple>

using oxutest::Kelsim;

namespace {

// Used for every receive limit set in SetUp. It also scales the delay row, whose 2500 ms must
// outlast the limit, and the 8000 ms bound below.
constexpr int kTimeoutMs = 1000;
// A failing operation waits at most a few receive time-outs and one reset;
// far below the minute the default settings would take.
constexpr qint64 kBoundMs = 8 * kTimeoutMs;
constexpr int kLost = 1;    // a reply was lost: the request failed
constexpr int kAny = 2;     // the operation does not apply to this fault

// One fault and what each operation must make of it. Either chif or redfishStatus describes the
// fault, and arm picks by whether the status is zero.
struct Row {
    const char* name;
    QJsonObject chif;   // kelsim channel fault, empty for a Redfish status
    int redfishStatus;  // kelsim Redfish fault, 0 for none
    bool securedOnly;
    // Expected: GET result, POST result, resources the POST created, BLOB result.
    int get;
    int post;
    int created;
    int blob;
};

const char* kPassword = "m4trix-pass";

// The list is built anew on each call, and a test finds its row by index, so the order must not
// depend on anything that changes during a run.
std::vector<Row> rows()
{
    const QJsonObject none;
    // Reading the first row: the reply is dropped, the GET still gives 0 because it can be
    // repeated, and the POST gives an I/O error with one resource created, since it was carried
    // out and only its reply went missing.
    return {
        {"drop", {{"drop", true}}, 0, false, 0, ZQSRV_ERR_IO, 1, 0},
        {"truncate", {{"truncate", 12}}, 0, false, 0, kLost, 1, 0},
        {"stale", {{"stale", 2}}, 0, false, 0, 0, 1, 0},
        // A reply that fails its tag is refused as access denied, not repeated.
        {"corruptTag", {{"corruptTag", true}}, 0, true, ZQSRV_ERR_ACCESS_DENIED, ZQSRV_ERR_ACCESS_DENIED, 1,
         Kel::BLOB::kTransactionFailed},
        {"replay", {{"replay", true}}, 0, true, 0, 0, 1, 0},
        {"errorReply", {{"errorReply", 0x1234}}, 0, false, ZQSRV_ERR_IO, ZQSRV_ERR_IO, 1, kAny},
        {"clearError", {{"clearError", true}}, 0, true, 0, kLost, 1, 0},
        {"restart", {{"restartMs", 100}}, 0, false, 0, kLost, 1, 0},
        {"delay", {{"delayMs", kTimeoutMs + 1500}}, 0, false, 0, ZQSRV_ERR_IO, 1, 0},
        {"status401", none, 401, false, ZQSRV_ERR_HTTP_ERROR_STATUS, ZQSRV_ERR_HTTP_ERROR_STATUS, 0, kAny},
        {"status412", none, 412, false, ZQSRV_ERR_HTTP_ERROR_STATUS, ZQSRV_ERR_HTTP_ERROR_STATUS, 0, kAny},
        {"status500", none, 500, false, ZQSRV_ERR_HTTP_ERROR_STATUS, ZQSRV_ERR_HTTP_ERROR_STATUS, 0, kAny},
    };
}

// The parameter pairs a row index with the choice between the clear and the secured channel.
class FaultMatrix : public oxutest::KelsimChannelTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        secured = std::get<1>(GetParam());
        sandbox->set(HostKey::ChifDefaultRecvTimeout, kTimeoutMs);
        sandbox->set(HostKey::ChifPingTimeout, kTimeoutMs);
        sandbox->set(HostKey::SmifRedfishTimeout, kTimeoutMs);
        sandbox->set(HostKey::SmifBlobTimeout, kTimeoutMs);
        sandbox->set(HostKey::SmifResetVerifyLimit, 3 * kTimeoutMs);
        sandbox->set(HostKey::ChifResetVerifyLimit, 3 * kTimeoutMs);
        const QJsonArray users{QJsonObject{{"name", "admin"}, {"password", kPassword}}};
        QJsonObject profile{{"generation", 4}, {"channels", 4}, {"users", users}};
        if (secured) {
            // The secured channel runs against the test CA with unverified certificates
            // disallowed, so the certificate has to pass for the channel to come up.
            sandbox->set(HostKey::HostLibCaFiles, QStringList{oxutest::testCert("testca.pem")});
            sandbox->set(HostKey::HostLibAllowUnverifiedCert, 0);
            profile = QJsonObject{
                {"generation", 5},
                {"securityState", 4},
                {"channels", 4},
                {"security", QJsonObject{{"certificate", oxutest::testCert("proc.pem")},
                                         {"key", oxutest::testCert("proc.key")},
                                         {"clientCa", oxutest::testCert("testca.pem")},
                                         {"keyAgreement", "any"}}},
                {"users", users},
            };
        }
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
        int status = 0;
        // The collection has to exist before the tests POST to it, and its member count is how
        // jobs() learns what was carried out.
        kelsim->request("PUT", "/redfish/v1/Systems/1/Jobs/",
                        QJsonObject{{"@odata.type", "#JobCollection.JobCollection"}, {"Name", "Jobs"}}, &status);
        ASSERT_EQ(200, status);
    }

    // The client goes first, then the channel is closed and the library terminated. ChifTerminate
    // is tied to the channel because the test calls ChifInitialize just before making it, and the
    // Redfish status rows return before that.
    void endChannels() override
    {
        client.reset();
        if (channel) {
            channel->Close();
            channel.reset();
            ChifTerminate();
        }
        KelsimChannelTest::endChannels();
    }

    // A Redfish fault applies to the simulator's HTTP answer. A channel fault is bound to the BLOB
    // command, and after tells how many of those pass before it strikes.
    void arm(const Row& row, int after)
    {
        if (row.redfishStatus) {
            kelsim->post("/redfishfaults", QJsonObject{{"status", row.redfishStatus}});
            return;
        }
        QJsonObject f = row.chif;
        f.insert("command", chifwire::smif::kCmdBlob);
        f.insert("after", after);
        kelsim->post("/faults", f);
    }

    int jobs() { return kelsim->get("/redfish/v1/Systems/1/Jobs/").value("Members@odata.count").toInt(); }

    // An absent entry, an empty object and an empty array all count as nothing left.
    bool noVolatileObjects()
    {
        const QJsonObject blobs = kelsim->get("/blobs");
        const QJsonValue v = blobs.value("volatile");
        return v.isUndefined() || (v.isObject() && v.toObject().isEmpty()) || (v.isArray() && v.toArray().isEmpty());
    }

    // kLost accepts any negative result, kAny accepts everything, and other values must match
    // exactly.
    static void expectResult(int expected, int actual, const char* what)
    {
        if (expected == kLost) {
            EXPECT_LT(actual, 0) << what;
        } else if (expected != kAny) {
            EXPECT_EQ(expected, actual) << what;
        }
    }

    int redfish(const char* method, const char* path, const char* body = nullptr)
    {
        redfish::Response r;
        return client->Transaction(method, path, nullptr, body, body ? std::strlen(body) : 0, &r);
    }

    // The first Delete clears what an earlier, failed round trip may have left, so its result is
    // ignored. The first failing step's status is returned; 0xBAD stands for a transfer that
    // succeeded but gave back other data.
    uint32_t blobRoundTrip(const QByteArray& data)
    {
        Kel::BLOB::Delete(channel.get(), "oxutest", "matrix", nullptr);
        uint32_t st = Kel::BLOB::Create(channel.get(), "oxutest", "matrix", nullptr, nullptr);
        if (st == 0)
            st = Kel::BLOB::Write(channel.get(), "oxutest", "matrix", data.constData(),
                                  static_cast<unsigned long>(data.size()), nullptr, nullptr);
        if (st != 0)
            return st;
        std::vector<uint8_t> back;
        st = Kel::BLOB::Read(channel.get(), "oxutest", "matrix", back, nullptr, nullptr);
        if (st == 0 && QByteArray(reinterpret_cast<const char*>(back.data()), static_cast<int>(back.size())) != data)
            return 0xBAD;
        return st;
    }

    bool secured = false;
    std::unique_ptr<redfish::Client> client;
    std::unique_ptr<CHIF::Channel> channel;
};

TEST_P(FaultMatrix, EachFaultGivesItsErrorOnceAndTheNextRequestSucceeds)
{
    const Row row = rows()[static_cast<size_t>(std::get<0>(GetParam()))];
    if (row.securedOnly && !secured)
        GTEST_SKIP() << "only a keyed channel has tags, replays and protected error replies";
    client = std::make_unique<redfish::Client>("local:");
    // Login and a first GET come before the fault is armed, so that the fault hits the request
    // under test and not the session's set-up.
    ASSERT_EQ(0, client->Login("admin", kPassword));
    ASSERT_EQ(0, redfish("GET", "/redfish/v1/Systems/1/"));

    QElapsedTimer timer;
    arm(row, 0);
    timer.start();
    expectResult(row.get, redfish("GET", "/redfish/v1/Systems/1/"), "GET");
    EXPECT_LT(timer.elapsed(), kBoundMs) << "GET";
    ASSERT_EQ(0, redfish("GET", "/redfish/v1/Systems/1/")) << "the GET after the fault";

    arm(row, 0);
    timer.start();
    expectResult(row.post, redfish("POST", "/redfish/v1/Systems/1/Jobs/", "{\"Name\":\"job\"}"), "POST");
    EXPECT_LT(timer.elapsed(), kBoundMs) << "POST";
    // The count is taken from the simulator, not from the caller's result. With a dropped reply
    // the POST reports an error but the count is 1; a repeated POST would make it 2.
    EXPECT_EQ(row.created, jobs()) << "POST";
    ASSERT_EQ(0, redfish("GET", "/redfish/v1/Systems/1/Jobs/")) << "the GET after the POST";
    EXPECT_TRUE(noVolatileObjects());

    // The errorReply row also has kAny but no Redfish status, so it goes on: its BLOB result is
    // not compared, while the time and the recovery are.
    if (row.blob == kAny && row.redfishStatus)
        return;  // the BLOB store knows nothing of Redfish statuses
    ChifInitialize(nullptr);
    channel = std::make_unique<CHIF::Channel>(0);
    ASSERT_EQ(0, channel->lastStatus);
    // The shifted term changes every 512 bytes. Without it, i * 31 would repeat every 256 bytes,
    // and pieces written in the wrong place could go unnoticed.
    QByteArray data(1 << 20, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 31) ^ (i >> 9));
    // Far into the write: the fault hits mid-transfer.
    arm(row, 100);
    timer.start();
    const uint32_t st = blobRoundTrip(data);
    if (row.blob != kAny) {
        EXPECT_EQ(static_cast<uint32_t>(row.blob), st) << "BLOB";
    }
    EXPECT_LT(timer.elapsed(), kBoundMs + 5000) << "BLOB";
    // A fault still waiting for its turn would hit the round trip that follows, so the list is
    // emptied first.
    kelsim->request("DELETE", "/faults");
    EXPECT_EQ(0u, blobRoundTrip(data)) << "the BLOB round trip after the fault";
    EXPECT_EQ(0u, Kel::BLOB::Delete(channel.get(), "oxutest", "matrix", nullptr));
    EXPECT_TRUE(noVolatileObjects());
    EXPECT_EQ(0, kelsim->events(QStringLiteral("replay-accepted")).size());
}

// The names become part of the test names, such as drop_secured and drop_clear, so they must be
// unique and hold only letters, digits and underscores.
std::string rowName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    return std::string(rows()[static_cast<size_t>(std::get<0>(info.param))].name)
        + (std::get<1>(info.param) ? "_secured" : "_clear");
}

// Twelve rows on two channels make 24 tests; the three rows that need a secured channel skip
// themselves on the clear one.
INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(rows().size())), ::testing::Bool()),
                         rowName);

}  // namespace
