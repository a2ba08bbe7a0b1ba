// The namespace record classes: identity, copies and their checks.
#include "intent/records/namespacerecords.h"

#include "common/src/global.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

typedef QList<QSharedPointer<CHIntent> > Children;

TEST(NamespaceRecords, NamesAndConstructionMembers)
{
    const struct {
        std::function<CHIntent*()> make;
        const char* name;
    } classes[] = {
        {[] { return new CZQToolsNS(); }, "CZQToolsNS"},
        {[] { return new CZQToolsSettingsNS(); }, "CZQToolsSettingsNS"},
        {[] { return new CZQToolsDeployResultNS(); }, "CZQToolsDeployResultNS"},
        {[] { return new COperatingSystemSettingsNS(); }, "COperatingSystemSettingsNS"},
        {[] { return new CTaskSettingsNS(); }, "CTaskSettingsNS"},
        {[] { return new CYKTaskSettingsNS(); }, "CYKTaskSettingsNS"},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CHIntent> r(c.make());
        EXPECT_EQ(r->getName(), QString::fromLatin1(c.name));
        EXPECT_TRUE(r->getMemberList().isEmpty());
        r->amm(QStringLiteral("m"), 1LL);
        std::unique_ptr<CHIntent> cloned(r->clone());
        const CHIntent& clonedRef = *cloned;
        const CHIntent& original = *r;
        EXPECT_EQ(typeid(clonedRef), typeid(original));
        EXPECT_EQ(cloned->getName(), QString::fromLatin1(c.name));
        EXPECT_TRUE(cloned->hasMember(QStringLiteral("m")));
        std::unique_ptr<CHIntent> fresh(r->instance());
        const CHIntent& freshRef = *fresh;
        EXPECT_EQ(typeid(freshRef), typeid(original));
        EXPECT_FALSE(fresh->hasMember(QStringLiteral("m")));
    }

    const bool saved = CGlobal::g_isMk10orHigher;
    CGlobal::g_isMk10orHigher = true;
    CZQToolsSystemInventoryNS inventory;
    bool ok = false;
    EXPECT_EQ(inventory.getName(), QStringLiteral("CZQToolsSystemInventoryNS"));
    EXPECT_EQ(inventory.getMemberList().size(), 2);
    EXPECT_EQ(inventory.gs(QStringLiteral("@odata.id"), ok), QStringLiteral("/redfish/v1/Systems/1/zqoxu/systeminventory/"));
    EXPECT_EQ(inventory.gs(QStringLiteral("@odata.context"), ok), QStringLiteral("/redfish/v1/$metadata#oxu.oxu/"));
    std::unique_ptr<CHIntent> inventoryClone(inventory.clone());
    EXPECT_NE(dynamic_cast<CZQToolsSystemInventoryNS*>(inventoryClone.get()), nullptr);
    CGlobal::g_isMk10orHigher = false;
    CZQToolsSystemInventoryNS older;
    EXPECT_TRUE(older.getMemberList().isEmpty());
    CGlobal::g_isMk10orHigher = saved;
}

