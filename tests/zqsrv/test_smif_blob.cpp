// SMIF status, repository and BLOB-store commands against the simulated processor.
#include "tests/zqsrv/golden_packets.h"
#include "tests/zqsrv/kelsim_test.h"

#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/commands/blob.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/chifsec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using oxutest::Kelsim;

namespace {

// The expected bytes can be computed again anywhere, so tests compare whole contents without
// keeping a reference copy. The values start 7, 138, 13 and repeat after 256 bytes because 131 is
// odd. Each byte depends only on its index, so a shorter pattern is a prefix of a longer one.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return b;
}

// Tests call start() with the profile they need. The channel is a member so that endChannels() can
// close it before the base class ends its own use of the module.
class SmifTest : public oxutest::KelsimChannelTest {
protected:
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        // Both waits are set low because several tests below go through the repeat paths on
        // purpose, some of them many times.
        sandbox->set(HostKey::SmifBlobListWait, 10);
        sandbox->set(HostKey::SmifRepoEmptyPause, 1);
    }
    void endChannels() override
    {
        // The channel may be missing here: the version test never calls start(), and the restart
        // test resets the channel itself.
        if (channel) {
            channel->Close();
            channel.reset();
        }
        KelsimChannelTest::endChannels();
    }
    // Brings the pieces up in the order they depend on each other: kelsim must run before the
    // module is initialised and the channel opened. It returns void because the ASSERT_ macros
    // return from the function they stand in, so a failure ends start() and not the calling test.
    void start(QJsonObject profile = QJsonObject())
    {
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
        ChifInitialize(nullptr);
        channel = std::make_unique<CHIF::Channel>(0);
        ASSERT_EQ(0, channel->lastStatus);
        ASSERT_NE(nullptr, channel->handle);
    }

    std::unique_ptr<CHIF::Channel> channel;
};

