// Refused members of the root namespace against kelsim: a member that fails
// its check is set aside, not the whole namespace. A read of it fails naming
// it, unless the interface keeps last good values (the service), which then
// stand in for it, else the installed default (but the requestor's); a valid
// write, or a correction on the processor, makes it readable again. A whole
// write that leaves it alone keeps the processor's value.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"

#include <QDir>
#include <functional>

using namespace oxutest;

namespace {

class RefusedMemberTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        sandbox->set(HostKey::TempFolder, sandbox->path(QStringLiteral("tmp")));
    }
};

struct BadValue {
    const char* member;
    QJsonValue value;
    bool integer;  // read with getInteger, else getString
};

const BadValue kBadValues[] = {
    {"PollingIntervalInMinutes", 0, true},
    {"PollingIntervalInMinutes", 1441, true},
    {"PollingIntervalInMinutes", "abc", true},
    {"Mode", 5, false},
    {"Mode", QJsonValue::Null, false},
    {"Mode", "Sometimes", false},
    {"StagingDirectory", "", false},
    {"OperationRequestor", "Somebody Else", false},
};

TEST_F(RefusedMemberTest, AReadOfARefusedMemberFailsNamingItWhileTheOthersStayReadable)
{
    for (const BadValue& c : kBadValues) {
        SCOPED_TRACE(testing::Message() << c.member << " " << QJsonDocument(QJsonArray{c.value}).toJson().constData());
        seedRoot({{c.member, c.value}, {"ServiceState", "Stopped"}});
        CRISInterface& r = make();
        const std::string text = thrownText([&] {
            if (c.integer)
                r.getInteger(ZQTOOLS_NS, c.member);
            else
                r.getString(ZQTOOLS_NS, c.member);
        });
        EXPECT_EQ(text.rfind(std::string("Unable to read ") + c.member + " from ZQOXU name space: it holds ", 0), 0u)
            << text;
        EXPECT_NE(text.find("which is refused"), std::string::npos) << text;
        EXPECT_EQ("Stopped", r.getString(ZQTOOLS_NS, "ServiceState"));
        EXPECT_FALSE(r.getBool(ZQTOOLS_NS, "IsSelfUpdate"));

        // A valid value written in its place is read again.
        if (c.integer) {
            EXPECT_EQ(RC_OK, r.setInteger(ZQTOOLS_NS, c.member, 10));
            EXPECT_EQ(10, r.getInteger(ZQTOOLS_NS, c.member));
        } else {
            const QString good = QLatin1String(c.member) == QLatin1String("Mode") ? QStringLiteral("AutoStage")
                                 : QLatin1String(c.member) == QLatin1String("OperationRequestor")
                                     ? QStringLiteral("ZQSkyloom")
                                     : sandbox->path(QStringLiteral("staging"));
            EXPECT_EQ(RC_OK, r.setString(ZQTOOLS_NS, c.member, good));
            EXPECT_EQ(good, r.getString(ZQTOOLS_NS, c.member));
            EXPECT_EQ(good, resource(paths::root).value(c.member).toString());
        }
    }
}