TEST(NamespaceRecords, CopiesKeepClassAndAssignmentTakesTheName)
{
    CZQToolsSettingsNS settings;
    settings.amm(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    CZQToolsNS fromOther(settings);  // from any typed record: keeps the source's name
    EXPECT_EQ(fromOther.getName(), QStringLiteral("CZQToolsSettingsNS"));
    bool ok = false;
    EXPECT_EQ(fromOther.gs(QStringLiteral("RequestStatus"), ok), QStringLiteral("Idle"));
    CTaskSettingsNS task(settings);
    CYKTaskSettingsNS yk(settings);
    EXPECT_EQ(task.getName(), yk.getName());

    QSharedPointer<CHIntent> page = CHIntent::toHIntentFromJson(QStringLiteral("{\"Mode\":\"OnDemand\"}"));
    ASSERT_TRUE(page);
    CZQToolsNS root;
    CHIntent& base = root;
    base = *page;
    EXPECT_EQ(root.getName(), QStringLiteral("anonymous"));
    EXPECT_EQ(root.gs(QStringLiteral("Mode"), ok), QStringLiteral("OnDemand"));
}

CZQToolsNS validRoot()
{
    CZQToolsNS r;
    r.amm(QStringLiteral("PollingIntervalInMinutes"), 30LL);
    r.amm(QStringLiteral("StagingDirectory"), QStringLiteral("/tmp/oxu/stagingdirectory"));
    r.amm(QStringLiteral("Mode"), QStringLiteral("OnDemand"));
    r.amm(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    return r;
}

struct RuleCase {
    const char* label;
    std::function<void(CHIntent&)> change;
    bool valid;
    QList<QPair<int, QString> > logged;  // exactly these lines, in order
};

void runCases(const std::function<QSharedPointer<CHIntent>()>& make,
              const std::function<bool(const CHIntent&)>& check, const QList<RuleCase>& cases)
{
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.label);
        QSharedPointer<CHIntent> r = make();
        c.change(*r);
        const QString before = r->toJsonFromHIntent();
        oxutest::LogCapture log;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(check(*r), c.valid);
        ::testing::internal::GetCapturedStdout();
        // The set-parameter check that some rules call logs its refusals itself.
        QList<QPair<int, QString> > logged;
        for (const oxutest::LogCapture::Line& l : log.lines())
            if (!l.location.startsWith(QLatin1String("setparameters.cpp:")))
                logged.append(qMakePair(int(l.level), l.text));
        QList<QPair<int, QString> > expected;
        for (const auto& e : c.logged)
            expected.append(qMakePair(e.first, oxutest::LogCapture::asWritten(e.second)));
        EXPECT_EQ(logged, expected);
        EXPECT_EQ(r->toJsonFromHIntent(), before);  // checks change nothing
    }
}

const int INFO = CLogger::LOG_INFO;
const int WARN = CLogger::LOG_WARN;
const int ERR = CLogger::LOG_ERROR;

TEST(NamespaceRecords, RootNamespaceRules)
{
    const QString n = QStringLiteral("PollingIntervalInMinutes");
    const QList<RuleCase> cases = {
        {"valid", [](CHIntent&) {}, true, {}},
        {"interval 2", [&](CHIntent& r) { r.amm(n, 2LL); }, true, {}},
        {"interval 1440 as text", [&](CHIntent& r) { r.removeMember(n); r.amm(n, QStringLiteral("1440")); }, true, {}},
        {"interval 1", [&](CHIntent& r) { r.amm(n, 1LL); }, false,
         {{INFO, QStringLiteral("PollingIntervalInMinutes value 1 is invalid")}}},
        {"interval 1441", [&](CHIntent& r) { r.amm(n, 1441LL); }, false,
         {{INFO, QStringLiteral("PollingIntervalInMinutes value 1441 is invalid")}}},
        {"mode any case", [](CHIntent& r) { r.amm(QStringLiteral("Mode"), QStringLiteral("autodeployreboot")); }, true, {}},
        {"requestor lower case",
         [](CHIntent& r) { r.amm(QStringLiteral("OperationRequestor"), QStringLiteral("os administrator")); }, true, {}},
        {"requestor tessera",
         [](CHIntent& r) { r.amm(QStringLiteral("OperationRequestor"), QStringLiteral("Kel Tessera")); }, true, {}},
        {"every fault is logged",
         [](CHIntent& r) {
             r.removeMember(QStringLiteral("PollingIntervalInMinutes"));
             r.amm(QStringLiteral("StagingDirectory"), QStringLiteral(""));
             r.amm(QStringLiteral("Mode"), QStringLiteral("AutoStageX"));
             r.amm(QStringLiteral("OperationRequestor"), QStringLiteral(""));
         },
         false,
         {{INFO, QStringLiteral("Unable to find polling interval in oxu settings namespace")},
          {INFO, QStringLiteral("Staging directory value  is invalid")},
          {INFO, QStringLiteral("Mode value AutoStageX is invalid")},
          {ERR, QStringLiteral("OperationRequestor value  is invalid")}}},
        {"every member missing",
         [](CHIntent& r) { r.clearHIntent(); },
         false,
         {{INFO, QStringLiteral("Unable to find polling interval in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find Staging directory in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find mode in oxu namespace")},
          {ERR, QStringLiteral("Unable to find OperationRequestor in zqoxu namespace")}}},
        {"a refused value is quoted on one line and cut short",
         [](CHIntent& r) {
             r.amm(QStringLiteral("OperationRequestor"), QStringLiteral("forged\n") + QString(900000, 'q'));
         },
         false,
         {{ERR, QStringLiteral("OperationRequestor value forged\\n") + QString(249, 'q') +
                    QStringLiteral("... (900007 characters) is invalid")}}},
        {"interval of a child kind", [&](CHIntent& r) {
             r.removeMember(n);
             r.amm(n, QStringList{QStringLiteral("5"), QStringLiteral("6")});
         }, false, {{INFO, QStringLiteral("Unable to find polling interval in oxu settings namespace")}}},
    };
    runCases([] { return QSharedPointer<CHIntent>(new CZQToolsNS(validRoot())); },
             [](const CHIntent& r) { return static_cast<const CZQToolsNS&>(r).isValid(); }, cases);

    // set-parameter refusals also reach the console
    CZQToolsNS r = validRoot();
    r.amm(QStringLiteral("Mode"), QStringLiteral("Sometimes"));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n");
}

