// The documents installed beside the executable: every message id the
// program can write is in the English registry with its texts, the gzip forms
// hold their JSON sources, and the defaults pass their records' checks.
#include "tests/support/sandbox.h"

#include "common/src/constants.h"
#include "common/src/retcode.h"
#include "intent/hintent.h"
#include "intent/records/namespacerecords.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using oxutest::Sandbox;

namespace {

QByteArray staged(const QString& name)
{
    QFile f(Sandbox::binaryDir() + "/stage/schemas/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray gunzip(const QByteArray& bytes)
{
    QProcess p;
    p.start("gzip", {"-dc"});
    p.write(bytes);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

TEST(InstalledDocuments, TheEnglishRegistryHoldsEveryMessageIdWithItsTexts)
{
    const QJsonObject messages =
        QJsonDocument::fromJson(staged("OXURegistryEN_Redfish.json")).object().value("Messages").toObject();
    ASSERT_FALSE(messages.isEmpty());
    QStringList ids;
    for (int code = 0; code < 256; ++code) {
        const QString name = convertRetCodeToMessageID(static_cast<RetCode>(code));
        if (!name.isEmpty())
            ids.append(name);
    }
    ids << UpdateFailed << UpdateSuccess << UpdateSuccessOnly << UpdateRebootRequired << UpdateDeviceResetRequired
        << UpToDate << UpdateRepositoryUnavailable << UpdateNotApplicable << UpdateBadParameter << UpdateInvalidOS
        << UpdateInvalidFile << UpdateResetRequired << UpdateCancelled << UpdateAlreadyInProgress
        << UpdateDependencyFailure << UpdateInternalError << FWFlashTPMOverrideEnabled;
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        const QJsonObject m = messages.value(id).toObject();
        EXPECT_FALSE(m.value("Message").toString().isEmpty());
        EXPECT_FALSE(m.value("Resolution").toString().isEmpty());
    }
}

QStringList placeholders(const QString& text)
{
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression("%\\d+").globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured());
    found.sort();
    return found;
}

// The Japanese registry is a translation: the same ids, argument counts,
// placeholders and members, with every text its own.
TEST(InstalledDocuments, TheJapaneseRegistryTranslatesEveryEnglishMessage)
{
    const QJsonObject en = QJsonDocument::fromJson(staged("OXURegistryEN_Redfish.json")).object();
    const QJsonObject jp = QJsonDocument::fromJson(staged("OXURegistryJP_Redfish.json")).object();
    ASSERT_FALSE(jp.isEmpty());
    EXPECT_EQ(en.keys(), jp.keys());
    EXPECT_EQ("ja", jp.value("Language").toString());
    for (const char* same : {"Id", "RegistryPrefix", "RegistryVersion", "OwningEntity", "@odata.type"})
        EXPECT_EQ(en.value(same), jp.value(same)) << same;

    const QJsonObject enMessages = en.value("Messages").toObject();
    const QJsonObject jpMessages = jp.value("Messages").toObject();
    ASSERT_FALSE(enMessages.isEmpty());
    EXPECT_EQ(enMessages.keys(), jpMessages.keys());
    for (const QString& id : enMessages.keys()) {
        SCOPED_TRACE(id.toStdString());
        const QJsonObject e = enMessages.value(id).toObject();
        const QJsonObject j = jpMessages.value(id).toObject();
        EXPECT_EQ(e.keys(), j.keys());
        EXPECT_EQ(e.value("NumberOfArgs"), j.value("NumberOfArgs"));
        EXPECT_EQ(e.value("ParamTypes"), j.value("ParamTypes"));
        EXPECT_EQ(e.value("Severity"), j.value("Severity"));
        const QString message = j.value("Message").toString();
        EXPECT_EQ(placeholders(e.value("Message").toString()), placeholders(message));
        EXPECT_EQ(e.value("NumberOfArgs").toInt(), placeholders(message).size());
        EXPECT_NE(e.value("Message").toString(), message);
        EXPECT_NE(e.value("Resolution").toString(), j.value("Resolution").toString());
        EXPECT_FALSE(j.value("Resolution").toString().isEmpty());
    }
}

TEST(InstalledDocuments, GzipFormsHoldTheirSources)
{
    for (const char* prefix : {"OXURegistryEN", "OXURegistryJP", "OXUSchema", "OXUSettingsSchema", "OXUTasksettings",
                               "OXUSystemInventorySchema"}) {
        SCOPED_TRACE(prefix);
        const QByteArray source = staged(QString(prefix) + "_Redfish.json");
        ASSERT_FALSE(source.isEmpty());
        EXPECT_EQ(source, gunzip(staged(QString(prefix) + "_Redfish_zipped.json.gz")));
        EXPECT_EQ(source, gunzip(staged(QString(prefix) + "_Legacy_zipped.json.gz")));
    }
}

TEST(InstalledDocuments, DefaultsPassTheirRecordsChecks)
{
    auto load = [](const char* name) {
        return CHIntent::toHIntentFromJson(QString::fromUtf8(staged(name)));
    };
    for (const char* name : {"OXUSettings_Mk10.json", "OXUSettings.json"}) {
        const auto r = load(name);
        ASSERT_TRUE(r) << name;
        CZQToolsSettingsNS settings;
        static_cast<CHIntent&>(settings) = *r;
        EXPECT_TRUE(settings.isValid()) << name;
    }
    const auto root = load("OXU.json");
    ASSERT_TRUE(root);
    CZQToolsNS ns;
    static_cast<CHIntent&>(ns) = *root;
    EXPECT_TRUE(ns.isValid());
    ASSERT_TRUE(load("OXUTasksettings.json"));
    const auto provider = load("OXUProvider_Mk10.json");
    ASSERT_TRUE(provider);
    bool ok = false;
    EXPECT_EQ("OXU-PROVIDER", provider->gs("ProviderId", ok));
}

// Every member the program reads or writes in its own namespaces, with the
// kind it reads it as: a fresh installation must hold each one in that shape.
struct Member {
    const char* path;  // "Record/Member" for a member of a child record
    QJsonValue::Type kind;
};

const Member kSettingsMembers[] = {
    {"UriBaseline", QJsonValue::String}, {"UriBaselineVersion", QJsonValue::String},
    {"AdditionalBaseline", QJsonValue::String}, {"RequestStatus", QJsonValue::String},
    {"MessageID", QJsonValue::String}, {"AdditionalMessageIDs", QJsonValue::Array},
    {"OperationMode", QJsonValue::String}, {"InstallOrStageOccurredViaMode", QJsonValue::String},
    {"EnableKelQueuedUpdates", QJsonValue::Bool}, {"DirectDeploy", QJsonValue::Bool},
    {"IgnoreWarnings", QJsonValue::Bool}, {"SaveLogs", QJsonValue::Bool},
    {"StageRetryCount", QJsonValue::Double}, {"StageRetryDelay", QJsonValue::Double},
    {"TpmByPassFlag", QJsonValue::Bool}, {"WaitTimeInSeconds", QJsonValue::Double},
    {"RebootAllowed", QJsonValue::Bool},
    {"InstallationOptions/Rewrite", QJsonValue::Bool}, {"InstallationOptions/Downgrade", QJsonValue::Bool},
    {"InstallationOptions/FirmwareOnly", QJsonValue::Bool}, {"InstallationOptions/SoftwareOnly", QJsonValue::Bool},
    {"OptionalComponents/JVR", QJsonValue::Bool}, {"OptionalComponents/SNMP", QJsonValue::Bool},
    {"OptionalComponents/WBEM", QJsonValue::Bool},
    {"RebootOptions/Action", QJsonValue::String}, {"RebootOptions/RebootMessage", QJsonValue::String},
    {"RebootOptions/DelaySeconds", QJsonValue::Double},
    {"Schedule/DateTime", QJsonValue::String}, {"Schedule/ScheduleOptions", QJsonValue::String},
};

const Member kRootMembers[] = {
    {"Mode", QJsonValue::String}, {"PollingIntervalInMinutes", QJsonValue::Double},
    {"OperationRequestor", QJsonValue::String}, {"ServiceState", QJsonValue::String},
    {"ServiceVersion", QJsonValue::String}, {"StagingDirectory", QJsonValue::String},
    {"IsSelfUpdate", QJsonValue::Bool}, {"SelfUpdateStatus", QJsonValue::String},
    {"ZQPUXPID", QJsonValue::Double}, {"OXUCompName", QJsonValue::String},
    {"Verify", QJsonValue::String}, {"LastBootUptime", QJsonValue::String},
    {"LastOperationTime", QJsonValue::String},
};

template <size_t N>
void expectMembers(const char* file, const Member (&members)[N])
{
    const QJsonObject doc = QJsonDocument::fromJson(staged(file)).object();
    ASSERT_FALSE(doc.isEmpty()) << file;
    for (const Member& m : members) {
        const QStringList path = QString::fromLatin1(m.path).split('/');
        const QJsonValue value =
            path.size() == 1 ? doc.value(path[0]) : doc.value(path[0]).toObject().value(path[1]);
        EXPECT_EQ(m.kind, value.type()) << file << ": " << m.path;
        if (m.kind == QJsonValue::Double) {
            EXPECT_EQ(value.toDouble(), double(value.toInt())) << file << ": " << m.path << " is an integer";
        }
    }
}

TEST(InstalledDocuments, DefaultsHoldEveryMemberTheProgramReadsAndWritesInItsShape)
{
    expectMembers("OXUSettings_Mk10.json", kSettingsMembers);
    expectMembers("OXUSettings.json", kSettingsMembers);
    expectMembers("OXU.json", kRootMembers);
}

}  // namespace