TEST_F(RefusedMemberTest, KeptValuesStandInForARefusedMemberUntilTheProcessorHoldsAGoodOne)
{
    const QString staging = sandbox->path(QStringLiteral("staging"));
    seedRoot({{"PollingIntervalInMinutes", 7}, {"Mode", "AutoDeploy"}, {"StagingDirectory", staging},
              {"OperationRequestor", "ZQSkyloom"}});
    CRISInterface& r = make();
    r.setKeepLastGoodValues(true);
    ASSERT_EQ(7, r.getInteger(ZQTOOLS_NS, "PollingIntervalInMinutes"));
    ASSERT_EQ("AutoDeploy", r.getString(ZQTOOLS_NS, "Mode"));

    // Every checked member refused at once: the last good values stand in.
    patchResource(paths::root, {{"PollingIntervalInMinutes", 0},
                                {"Mode", 5},
                                {"StagingDirectory", ""},
                                {"OperationRequestor", QJsonValue::Null}});
    r.unInitialize(ZQTOOLS_NS);
    EXPECT_EQ(7, r.getInteger(ZQTOOLS_NS, "PollingIntervalInMinutes"));
    EXPECT_EQ("AutoDeploy", r.getString(ZQTOOLS_NS, "Mode"));
    EXPECT_EQ(staging, r.getString(ZQTOOLS_NS, "StagingDirectory"));
    EXPECT_EQ("ZQSkyloom", r.getString(ZQTOOLS_NS, "OperationRequestor"));
    EXPECT_EQ(5, resource(paths::root).value("Mode").toInt()) << "the processor's value is left as it is";

    // Corrected on the processor: the next read has it.
    patchResource(paths::root, {{"Mode", "AutoStage"}});
    r.unInitialize(ZQTOOLS_NS);
    EXPECT_EQ("AutoStage", r.getString(ZQTOOLS_NS, "Mode"));

    // Without a good value of its own yet, the installed default.
    CRISInterface& fresh = make();
    fresh.setKeepLastGoodValues(true);
    EXPECT_EQ(5, fresh.getInteger(ZQTOOLS_NS, "PollingIntervalInMinutes"));
    EXPECT_EQ("AutoStage", fresh.getString(ZQTOOLS_NS, "Mode"));
    EXPECT_EQ(QDir(sandbox->path(QStringLiteral("tmp/oxu"))).absoluteFilePath(STAGING_DIRECTORY_NAME),
              fresh.getString(ZQTOOLS_NS, "StagingDirectory"));
    // Not the requestor's default: it would admit a deploy no one asked for.
    EXPECT_NE(thrownText([&] { fresh.getString(ZQTOOLS_NS, "OperationRequestor"); }).find("which is refused"),
              std::string::npos);
}

TEST_F(RefusedMemberTest, AWholeWriteLeavesARefusedMemberAsStoredUnlessItGivesItAValue)
{
    for (const bool kept : {false, true}) {
        for (const BadValue& c : kBadValues) {
            SCOPED_TRACE(testing::Message() << c.member << " " << QJsonDocument(QJsonArray{c.value}).toJson().constData()
                                            << (kept ? " kept" : ""));
            seedRoot({{c.member, c.value}, {"ServiceState", "Stopped"}});
            CRISInterface& r = make();
            r.setKeepLastGoodValues(kept);

            // Another member changes; the bad one stays as stored, set aside.
            CZQToolsNS root = r.getZQToolsNS();
            root.amm("ServiceState", QStringLiteral("Running"));
            EXPECT_EQ(RC_OK, r.setZQToolsNS(root));
            EXPECT_EQ("Running", resource(paths::root).value("ServiceState").toString());
            EXPECT_EQ(c.value, resource(paths::root).value(c.member));
            EXPECT_EQ(r.isReadRefused(ZQTOOLS_NS, c.member),
                      !kept || QLatin1String(c.member) == QLatin1String("OperationRequestor"));

            // A new bad value elsewhere is still refused, and nothing is sent.
            CZQToolsNS worse = r.getZQToolsNS();
            const bool interval = QLatin1String(c.member) == QLatin1String("PollingIntervalInMinutes");
            if (interval)
                worse.amm("Mode", QStringLiteral("Sometimes"));
            else
                worse.amm("PollingIntervalInMinutes", 1);
            worse.amm("ServiceState", QStringLiteral("Stopped"));
            EXPECT_NE(RC_OK, r.setZQToolsNS(worse));
            EXPECT_EQ("Running", resource(paths::root).value("ServiceState").toString());

            // Given a good value, it is written and read again.
            CZQToolsNS mended = r.getZQToolsNS();
            const QString member = QLatin1String(c.member);
            const QString good = member == QLatin1String("Mode")                 ? QStringLiteral("AutoStage")
                                 : member == QLatin1String("OperationRequestor") ? QStringLiteral("ZQSkyloom")
                                                                                 : sandbox->path(QStringLiteral("staging"));
            if (c.integer)
                mended.amm(c.member, 10);
            else
                mended.amm(c.member, good);
            EXPECT_EQ(RC_OK, r.setZQToolsNS(mended));
            EXPECT_FALSE(r.isReadRefused(ZQTOOLS_NS, c.member));
            bool ok = false;
            EXPECT_EQ(mended.gs(c.member, ok), c.integer ? QString::number(r.getInteger(ZQTOOLS_NS, c.member))
                                                         : r.getString(ZQTOOLS_NS, c.member));
            EXPECT_EQ(mended.gs(c.member, ok), c.integer ? QString::number(resource(paths::root).value(c.member).toInt())
                                                         : resource(paths::root).value(c.member).toString());
        }
    }
}

}  // namespace

