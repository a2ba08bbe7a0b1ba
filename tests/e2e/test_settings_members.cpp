// SET and IMPORTCONFIG of the built oxu write a member of a "Settings" record
// as that one member: with every channel reply held back, the console (the
// test, through kelsim's control face) writes a sibling inside the same
// record while the command runs, and its write stands; the PATCH in kelsim's
// request log carries only the changed member. A record refused as stored is
// mended member by member: what was valid as stored stays.
#include "tests/e2e/oxu_fixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>

namespace oxutest {
namespace {

const char* kSettingsPath = "/redfish/v1/systems/1/zqoxu/settings/";

class SettingsMembers : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        startKelsim();
        storeCredentials();
    }
    void TearDown() override
    {
        kelsim->request("DELETE", "/faults");
        OxuTest::TearDown();
    }
    QJsonObject settings() { return resource(kSettingsPath); }
    void patchSettings(const QJsonObject& members)
    {
        int status = 0;
        kelsim->request("PATCH", kSettingsPath, members, &status);
        ASSERT_EQ(status, 200);
    }
    // The bodies of the host's PATCHes of "Settings" from the log entry `from` on.
    QList<QJsonObject> settingsPatches(int from)
    {
        QList<QJsonObject> out;
        const QJsonArray entries = kelsim->get("/redfishlog").value(QStringLiteral("entries")).toArray();
        for (int i = from; i < entries.size(); ++i) {
            const QJsonObject e = entries.at(i).toObject();
            if (e.value(QStringLiteral("method")).toString() == QLatin1String("PATCH") &&
                e.value(QStringLiteral("path")).toString() == QLatin1String(kSettingsPath))
                out.append(QJsonDocument::fromJson(e.value(QStringLiteral("body")).toString().toUtf8()).object());
        }
        return out;
    }
    // Runs oxu with every channel reply held 40 ms. After each read of
    // "Settings" in the log the console writes, `first` and `second` in
    // turn; `last` is the last write, `inWindow` whether it came before the
    // host's PATCH of "Settings".
    OxuRun runBesideConsole(const QStringList& args, const QJsonObject& first, const QJsonObject& second, int from,
                            QJsonObject& last, bool& inWindow)
    {
        inWindow = false;
        kelsim->post("/faults", QJsonObject{{"delayMs", 40}, {"count", 1000000}});
        QProcess process;
        process.setWorkingDirectory(sandbox->root());
        process.start(binary, args);
        OxuRun result;
        if (!process.waitForStarted(10000))
            return result;
        process.closeWriteChannel();
        const QString read = QStringLiteral("GET ") + QLatin1String(kSettingsPath);
        int answered = 0;
        QElapsedTimer clock;
        clock.start();
        while (!(result.finished = process.waitForFinished(5)) && clock.elapsed() < 60000) {
            if (requests().mid(from).count(read) <= answered)
                continue;
            last = ++answered % 2 ? first : second;
            patchSettings(last);
            inWindow = settingsPatches(from).isEmpty();
        }
        if (!result.finished) {
            process.kill();
            process.waitForFinished(10000);
        }
        kelsim->request("DELETE", "/faults");
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
};

TEST_F(SettingsMembers, AConsoleWriteToASiblingInsideARecordStandsBesideSetAndImport)
{
    const QString file = sandbox->path(QStringLiteral("import.dat"));
    const struct {
        const char* record;
        QJsonObject start;    // the record before the command
        const char* setArg;   // the SET argument
        const char* fileKey;  // the same as a configuration file entry
        const char* fileValue;
        QJsonObject console;  // the sibling the console writes meanwhile, in turn
        QJsonObject again;
        QJsonObject changed;  // the record's members the command changes
    } cases[] = {
        {"RebootOptions",
         {{"Action", "IfNeeded"}, {"RebootMessage", "first text"}, {"DelaySeconds", 60}},
         "rebootdelay=120", "REBOOTDELAY", "120",
         {{"RebootMessage", "the console's text"}}, {{"RebootMessage", "the console's second text"}},
         {{"DelaySeconds", 120}}},
        {"InstallationOptions",
         {{"Rewrite", false}, {"Downgrade", false}, {"FirmwareOnly", false}, {"SoftwareOnly", false}},
         "force=downgrade", "FORCE", "DOWNGRADE",
         {{"Rewrite", true}}, {{"Rewrite", false}},
         {{"Downgrade", true}}},
        {"OptionalComponents",
         {{"JVR", false}, {"SNMP", false}, {"WBEM", false}},
         "optionalcomponents=jvr", "OPTIONALCOMPONENTS", "JVR",
         {{"SNMP", true}}, {{"SNMP", false}},
         {{"JVR", true}}},
    };
    for (const auto& c : cases) {
        for (const bool import : {false, true}) {
            SCOPED_TRACE(std::string(c.record) + (import ? " by IMPORTCONFIG" : " by SET"));
            const QString record = QLatin1String(c.record);
            write(file, QByteArray("[<") + c.fileKey + ">]\n" + c.fileValue + "\n");
            const QStringList args = import ? QStringList{QStringLiteral("/importconfig"), file}
                                            : QStringList{QStringLiteral("/set"), QLatin1String(c.setArg)};
            OxuRun r;
            QJsonObject last;
            bool inWindow = false;
            int from = 0;
            // A loaded machine may let the command's write pass before the
            // console's: that run shows nothing, so it is made again.
            for (int attempt = 0; attempt < 3 && !inWindow; ++attempt) {
                patchSettings(QJsonObject{{record, c.start}});
                from = requests().size();
                r = runBesideConsole(args, QJsonObject{{record, c.console}}, QJsonObject{{record, c.again}}, from,
                                     last, inWindow);
            }
            ASSERT_TRUE(inWindow) << "the console's write never came between the command's read and write";
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << qPrintable(logText().right(3000));

            QJsonObject expected = c.start;
            const QJsonObject console = last.value(record).toObject();
            for (auto it = console.begin(); it != console.end(); ++it)
                expected.insert(it.key(), it.value());
            for (auto it = c.changed.begin(); it != c.changed.end(); ++it)
                expected.insert(it.key(), it.value());
            EXPECT_EQ(settings().value(record).toObject(), expected);
            const QList<QJsonObject> patches = settingsPatches(from);
            ASSERT_EQ(patches.size(), 1);
            EXPECT_EQ(patches.first(), (QJsonObject{{record, c.changed}}))
                << QJsonDocument(patches.first()).toJson().constData();
        }
    }
}

// DelaySeconds stored as 60.5 makes the whole record refused; SET of the
// action mends it: the console's message stays, the delay takes its default.
TEST_F(SettingsMembers, AMendedRecordKeepsEveryMemberThatWasValidAsStored)
{
    patchSettings(QJsonObject{{"RebootOptions", QJsonObject{{"Action", "Never"},
                                                             {"RebootMessage", "the console's text"},
                                                             {"DelaySeconds", 60.5}}}});
    const int from = requests().size();
    const OxuRun r = run({QStringLiteral("/set"), QStringLiteral("action=Always")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << qPrintable(logText().right(3000));
    EXPECT_EQ(settings().value("RebootOptions").toObject(),
              (QJsonObject{{"Action", "Always"}, {"RebootMessage", "the console's text"}, {"DelaySeconds", 60}}));
    const QList<QJsonObject> patches = settingsPatches(from);
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(patches.first(), (QJsonObject{{"RebootOptions", QJsonObject{{"Action", "Always"}, {"DelaySeconds", 60}}}}))
        << QJsonDocument(patches.first()).toJson().constData();
}

}  // namespace
}  // namespace oxutest