CZQToolsSettingsNS validSettings()
{
    CZQToolsSettingsNS r;
    r.amm(QStringLiteral("UriBaseline"), QStringLiteral("https://depot.example.com/b.iso"));
    r.amm(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
    r.amm(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    r.amm(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    r.amm(QStringLiteral("RebootAllowed"), true);
    CHIntent reboot(QStringLiteral("RebootOptions"));
    reboot.amm(QStringLiteral("DelaySeconds"), 60LL);
    reboot.amm(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    reboot.amm(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    r.amm(QStringLiteral("RebootOptions"), &reboot, false);
    return r;
}

void setReboot(CHIntent& r, const QString& name, const QString& value)
{
    bool ok = false;
    QSharedPointer<CHIntent> reboot = r.gh(QStringLiteral("RebootOptions"), ok);
    reboot->removeMember(name);
    reboot->amm(name, value);
}

TEST(NamespaceRecords, SettingsNamespaceRules)
{
    const QList<RuleCase> cases = {
        {"valid", [](CHIntent&) {}, true, {}},
        {"none any case", [](CHIntent& r) { r.amm(QStringLiteral("UriBaseline"), QStringLiteral("nOnE")); }, true, {}},
        {"scheme and ending ignore case",
         [](CHIntent& r) { r.amm(QStringLiteral("UriBaseline"), QStringLiteral("HTTP://host/B.ISO")); }, true, {}},
        {"other scheme, masked credentials",
         [](CHIntent& r) { r.amm(QStringLiteral("UriBaseline"), QStringLiteral("ftp://admin:secret@host/b.iso")); },
         false,
         {{INFO, QStringLiteral("Baseline uri value ftp://<********>host/b.iso is invalid")}}},
        {"http credentials and another ending",
         [](CHIntent& r) {
             r.amm(QStringLiteral("AdditionalBaseline"), QStringLiteral("http://user:p@ss@host/b.iso.txt"));
         },
         false,
         {{INFO, QStringLiteral("the masked uri is : http://<********>host/b.iso.txt")},
          {INFO, QStringLiteral("Additional Baseline uri value http://<********>host/b.iso.txt is invalid")}}},
        {"plain refused uri is logged as is",
         [](CHIntent& r) { r.amm(QStringLiteral("UriBaseline"), QStringLiteral("host/b.iso")); }, false,
         {{INFO, QStringLiteral("Baseline uri value host/b.iso is invalid")}}},
        {"request states in lower case",
         [](CHIntent& r) { r.amm(QStringLiteral("RequestStatus"), QStringLiteral("staged")); }, true, {}},
        {"idle lower case", [](CHIntent& r) { r.amm(QStringLiteral("RequestStatus"), QStringLiteral("idle")); }, true, {}},
        {"recovery stage failed is no request state",
         [](CHIntent& r) { r.amm(QStringLiteral("RequestStatus"), QStringLiteral("RecoveryStageFailed")); }, false,
         {{INFO, QStringLiteral("Request Status value RecoveryStageFailed is invalid")}}},
        {"offline", [](CHIntent& r) { r.amm(QStringLiteral("OperationMode"), QStringLiteral("offline")); }, true, {}},
        {"operation mode other",
         [](CHIntent& r) { r.amm(QStringLiteral("OperationMode"), QStringLiteral("Hybrid")); }, false,
         {{INFO, QStringLiteral("Operation Mode value Hybrid is invalid")}}},
        {"delay 3600", [](CHIntent& r) { setReboot(r, QStringLiteral("DelaySeconds"), QStringLiteral("3600")); }, true, {}},
        {"delay 59", [](CHIntent& r) { setReboot(r, QStringLiteral("DelaySeconds"), QStringLiteral("59")); }, false,
         {{INFO, QStringLiteral("Reboot delay value 59 is invalid")}}},
        {"delay 3601", [](CHIntent& r) { setReboot(r, QStringLiteral("DelaySeconds"), QStringLiteral("3601")); }, false,
         {{INFO, QStringLiteral("Reboot delay value 3601 is invalid")}}},
        {"message of 256", [](CHIntent& r) { setReboot(r, QStringLiteral("RebootMessage"), QString(256, QLatin1Char('m'))); },
         true, {}},
        {"message of 257", [](CHIntent& r) { setReboot(r, QStringLiteral("RebootMessage"), QString(257, QLatin1Char('m'))); },
         false, {{INFO, QStringLiteral("Reboot message value %1... (257 characters) is invalid")
                            .arg(QString(256, QLatin1Char('m')))}}},
        {"action yes", [](CHIntent& r) { setReboot(r, QStringLiteral("Action"), QStringLiteral("yes")); }, true, {}},
        {"action other", [](CHIntent& r) { setReboot(r, QStringLiteral("Action"), QStringLiteral("Maybe")); }, false,
         {{INFO, QStringLiteral("Reboot action value Maybe is invalid")}}},
        {"reboot options missing",
         [](CHIntent& r) {
             r.removeMember(QStringLiteral("RebootOptions"));
             r.removeMember(QStringLiteral("RebootAllowed"));
         },
         false,
         {{INFO, QStringLiteral("Unable to find reboot options in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find reboot allowed flag in oxu settings namespace")}}},
        {"reboot allowed as text", [](CHIntent& r) {
             r.removeMember(QStringLiteral("RebootAllowed"));
             r.amm(QStringLiteral("RebootAllowed"), QStringLiteral("anything"));
         }, true, {}},
        {"everything missing",
         [](CHIntent& r) {
             for (const QString& m : r.getMemberList())
                 r.removeMember(m);
             CHIntent empty;
             r.amm(QStringLiteral("RebootOptions"), &empty, false);
         },
         false,
         {{INFO, QStringLiteral("Unable to find Baseline uri in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find Additional Baseline uri in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find request status in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find Operation Mode in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find reboot delay in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find reboot message in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find reboot action in oxu settings namespace")},
          {INFO, QStringLiteral("Unable to find reboot allowed flag in oxu settings namespace")}}},
    };
    runCases([] { return QSharedPointer<CHIntent>(new CZQToolsSettingsNS(validSettings())); },
             [](const CHIntent& r) { return static_cast<const CZQToolsSettingsNS&>(r).isValid(); }, cases);
}

QSharedPointer<CHIntent> task(const QString& type, const QString& program, bool withOrder, const QString& state)
{
    QSharedPointer<CHIntent> t(new CHIntent(QStringLiteral("TaskSettings")));
    CHIntent properties(QStringLiteral("Properties"));
    CHIntent baseline(QStringLiteral("BaselineSettings"));
    if (!type.isNull())
        baseline.amm(QStringLiteral("Type"), type);
    if (!program.isNull())
        baseline.amm(QStringLiteral("ProgramName"), program);
    if (withOrder)
        baseline.amm(QStringLiteral("Order"), 1LL);
    properties.amm(QStringLiteral("BaselineSettings"), &baseline, false);
    if (!state.isNull()) {
        CHIntent results(QStringLiteral("TaskResults"));
        results.amm(QStringLiteral("TaskState"), state);
        properties.amm(QStringLiteral("TaskResults"), &results, false);
    }
    t->amm(QStringLiteral("Properties"), &properties, false);
    return t;
}

TEST(NamespaceRecords, ConsoleTaskSettingsRules)
{
    const QString bios = QStringLiteral("bios");
    const QString prog = QStringLiteral("biosActuatorZIP1");
    auto list = [](const Children& tasks) {
        return [tasks](CHIntent& r) { r.amm(QStringLiteral("TaskSettings"), tasks, false); };
    };
    const QString none;
    const QList<RuleCase> cases = {
        {"empty list", list({}), true, {}},
        {"empty list read from JSON", [](CHIntent& r) { r.amm(QStringLiteral("TaskSettings"), QStringList()); }, true, {}},
        {"missing", [](CHIntent&) {}, false,
         {{WARN, QStringLiteral("Unable to read TaskSettings from zqserversettings/tasksettings namespace")}}},
        {"bios task", list({task(bios, prog, true, QStringLiteral("Pending"))}), true, {}},
        {"BIOS counts as bios", list({task(QStringLiteral("BIOS"), QString(""), true, QStringLiteral("Idle"))}), false,
         {{ERR, QStringLiteral("Error in ProgramName value  read from zqserversettings/tasksettings namespace is invalid")}}},
        {"storage without order", list({task(QStringLiteral("storage"), prog, false, QStringLiteral("Idle"))}), false,
         {{ERR, QStringLiteral("Error in Order value -3276890 read from zqserversettings/tasksettings namespace is invalid")}}},
        {"other types need neither", list({task(QStringLiteral("firmware"), none, false, QStringLiteral("Running"))}), true,
         {}},
        {"missing type", list({task(none, prog, true, QStringLiteral("Idle"))}), false, {}},
        {"state with other case", list({task(bios, prog, true, QStringLiteral("pending"))}), false,
         {{ERR, QStringLiteral("TaskSate value pending read from zqserversettings/tasksettings namespace is invalid")}}},
        {"no results", list({task(bios, prog, true, none)}), false,
         {{WARN, QStringLiteral("Unable to read TaskResults from zqserversettings/tasksettings namespace")}}},
        {"first invalid, last valid",
         list({task(bios, prog, true, QStringLiteral("Unknown")), task(bios, prog, true, QStringLiteral("Activated"))}),
         false,
         {{ERR, QStringLiteral("TaskSate value Unknown read from zqserversettings/tasksettings namespace is invalid")}}},
        {"no properties", list({QSharedPointer<CHIntent>(new CHIntent(QStringLiteral("TaskSettings")))}), false,
         {{WARN, QStringLiteral("Unable to read Properties from zqserversettings/tasksettings namespace")}}},
        {"no baseline settings",
         [](CHIntent& r) {
             QSharedPointer<CHIntent> t(new CHIntent(QStringLiteral("TaskSettings")));
             CHIntent properties(QStringLiteral("Properties"));
             t->amm(QStringLiteral("Properties"), &properties, false);
             r.amm(QStringLiteral("TaskSettings"), Children{t}, false);
         },
         false,
         {{WARN, QStringLiteral("Unable to read BaselineSettings from zqserversettings/tasksettings namespace")}}},
        {"no task state",
         [=](CHIntent& r) {
             QSharedPointer<CHIntent> t = task(bios, prog, true, QStringLiteral("Idle"));
             t->getTreePathHIntent({QStringLiteral("Properties"), QStringLiteral("TaskResults")})
                 ->removeMember(QStringLiteral("TaskState"));
             r.amm(QStringLiteral("TaskSettings"), Children{t}, false);
         },
         false, {{WARN, QStringLiteral("Unable to read TaskSate from zqserversettings/tasksettings namespace")}}},
    };
    runCases([] { return QSharedPointer<CHIntent>(new CYKTaskSettingsNS()); },
             [](const CHIntent& r) { return static_cast<const CYKTaskSettingsNS&>(r).isValid(); }, cases);

    CTaskSettingsNS anything;
    EXPECT_TRUE(anything.isValid());
}

TEST(NamespaceRecords, ConsoleTaskSettingsFromJson)
{
    QSharedPointer<CHIntent> page = CHIntent::toHIntentFromJson(QStringLiteral(
        "{\"TaskSettings\":[{\"Properties\":{\"BaselineSettings\":{\"Type\":\"storage\",\"ProgramName\":\"localStorageActuatorZIP\","
        "\"Order\":2},\"TaskResults\":{\"TaskState\":\"Activated\"}}}]}"));
    ASSERT_TRUE(page);
    CYKTaskSettingsNS yk;
    CHIntent& base = yk;
    base = *page;
    EXPECT_TRUE(yk.isValid());
}

}  // namespace