// "Settings" sets aside a member of another kind than the program reads (or
// one its checks refuse): every typed read of it fails naming it, the rest
// stays readable, and a write of a good value makes it readable again.
TEST_F(RefusedMemberTest, AWrongTypedSettingFailsEveryReadOfItUntilAWriteMendsIt)
{
    const struct {
        const char* member;
        QJsonValue bad;
        std::function<void(CRISInterface&)> read;
        std::function<RetCode(CRISInterface&)> mend;
    } cases[] = {
        {"SaveLogs", "yes", [](CRISInterface& r) { r.getBool(ZQTOOLS_SETTINGS_NS, "SaveLogs"); },
         [](CRISInterface& r) { return r.setBool(ZQTOOLS_SETTINGS_NS, "SaveLogs", true); }},
        {"StageRetryCount", "3", [](CRISInterface& r) { r.getInteger(ZQTOOLS_SETTINGS_NS, "StageRetryCount"); },
         [](CRISInterface& r) { return r.setInteger(ZQTOOLS_SETTINGS_NS, "StageRetryCount", 3); }},
        {"UriBaselineVersion", 7, [](CRISInterface& r) { r.getString(ZQTOOLS_SETTINGS_NS, "UriBaselineVersion"); },
         [](CRISInterface& r) { return r.setString(ZQTOOLS_SETTINGS_NS, "UriBaselineVersion", "1.0"); }},
        {"InstallationOptions", QJsonArray(),
         [](CRISInterface& r) { r.getHIntent(ZQTOOLS_SETTINGS_NS, "InstallationOptions"); },
         [](CRISInterface& r) {
             auto options = QSharedPointer<CHIntent>::create(QStringLiteral("InstallationOptions"));
             options->amm(QStringLiteral("Rewrite"), true);
             return r.setHIntent(ZQTOOLS_SETTINGS_NS, "InstallationOptions", options);
         }},
        {"RequestStatus", "Sometimes", [](CRISInterface& r) { r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"); },
         [](CRISInterface& r) { return r.setRequestState(RequestState::Idle); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        seedSettings({{c.member, c.bad}});
        CRISInterface& r = make();
        EXPECT_TRUE(r.isReadRefused(ZQTOOLS_SETTINGS_NS, c.member));
        const std::string text = thrownText([&] { c.read(r); });
        EXPECT_EQ(text.rfind(std::string("Unable to read ") + c.member + " from Settings name space: it holds ", 0), 0u)
            << text;
        EXPECT_EQ("Online", r.getString(ZQTOOLS_SETTINGS_NS, "OperationMode"));
        EXPECT_EQ(0, c.mend(r));
        EXPECT_FALSE(r.isReadRefused(ZQTOOLS_SETTINGS_NS, c.member));
        EXPECT_EQ("", thrownText([&] { c.read(r); }));
        EXPECT_EQ(c.bad.isArray(), settingsDoc().value(c.member).isObject());
    }
}