TEST_F(SmifTest, VersionTextAndGenerationComeFromGetStatus)
{
    // In the first row the minor number 5 is padded to two digits, giving 2.05, and an empty date
    // drops the bracketed part. In the other two the profile's generation, 7 or 0, is not what
    // comes back: the result goes with the kind, where 4 gives generation 2 and 9 gives 3.
    struct Case {
        QJsonObject profile;
        const char* text;
        int generation;
    } cases[] = {
        {QJsonObject{{"generation", 4}, {"firmware", QJsonObject{{"major", 2}, {"minor", 5}, {"date", ""}}}},
         "Kel 4 version 2.05", 4},
        {QJsonObject{{"generation", 7}, {"kind", 4}}, "Kel 2 version 2.30 (03/15/2021)", 2},
        {QJsonObject{{"generation", 0}, {"kind", 9}}, "Kel 3 version 2.30 (03/15/2021)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The generation is kept in a static. Without this reset a value left by the previous case
        // could satisfy the checks below.
        Kel::s_Generation = 0;
        ASSERT_TRUE(kelsim->start(c.profile)) << kelsim->output().constData();
        // Passing nullptr instead of a channel makes each of these calls use a temporary one,
        // which is why this test needs no start().
        EXPECT_EQ(c.text, Kel::GetFirmwareVersionString(nullptr));
        int major = 0, minor = 0, generation = 0;
        ASSERT_TRUE(Kel::GetFirmwareVersion(nullptr, &major, &minor, &generation, nullptr));
        EXPECT_EQ(c.generation, generation);
        EXPECT_EQ(c.generation, Kel::s_Generation);
        EXPECT_EQ(c.generation, Kel::GetGeneration(nullptr));
        kelsim->stop();
        // The next pass runs a new kelsim with another profile, so the process-wide security state
        // must not carry over from this one.
        zqsrv::chifsec::resetForTests();
    }
    EXPECT_EQ(0, zqsrv::chif::initCount()) << "temporary channels end their use of the module";
}

TEST_F(SmifTest, SecurityStateIsThreeBelowGenerationFiveAndZeroOnFailure)
{
    // The profile announces state 6, yet 3 is expected, because the generation is 4.
    start(QJsonObject{{"generation", 4}, {"securityState", 6}});
    EXPECT_EQ(3, Kel::GetSecurityState(channel.get()));
    zqsrv::FwVersion v;
    ASSERT_TRUE(Kel::GetFirmwareVersion(channel.get(), &v));
    EXPECT_EQ(2021, v.year);
    EXPECT_EQ(3, v.month);
    EXPECT_EQ(15, v.day);
    // One byte each, from the top: generation 4, major 2, minor 30 (0x1E), then zero.
    EXPECT_EQ(0x04021E00u, Kel::GetPackedFirmwareVersion(channel.get()));
    EXPECT_EQ("kelsim-pass", Kel::GetPassString(channel.get()));
    // A command the processor answers with a CHIF error reply fails at once (8),
    // without a reset.
    ASSERT_TRUE(kelsim->post("/faults", QJsonObject{{"errorReply", 1}, {"command", 2}}).value("armed").toBool());
    // A failure is reported as state 0, so lastStatus is what tells the caller why. The same call
    // gave 3 a moment ago, before the fault was armed.
    EXPECT_EQ(0, Kel::GetSecurityState(channel.get()));
    EXPECT_EQ(8, channel->lastStatus);
}

TEST_F(SmifTest, ChannelWrapperClosesOnlyWhatItCreated)
{
    start();
    CHIF::Channel borrowed;
    // The handle is assigned and not opened by this object, so Close() answers 95 and leaves it
    // set. The fixture's channel stays usable and is closed later by its real owner.
    borrowed.handle = channel->handle;
    EXPECT_EQ(95, borrowed.Close());
    EXPECT_NE(nullptr, borrowed.handle);
    CHIF::Channel none;
    EXPECT_EQ(0, none.Close());
    SMIF::CMD::GetStatus command(&none);
    EXPECT_FALSE(command.ExecuteCommand(0));
    EXPECT_EQ(84, command.transactionStatus);
    // The channel has no handle in either call, yet -1 gives 22 and not 84: the argument is
    // checked before the handle.
    EXPECT_FALSE(command.ExecuteCommand(-1));
    EXPECT_EQ(22, command.transactionStatus);
}

TEST_F(SmifTest, SequenceNumbersSkipZeroAndFFFF)
{
    std::set<uint32_t> seen;
    // 0x20000 calls are 131072, slightly more than two full rounds of the 65534 permitted values.
    // The counter therefore wraps within the loop wherever earlier tests left it, and both
    // forbidden values are passed at least twice.
    for (int i = 0; i < 0x20000; ++i) {
        const uint32_t n = CHIF::Channel::GetNextSequenceNumber() & 0xFFFF;
        ASSERT_NE(0u, n);
        ASSERT_NE(0xFFFFu, n);
        seen.insert(n);
    }
    // 65536 values of 16 bits less the two skipped ones: none of the others is left out.
    EXPECT_EQ(0xFFFEu, seen.size());
}

TEST_F(SmifTest, RepositoryFilesCopyExactly)
{
    const QString repo = sandbox->path(QStringLiteral("repo"));
    QDir().mkpath(repo);
    // The request counts follow from pieces of 2048 bytes, with a short piece ending the file.
    // 2048 bytes fill one piece exactly, so a second request is needed to learn that nothing
    // follows; 2049 go as 2048 and 1; 5000 go as 2048, 2048 and 904. The empty file costs the
    // first request and its three repeats.
    struct Case {
        const char* name;
        int size;
        int requests;
    } cases[] = {{"a2048.bin", 2048, 2}, {"b2049.bin", 2049, 2}, {"empty.bin", 0, 4}, {"c5000.bin", 5000, 3}};
    sandbox->set(HostKey::SmifRepoEmptyRetries, 3);  // an empty file is asked for three more times
    for (const Case& c : cases) {
        // The file object goes out of scope at the end of each pass and closes the file, so its
        // bytes are on disk before kelsim starts.
        QFile f(repo + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pattern(c.size));
    }
    start(QJsonObject{{"repository", repo}});
    // The request counter keeps rising through the test, so each case is measured against the
    // total left by the one before.
    int before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = sandbox->path(QStringLiteral("out-") + QLatin1String(c.name));
        // The return value is inverted: false means the copy succeeded and true means it failed.
        EXPECT_FALSE(Kel::GetFileFromRepo(channel.get(), c.name, QFile::encodeName(out).constData()));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(pattern(c.size), f.readAll());
        const int now = requests(chifwire::smif::kCmdGetOem);
        EXPECT_EQ(c.requests, now - before);
        before = now;
    }
    // A missing file fails and the transfer is reset (one more request with an empty name).
    const QString out = sandbox->path(QStringLiteral("missing.bin"));
    EXPECT_TRUE(Kel::GetFileFromRepo(channel.get(), "missing.bin", QFile::encodeName(out).constData()));
    EXPECT_EQ(before + 2, requests(chifwire::smif::kCmdGetOem));
    // Names that reach outside the repository are refused before anything is sent.
    EXPECT_TRUE(Kel::GetFileFromRepo(channel.get(), "../a2048.bin", QFile::encodeName(out).constData()));
    EXPECT_TRUE(Kel::GetFileFromRepo(channel.get(), "sub/a2048.bin", QFile::encodeName(out).constData()));
    EXPECT_EQ(before + 2, requests(chifwire::smif::kCmdGetOem));
    // All three failed calls named this same output path, and none of them may leave a file there.
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(SmifTest, AnEmptyFirstRepositoryReplyIsAskedAgainBeforeTheFileCountsAsEmpty)
{
    const QString repo = sandbox->path(QStringLiteral("repo"));
    QDir().mkpath(repo);
    QFile f(repo + QStringLiteral("/a3000.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pattern(3000));
    // This object lives until the end of the test, so it is closed by hand. Otherwise buffered
    // bytes might not have reached the disk when kelsim reads the file.
    f.close();
    // A 3000-byte file needs two requests, 2048 and 952 bytes. Two empty replies before them make
    // four. With no retries the first empty reply is final, after one request. With five empty
    // replies and two retries the copy gives up after 1 + 2 = 3 requests. In the last two cases
    // the call still reports success and the output is an empty file.
    struct Case {
        const char* name;
        int emptyReplies;  // first reads kelsim answers empty
        int retries;
        int expectedSize;
        int requests;
    } cases[] = {
        {"transient, within the bound", 2, 3, 3000, 4},
        {"no retries: the old empty file", 1, 0, 0, 1},
        {"empty past the bound", 5, 2, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox->set(HostKey::SmifRepoEmptyRetries, c.retries);
        start(QJsonObject{{"repository", repo}, {"repoEmptyReplies", c.emptyReplies}});
        const int before = requests(chifwire::smif::kCmdGetOem);
        // Every pass writes to the same path. The second pass expects 0 bytes where the first left
        // 3000, so old content must be cut off as well.
        const QString out = sandbox->path(QStringLiteral("out.bin"));
        EXPECT_FALSE(Kel::GetFileFromRepo(channel.get(), "a3000.bin", QFile::encodeName(out).constData()));
        QFile got(out);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(pattern(3000).left(c.expectedSize), got.readAll());
        EXPECT_EQ(c.requests, requests(chifwire::smif::kCmdGetOem) - before);
        // Ends this run so that the start() of the next pass can give kelsim a different number of
        // empty replies.
        restartKelsim();
    }
}

TEST_F(SmifTest, BlobWriteGoesInPiecesAndReadsBackEqual)
{
    start();
    CHIF::Channel* ch = channel.get();
    // 7641 is 2 * 3820 + 1, one byte more than two pieces of 3820 can hold, so the write needs a
    // third request.
    const QByteArray data = pattern(7641);
    ASSERT_EQ(0u, Kel::BLOB::Create(ch, "oxutest", "object", nullptr, nullptr));
    const int before = requests(chifwire::smif::kCmdBlob);
    ASSERT_EQ(0u, Kel::BLOB::Write(ch, "oxutest", "object", data.constData(), static_cast<unsigned long>(data.size()),
                                   nullptr, "etag-1"));
    EXPECT_EQ(3, requests(chifwire::smif::kCmdBlob) - before);
    std::vector<uint8_t> back;
    SMIF::CMD::BLOB::HEADER header;
    ASSERT_EQ(0u, Kel::BLOB::Read(ch, "oxutest", "object", back, &header, nullptr));
    EXPECT_EQ(data, QByteArray(reinterpret_cast<const char*>(back.data()), static_cast<int>(back.size())));
    // The tag was given to Write() and not to Create(), so the header read back shows what the
    // write stored. No argument above names application/json; it is filled in without the caller.
    EXPECT_EQ("etag-1", header.ETag());
    EXPECT_EQ("application/json", header.Text(4, 64));
    unsigned long length = 0;
    ASSERT_EQ(0u, Kel::BLOB::GetInfo(ch, "oxutest", "object", nullptr, &length));
    EXPECT_EQ(7641u, length);

    // The store's codes: ETag mismatch, exists, not found; arguments refused before sending.
    EXPECT_EQ(22u, Kel::BLOB::Read(ch, "oxutest", "object", back, nullptr, "other"));
    EXPECT_EQ(17u, Kel::BLOB::Create(ch, "oxutest", "object", nullptr, "*"));
    EXPECT_EQ(0u, Kel::BLOB::Finalize(ch, "oxutest", "object", "etag-1"));
    // A null tag sets no condition: the object carries etag-1 and is still deleted. The second
    // call then finds nothing and gives 12.
    EXPECT_EQ(0u, Kel::BLOB::Delete(ch, "oxutest", "object", nullptr));
    EXPECT_EQ(12u, Kel::BLOB::Delete(ch, "oxutest", "object", nullptr));
    EXPECT_EQ(12u, Kel::BLOB::Read(ch, "oxutest", "object", back, nullptr, nullptr));
    // Taken before the four refused calls, whose common result is 2. The unchanged total
    // afterwards shows that they were turned down locally.
    const int sent = requests(chifwire::smif::kCmdBlob);
    EXPECT_EQ(2u, Kel::BLOB::Create(nullptr, "oxutest", "k", nullptr, nullptr));
    EXPECT_EQ(2u, Kel::BLOB::Write(ch, "", "k", data.constData(), 1, nullptr, nullptr));
    EXPECT_EQ(2u, Kel::BLOB::Write(ch, "oxutest", "k", nullptr, 1, nullptr, nullptr));
    // A length of zero is refused for a Redfish request, whereas Write() below accepts it and
    // returns 0.
    EXPECT_EQ(2u, Kel::BLOB::Redfish(ch, data.constData(), 0, back));
    EXPECT_EQ(sent, requests(chifwire::smif::kCmdBlob));

    // An empty object: nothing written, nothing read.
    ASSERT_EQ(0u, Kel::BLOB::Create(ch, "oxutest", "empty", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Write(ch, "oxutest", "empty", data.constData(), 0, nullptr, nullptr));
    // The three bytes put in here must be gone afterwards: a read of an empty object clears the
    // caller's vector and does not leave it as it was.
    back.assign(3, 1);
    ASSERT_EQ(0u, Kel::BLOB::Read(ch, "oxutest", "empty", back, nullptr, nullptr));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(sent + 2, requests(chifwire::smif::kCmdBlob)) << "create, get-info; the empty write sends nothing";

    // An object that ends before its announced length: the empty piece ends the read.
    ASSERT_EQ(0u, Kel::BLOB::Create(ch, "oxutest", "short", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Write(ch, "oxutest", "short", data.constData(), 100, nullptr, nullptr));
    // The store now announces 5000 bytes more than the 100 it holds. The reader goes on asking
    // after the 100 bytes, gets an empty piece and stops with 65535, so the missing bytes cannot
    // keep it looping.
    kelsim->post("/smiffaults", QJsonObject{{"infoExtra", 5000}});
    const int reads = requests(chifwire::smif::kCmdBlob);
    EXPECT_EQ(65535u, Kel::BLOB::Read(ch, "oxutest", "short", back, nullptr, nullptr));
    EXPECT_EQ(reads + 3, requests(chifwire::smif::kCmdBlob)) << "get-info, the 100 bytes, the empty piece";
}

TEST_F(SmifTest, ResultCodesFromCommandStatus)
{
    // Nothing is executed, so the command needs no channel. The test sets the two status fields by
    // hand and looks only at how they are combined.
    SMIF::CMD::GetStatus command(nullptr);
    // A transaction failure wins over the command status: 110 with status 7 gives 65535, not 7.
    // With transaction 0 the statuses 205, 100 and 101 become 5, 1 and 6, while 150 has no
    // translation and is passed on unchanged.
    struct Case {
        int transaction;
        uint32_t status;
        uint32_t code;
    } cases[] = {{0, 205, 5}, {0, 100, 1}, {0, 101, 6}, {0, 150, 150}, {22, 0, 65535}, {110, 7, 65535}};
    for (const Case& c : cases) {
        command.transactionStatus = c.transaction;
        command.commandStatus = c.status;
        EXPECT_EQ(c.code, Kel::BLOB::GetRetCode(command)) << c.status;
    }
}

TEST_F(SmifTest, ListingFollowsMoreAndWait)
{
    start();
    CHIF::Channel* ch = channel.get();
    const char* keys[] = {"alpha", "bravo", "charlie", "delta", "echo"};
    for (const char* k : keys)
        ASSERT_EQ(0u, Kel::BLOB::Create(ch, "listns", k, nullptr, nullptr));
    // Names longer than the fields are cut: 15 characters of namespace (11 in a listing), 31 of key.
    ASSERT_EQ(0u, Kel::BLOB::Create(ch, "averyverylongnamespace", "k", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Create(ch, "cut", "0123456789012345678901234567890123456789", nullptr, nullptr));
    // Read from kelsim directly, so the cut names are seen as the store holds them and not as a
    // listing would return them.
    QJsonObject blobs = kelsim->get("/blobs");
    EXPECT_TRUE(blobs.contains("averyverylongna"));
    EXPECT_TRUE(blobs.value("cut").toObject().contains("0123456789012345678901234567890"));

    // With two names to a part, five keys arrive as 2, 2 and 1. The single wait answer comes on
    // top and is followed by another request.
    kelsim->post("/smiffaults", QJsonObject{{"listPage", 2}, {"listWaits", 1}});
    std::vector<std::string> names;
    ASSERT_EQ(0u, Kel::BLOB::List(ch, "listns", names));
    EXPECT_EQ((std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo"}), names);
    EXPECT_EQ(4, requests(chifwire::smif::kCmdLegacyBlob)) << "one wait and three parts";

    // One wait was followed above; two in a row end the listing with code 6. The names left from
    // the successful call must be cleared, so that a caller never takes them for a result.
    kelsim->post("/smiffaults", QJsonObject{{"listWaits", 2}});
    EXPECT_EQ(6u, Kel::BLOB::List(ch, "listns", names));
    EXPECT_TRUE(names.empty());
    // A namespace without objects is an empty list and a success, not the 12 that a missing object
    // gives.
    ASSERT_EQ(0u, Kel::BLOB::List(ch, "nothing", names));
    EXPECT_TRUE(names.empty());
}

TEST_F(SmifTest, RedfishRequestsTravelInlineOrThroughVolatileObjects)
{
    start();
    CHIF::Channel* ch = channel.get();
    // 3820 bytes is the longest request that still fits into the command itself, and 3821 the
    // first that has to go through objects.
    for (int size : {3820, 3821}) {
        SCOPED_TRACE(size);
        QByteArray text = "GET /redfish/v1/ HTTP/1.1\r\nX-Pad: ";
        // The padding brings the text to the exact size, keeping 4 bytes for the blank line that
        // ends the header. The text so far has 34 bytes, so 3820 needs 3782 letters.
        text += QByteArray(size - text.size() - 4, 'p');
        text += "\r\n\r\n";
        ASSERT_EQ(size, text.size());
        std::vector<uint8_t> reply;
        const int before = requests(chifwire::smif::kCmdBlob);
        ASSERT_EQ(0u, Kel::BLOB::Redfish(ch, text.constData(), static_cast<unsigned long>(text.size()), reply));
        const QByteArray r(reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()));
        EXPECT_TRUE(r.startsWith("HTTP/1.1 200 OK\r\n")) << r.left(40).constData();
        // Inline: one command. Through objects: create, write (2 pieces), the command, delete.
        EXPECT_EQ(size == 3820 ? 1 : 5, requests(chifwire::smif::kCmdBlob) - before);
        // The log covers both passes, so the newest entry is the one for this request. Its length
        // shows that the whole text arrived by either route.
        const QJsonArray log = kelsim->get("/redfishlog").value("entries").toArray();
        EXPECT_EQ(size, log.last().toObject().value("length").toInt());
        EXPECT_FALSE(kelsim->get("/blobs").contains("volatile")) << "no object left behind";
    }
}

}  // namespace

namespace {

// A raw Redfish request through the store: the text as given, the reply text.
QByteArray redfishRaw(CHIF::Channel* ch, const QByteArray& text)
{
    std::vector<uint8_t> reply;
    // A failed call gives an empty array. No expected status line is a prefix of that, so the
    // callers' checks fail without separate error handling.
    if (Kel::BLOB::Redfish(ch, text.constData(), static_cast<unsigned long>(text.size()), reply) != 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()));
}

TEST_F(SmifTest, KelsimParsesRequestsByContentLength)
{
    start(QJsonObject{{"users", QJsonArray{QJsonObject{{"name", "u"}, {"password", "p"}}}}});
    const QByteArray login = "{\"UserName\":\"u\",\"Password\":\"p\"}";
    // A request that is answered with an HTTP error is still a successful store call, so the
    // status line has to be checked. A Content-Length of 5 leaves only the first five characters
    // of the login text, which is not valid JSON. Without the header the body counts as absent.
    // The service root answers without a session, but a system asks for one.
    struct Case {
        QByteArray text;
        const char* status;
    } cases[] = {
        {"POST /redfish/v1/SessionService/Sessions/ HTTP/1.1\r\nContent-Length: " + QByteArray::number(login.size())
             + "\r\n\r\n" + login,
         "HTTP/1.1 201 "},
        {"POST /redfish/v1/SessionService/Sessions/ HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + login, "HTTP/1.1 400 "},
        {"POST /redfish/v1/SessionService/Sessions/ HTTP/1.1\r\n\r\n" + login, "HTTP/1.1 400 "},
        {"GET /redfish/v1/ HTTP/1.0\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /redfish/v1/ HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /redfish/v1/ HTTP/1.1\r\n\r\n", "HTTP/1.1 200 "},
        {"GET /redfish/v1/Systems/1/ HTTP/1.1\r\n\r\n", "HTTP/1.1 401 "},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(redfishRaw(channel.get(), c.text).startsWith(c.status)) << c.text.constData();
}

TEST_F(SmifTest, TreeAndStoreSurviveARestartAndLoadFromAFixtureFolder)
{
    const QString folder = sandbox->path(QStringLiteral("tree/redfish/v1/Managers/1"));
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/index.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"FirmwareVersion\":\"Kel 5 v1.40\"}");
    f.close();
    // Kept in a variable because the second run must get the same tree folder as the first.
    const QJsonObject profile{{"tree", sandbox->path(QStringLiteral("tree"))}};
    start(profile);
    // The folder is named Managers and the request says managers: paths are matched without regard
    // to case.
    EXPECT_EQ("Kel 5 v1.40", kelsim->get("/redfish/v1/managers/1").value("FirmwareVersion").toString());
    int status = 0;
    kelsim->request("POST", "/redfish/v1/Systems/", QJsonObject{{"Name", "made"}}, &status);
    EXPECT_EQ(201, status);
    kelsim->request("PUT", "/redfish/v1/systems/1/zqoxu/Kept/", QJsonObject{{"A", 1}}, &status);
    kelsim->request("PUT", "/redfish/v1/systems/1/zqoxu/Gone/", QJsonObject{{"B", 1}}, &status);
    kelsim->request("DELETE", "/redfish/v1/systems/1/zqoxu/Gone/", QJsonObject(), &status);
    EXPECT_EQ(200, status);
    ASSERT_EQ(0u, Kel::BLOB::Create(channel.get(), "keep", "object", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Write(channel.get(), "keep", "object", "abc", 3, nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Create(channel.get(), "volatile", "object", nullptr, nullptr));
    // Deleted after it reached the disk: the files go after they were written.
    ASSERT_EQ(0u, Kel::BLOB::Create(channel.get(), "keep", "gone", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Write(channel.get(), "keep", "gone", "xyz", 3, nullptr, nullptr));
    // Waits longer than the store's flush delay. A delete that came sooner could cancel a pending
    // write and would not show that files already on disk are removed.
    QThread::msleep(kelsim::kBlobFlushDelayMs + 100);
    ASSERT_EQ(0u, Kel::BLOB::Delete(channel.get(), "keep", "gone", nullptr));
    // The client side ends before the processor goes away. The second half of the test talks to
    // kelsim directly, so no new channel is opened, and the reset pointer makes endChannels() skip
    // it.
    channel->Close();
    channel.reset();
    ChifTerminate();

    kelsim->stop();
    ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
    EXPECT_EQ(1, kelsim->get("/redfish/v1/systems/1/zqoxu/kept").value("A").toInt());
    kelsim->request("GET", "/redfish/v1/systems/1/zqoxu/gone", QJsonObject(), &status);
    EXPECT_EQ(404, status);
    const QJsonArray members = kelsim->get("/redfish/v1/Systems/").value("Members").toArray();
    EXPECT_EQ(2, members.size()) << "the system and the one made by POST";
    const QJsonObject blobs = kelsim->get("/blobs");
    // The number listed for an object is its size: 3 for the text abc.
    EXPECT_EQ(3, blobs.value("keep").toObject().value("object").toInt());
    EXPECT_FALSE(blobs.value("keep").toObject().contains("gone"));
    EXPECT_FALSE(blobs.contains("volatile")) << "volatile objects end with the run";
}

}  // namespace

namespace {

TEST_F(SmifTest, ATimedOutCommandIsRepeatedOnceAfterAResetAndAnAccessDeniedOneIsNot)
{
    // Set before start() so that it already holds when the channel opens. The dropped request
    // below is noticed only when this timeout runs out.
    sandbox->set(HostKey::ChifDefaultRecvTimeout, 300);
    start();
    // The fault swallows one GetStatus. The caller still gets its text, because the repeat after
    // the reset is answered; the total of 2 is the lost request and its repeat.
    ASSERT_TRUE(kelsim->post("/faults", QJsonObject{{"drop", true}, {"command", 2}}).value("armed").toBool());
    EXPECT_EQ("Kel 4 version 2.30 (03/15/2021)", Kel::GetFirmwareVersionString(channel.get()));
    EXPECT_EQ(2, requests(chifwire::kCmdGetStatus));
    EXPECT_GE(requests(chifwire::kPingCommand), 1) << "the reset verifies the channel with a ping";

    // This reply becomes status 13, and the total rises only from 2 to 3: the command was sent
    // once and not repeated.
    ASSERT_TRUE(kelsim->post("/faults", QJsonObject{{"errorReply", "0xFFFF0004"}, {"command", 2}})
                    .value("armed").toBool());
    EXPECT_EQ("", Kel::GetFirmwareVersionString(channel.get()));
    EXPECT_EQ(13, channel->lastStatus);
    EXPECT_EQ(3, requests(chifwire::kCmdGetStatus));
}

TEST_F(SmifTest, AClearChannelInlinesRedfishRepliesUpToTheWholePacketWhenSwitchedOn)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full inline replies" : "secured-size inline replies");
        start(QJsonObject{{"fullInlineReplies", full},
                          {"users", QJsonArray{QJsonObject{{"name", "u"}, {"password", "p"}}}}});
        {
            // The client goes before its channel does.
            redfish::Client client;
            ASSERT_EQ(0, client.UseLocalServer(channel.get()));
            ASSERT_EQ(0, client.Login("u", "p"));
            // The request must carry the session token, since paths under Systems are refused
            // without one. It is built once, so the replies differ only by the size of the
            // resource.
            const QByteArray get = "GET /redfish/v1/Systems/1/Sized/ HTTP/1.1\r\nX-Auth-Token: "
                + QByteArray::fromStdString(client.m_AuthToken) + "\r\n\r\n";
            auto replyOf = [&](int size) {
                int status = 0;
                // The resource is changed over kelsim's own interface and not through the channel,
                // so the blob commands counted below come from the GET alone.
                kelsim->request("PUT", "/redfish/v1/Systems/1/Sized/",
                                QJsonObject{{"D", QString(size, QLatin1Char('d'))}}, &status);
                return redfishRaw(channel.get(), get);
            };
            // Everything in a reply apart from the padding letters has a fixed size, measured once
            // with 2000 letters. This carries over to the sizes below because the content length
            // has four digits in both cases. The ASSERT on the total confirms it for each reply.
            const int overhead = replyOf(2000).size() - 2000;
            // One value on each side of both limits. With full replies 4060, 4061 and 4076 go
            // inline; without them only 4060 does.
            for (int total : {4060, 4061, 4076, 4077}) {
                const int before = requests(chifwire::smif::kCmdBlob);
                const QByteArray r = replyOf(total - overhead);
                ASSERT_EQ(total, r.size());
                EXPECT_TRUE(r.startsWith("HTTP/1.1 200 ")) << r.left(40).constData();
                // An inline reply takes a single command. A reply placed in an object needs
                // further commands to fetch it.
                const bool inlined = requests(chifwire::smif::kCmdBlob) - before == 1;
                EXPECT_EQ(total <= (full ? 4076 : 4060), inlined) << total;
            }
            client.Logout();
        }
        restartKelsim();
    }
}

TEST_F(SmifTest, RequestsMatchTheGoldenPacketsAndKelsimAnswersThem)
{
    const QJsonObject golden = oxutest::goldenPackets();
    ASSERT_FALSE(golden.isEmpty());
    const QString repo = sandbox->path(QStringLiteral("repo"));
    QDir().mkpath(repo);
    QFile f(repo + QStringLiteral("/golden.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pattern(10));
    f.close();
    start(QJsonObject{{"repository", repo}});

    // What the library sent, as kelsim traced it (its first 64 bytes), with
    // the sequence number cleared: the encoder's packets use 0.
    auto sent = [&](uint16_t command) {
        // The packets stay in the order they were traced, so first() and last() below pick out
        // particular requests.
        QList<QByteArray> out;
        for (const QJsonValue& v : kelsim->events(QStringLiteral("in"))) {
            const QJsonObject e = v.toObject();
            if (e.value(QStringLiteral("cmd")).toInt() != command)
                continue;
            QByteArray p = QByteArray::fromHex(e.value(QStringLiteral("hex")).toString().toLatin1());
            p[2] = p[3] = 0;
            out << p;
        }
        return out;
    };
    auto goldenOf = [&](const char* name) {
        return QByteArray::fromHex(golden.value(QLatin1String(name)).toString().toLatin1());
    };
    ASSERT_EQ(0, ChifPing(channel->handle));
    int pings = 0;
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in"))) {
        if (v.toObject().value(QStringLiteral("cmd")).toInt() != 0x0FFF)
            continue;
        ++pings;
        // Pings are compared exactly as traced, without clearing the sequence bytes.
        EXPECT_EQ(golden.value(QStringLiteral("ping")).toString(), v.toObject().value(QStringLiteral("hex")).toString());
    }
    EXPECT_GE(pings, 1);
    // Called only to have a GetStatus sent; the null pointers say that no part of the version is
    // wanted.
    ASSERT_TRUE(Kel::GetFirmwareVersion(channel.get(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(Kel::GetFileFromRepo(channel.get(), "golden.bin", QFile::encodeName(sandbox->path("g.bin")).constData()));
    // The missing file is asked for on purpose: its failure sends the reset packet, which is then
    // the last repository request in the trace. The first one is the read of golden.bin.
    EXPECT_TRUE(Kel::GetFileFromRepo(channel.get(), "absent.bin", QFile::encodeName(sandbox->path("a.bin")).constData()));
    const QList<QByteArray> status = sent(0x0002);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(goldenOf("getStatus").toHex(), status.last().toHex());
    const QList<QByteArray> reads = sent(0x0129);
    ASSERT_GE(reads.size(), 2);
    EXPECT_EQ(goldenOf("repoRead").left(64).toHex(), reads.first().toHex());
    EXPECT_EQ(goldenOf("repoReset").left(64).toHex(), reads.last().toHex());
    ASSERT_EQ(0u, Kel::BLOB::Create(channel.get(), "oxutest", "golden", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Delete(channel.get(), "oxutest", "golden", nullptr));
    QList<QByteArray> blobs = sent(0x011C);
    ASSERT_EQ(2, blobs.size());
    EXPECT_EQ(goldenOf("blobCreate").left(60).toHex(), blobs[0].left(60).toHex()) << "up to the object header";
    EXPECT_EQ(goldenOf("blobDelete").left(64).toHex(), blobs[1].toHex());

    // kelsim answers the encoder's packets as the library's.
    ASSERT_EQ(0u, Kel::BLOB::Create(channel.get(), "oxutest", "golden", nullptr, nullptr));
    struct Case {
        const char* name;
        int replyBuffer;
    } cases[] = {{"getStatus", 100}, {"repoRead", 2088}, {"repoReset", 2088}, {"blobDelete", 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray request = goldenOf(c.name);
        // The encoder's packets carry 0 here. With a value of its own each exchange can show that
        // the reply repeats the request's sequence number.
        request[2] = 0x11;  // a sequence number of our own
        std::vector<unsigned char> reply(static_cast<size_t>(c.replyBuffer));
        // Sends the raw packet without the command classes, so the buffer size must be given here
        // for each kind of reply.
        ASSERT_EQ(0, ChifPacketExchange(channel->handle, request.data(), reply.data(), c.replyBuffer));
        EXPECT_EQ(0u, chifwire::get32(reply.data(), 8)) << "command status";
        EXPECT_EQ(0x11, reply[2]);
    }
}

}  // namespace
