// The configuration file against kelsim: the export's entries and listing,
// the reader's refusals, the import command's permission and the export ->
// import round trip, inventory included.
#include "tests/src/settings/settings_fixture.h"

#include "src/settings/installingbackup.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

QSharedPointer<CHIntent> fileParameter(const QString& path, const char* name = "FILENAME")
{
    auto p = QSharedPointer<CHIntent>::create();
    p->amm(QStringLiteral("parameter_name"), QLatin1String(name));
    p->amm(QStringLiteral("parameter_value"), path);
    return p;
}

QString fileText(const QString& path)
{
    QString text;
    CGlobal::readFromFile(text, path);
    return text;
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

}  // namespace

class ConfigFileTest : public SettingsTest {
protected:
    int exportTo(const QString& path, bool skip = false, bool backup = false)
    {
        CRISInterface& r = make();
        CExportConfigCommandExecutor e(false, false, skip, r, {fileParameter(path)}, backup);
        int result = -1;
        out = printed([&] { result = e.execute(); });
        return result;
    }
    int importFrom(const QString& path, bool restore = false, bool everything = false)
    {
        CRISInterface& r = make();
        auto set = QSharedPointer<CSetCommandExecutor>::create(false, false, r, QList<QSharedPointer<CHIntent> >(),
                                                               QSharedPointer<CCommandExecutor>(),
                                                               QSharedPointer<CCommandExecutor>(),
                                                               QSharedPointer<CCommandExecutor>(), QString(), true);
        set->setInternalKeysAdmitted(restore);
        QList<QSharedPointer<CHIntent> > params{fileParameter(path)};
        if (everything)
            params.append(fileParameter(QString(), "importeverything"));
        CImportConfigCommandExecutor imp(false, false, r, params, set, everything, false);
        int result = -1;
        out = printed([&] { result = imp.execute(); });
        return result;
    }
    void SetUp() override
    {
        SettingsTest::SetUp();
        file = sandbox->path("cfg.dat");
    }
    QString file;
};

TEST_F(ConfigFileTest, TheExportWritesTheEntriesInOrderOwnerOnly)
{
    seedSettings(QJsonObject{{"InstallationOptions", QJsonObject{{"Rewrite", true}, {"FirmwareOnly", true}}},
                             {"OptionalComponents", QJsonObject{{"SNMP", true}}}});
    ASSERT_EQ(0, exportTo(file));
    const QString expected = QStringLiteral(
                                 "[<FORCE>]\nREWRITE,FIRMWARE\n"
                                 "[<ACTION>]\nIfNeeded\n"
                                 "[<REBOOTMESSAGE>]\nRebooting the server to complete the update\n"
                                 "[<REBOOTDELAY>]\n60\n"
                                 "[<STAGINGDIRECTORY>]\n%1\n"
                                 "[<SAVELOGS>]\nfalse\n"
                                 "[<TPMBYPASSFLAG>]\nfalse\n"
                                 "[<POLLINGINTERVALINMINUTES>]\n5\n"
                                 "[<IGNOREWARNINGS>]\nfalse\n"
                                 "[<OPTIONALCOMPONENTS>]\nSNMP\n"
                                 "[<MODE>]\nOnDemand\n"
                                 "[<STAGERETRYCOUNT>]\n3\n"
                                 "[<ENABLEKELQUEUEDUPDATES>]\ntrue\n"
                                 "[<REBOOTALLOWED>]\ntrue\n")
                                 .arg(staging);
    EXPECT_EQ(expected, fileText(file));
    EXPECT_EQ(0, int(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                       QFile::WriteOther)));
    EXPECT_EQ(QStringLiteral("Exporting configuration setting to %1").arg(file), out.value(0));
    EXPECT_EQ(QStringLiteral("ForceOptions").leftJustified(50, '.') + ":  " +
                  QStringLiteral("REWRITE,FIRMWARE").leftJustified(50),
              out.value(1));
    EXPECT_EQ(QStringLiteral("Exported to %1 successfully").arg(file), out.last());

    // An old service version drops the staging entry; an unwritable target fails.
    seedRoot(QJsonObject{{"ServiceVersion", "2.3.5.0"}});
    ASSERT_EQ(0, exportTo(file));
    EXPECT_FALSE(fileText(file).contains("STAGINGDIRECTORY"));
    EXPECT_EQ(RC_FAILURE, exportTo(sandbox->path("no/such/dir/cfg.dat")));
    EXPECT_EQ((QStringList{QStringLiteral("Failed to export: Unable to create %1 file").arg(sandbox->path("no/such/dir/cfg.dat"))}),
              out);
}

TEST_F(ConfigFileTest, SelfUpdateEntriesComeFirstOnlyWhenAskedForAndBadValuesAreLeftOut)
{
    seedRoot(QJsonObject{{"IsSelfUpdate", true}, {"OXUCompName", "oxu-2.6.rpm"}});
    seedSettings(QJsonObject{{"UriBaseline", "https://u:p@r.example/b.iso"},
                             {"RebootOptions", QJsonObject{{"Action", "Never"}, {"DelaySeconds", 90}, {"RebootMessage", "two\nlines"}}}});
    // The file is written without the value that would not read back, and the key is named.
    ASSERT_EQ(RC_COMMAND_NOT_ALLOWED, exportTo(file));
    EXPECT_TRUE(out.contains("Configuration key REBOOTMESSAGE not exported: its stored value would not read back"));
    const QString text = fileText(file);
    EXPECT_TRUE(text.startsWith("[<ISSELFUPDATE>]\ntrue\n[<OXUCOMPNAME>]\noxu-2.6.rpm\n"));
    EXPECT_TRUE(text.contains("[<BASELINEURI>]\nhttps://<********>r.example/b.iso\n"));
    EXPECT_FALSE(text.contains("u:p"));
    EXPECT_TRUE(text.contains("[<DirectDeploy>]\nfalse\n"));
    // A value the reader would refuse is not written, so the file reads back.
    EXPECT_FALSE(text.contains("REBOOTMESSAGE"));
    EXPECT_TRUE(text.contains("[<ACTION>]\nNever\n[<REBOOTDELAY>]\n90\n"));
    EXPECT_TRUE(QFileInfo::exists(staging + "/ExportedSystemInventoryData.json"));

    ASSERT_EQ(RC_COMMAND_NOT_ALLOWED, exportTo(file, true));
    EXPECT_FALSE(fileText(file).contains("ISSELFUPDATE"));
    seedRoot();
    ASSERT_EQ(RC_COMMAND_NOT_ALLOWED, exportTo(file, true, true));
    EXPECT_TRUE(fileText(file).startsWith("[<ISSELFUPDATE>]\nfalse\n"));
}

TEST_F(ConfigFileTest, TheReaderRejectsTheWholeFileAtItsFirstBadLine)
{
    CRISInterface& r = make();
    CImportConfigCommandExecutor imp(false, true, r, {}, {}, false, false);
    const std::pair<QByteArray, bool> cases[] = {
        {"# comment\n\n// other\n", true},
        {"  [< savelogs >]  \r\n true \r\n", true},
        {"[<DirectDeploy>]\ntrue\n", true},
        {"[<   >]\ntrue\n", false},
        {"[<NOSUCHKEY>]\ntrue\n", false},
        {"true\n[<SAVELOGS>]\ntrue\n", false},
        {"[<SAVELOGS>]\ntrue\nfalse\n", false},
        {"[<REBOOTDELAY>]\n5\n", false},
        {"[<REBOOTMESSAGE>]\n\n[<SAVELOGS>]\ntrue\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        writeText(file, c.first);
        QList<QSharedPointer<CHIntent> > entries;
        EXPECT_EQ(c.second, imp.readConfigFileContents(file, entries));
    }
    writeText(file, "[<REBOOTMESSAGE>]\n\n[<savelogs>]\nTrue\n[<SAVELOGS>]\nfalse\n");
    QList<QSharedPointer<CHIntent> > entries;
    ASSERT_TRUE(imp.readConfigFileContents(file, entries));
    ASSERT_EQ(2, entries.size());
    bool ok = false;
    EXPECT_EQ("SAVELOGS", entries[0]->gs("parameter_name", ok));
    EXPECT_EQ(SETPARAM_SAVELOGS, entries[0]->gi("parameter_index", ok));
    EXPECT_EQ("True", entries[0]->gs("parameter_value", ok));
    EXPECT_EQ("false", entries[1]->gs("parameter_value", ok));
}

TEST_F(ConfigFileTest, TheImportIsRefusedInABusyStateAndReportsAMissingOrBadFile)
{
    seedSettings(QJsonObject{{"RequestStatus", "Staging"}});
    writeText(file, "[<SAVELOGS>]\ntrue\n");
    EXPECT_EQ(RC_FAILURE, importFrom(file));
    EXPECT_EQ((QStringList{"Current deploy status is Staging. ImportConfig command is not allowed"}), out);
    seedSettings(QJsonObject{{"RequestStatus", "Staging"}, {"OperationMode", "Offline"}});
    EXPECT_EQ(0, importFrom(file));
    seedSettings();
    EXPECT_EQ(RC_FAILURE, importFrom(sandbox->path("missing.dat")));
    EXPECT_TRUE(out.contains(QStringLiteral("Config file %1 does not exist in QPK").arg(sandbox->path("missing.dat"))));
    writeText(file, "[<SAVELOGS>]\ntrue\n[<BOGUS>]\nx\n");
    EXPECT_EQ(RC_FAILURE, importFrom(file));
    EXPECT_TRUE(out.contains(QStringLiteral("Error while reading config file %1").arg(file)));
    EXPECT_FALSE(settingsValue("SaveLogs").toBool());
}

TEST_F(ConfigFileTest, AnExportReadsBackAndAMaskedBaselineIsSkipped)
{
    seedRoot(QJsonObject{{"Mode", "AutoStage"}, {"PollingIntervalInMinutes", 45}});
    seedSettings(QJsonObject{{"SaveLogs", true}, {"StageRetryCount", 6}, {"UriBaseline", "https://u:p@r/b.iso"}});
    ASSERT_EQ(0, exportTo(file, false, true));
    seedRoot();
    seedSettings(QJsonObject{{"UriBaseline", "https://u:p@r/b.iso"}});
    ASSERT_EQ(0, importFrom(file, true));
    EXPECT_EQ("AutoStage", rootString("Mode"));
    EXPECT_EQ(45, rootValue("PollingIntervalInMinutes").toInt());
    EXPECT_TRUE(settingsValue("SaveLogs").toBool());
    EXPECT_EQ(6, settingsValue("StageRetryCount").toInt());
    EXPECT_EQ("https://u:p@r/b.iso", settingsValue("UriBaseline").toString());
    EXPECT_TRUE(out.contains(
        "Configuration settings imported successfully and will take effect during stage/deploy operation"));
    CGlobal::isAuto = false;
}

TEST_F(ConfigFileTest, ASelfUpdateBackupRestoresTheInventory)
{
    seedRoot(QJsonObject{{"IsSelfUpdate", true}});
    seedInventory(QJsonObject{{"NodeStatus", "Success"}, {"ComponentCount", 2}});
    ASSERT_EQ(0, exportTo(file, false, true)) << qPrintable(out.join("\n"));
    seedInventory(QJsonObject{{"NodeStatus", "Other"}});
    seedRoot();
    ASSERT_EQ(0, importFrom(file, true));
    EXPECT_TRUE(rootValue("IsSelfUpdate").toBool());
    EXPECT_EQ("Success", resource(paths::inventory).value("NodeStatus").toString());
}

TEST_F(ConfigFileTest, TheReaderRefusesAnOverlongLinesEntryOrALargeFileAndLogsARefusedValueCutShort)
{
    CRISInterface& r = make();
    CImportConfigCommandExecutor imp(false, true, r, {}, {}, false, false);
    const int line = CExportConfigCommandExecutor::kConfigLineMaxBytes;
    const int file_ = int(CExportConfigCommandExecutor::kConfigFileMaxBytes);
    // Comment lines fill a file up to a bound; the entry after them must still be read.
    const auto filled = [](int total, int lineLength) {
        QByteArray text;
        const QByteArray comment = "#" + QByteArray(lineLength - 1, 'c') + "\n";
        const QByteArray entry = "[<SAVELOGS>]\ntrue\n";
        while (text.size() + comment.size() + entry.size() <= total)
            text += comment;
        text += QByteArray(total - text.size() - entry.size() - 1, '#') + "\n";
        return text + entry;
    };
    // An over-long line refuses its own entry and the reading goes on; only an
    // over-large file is refused whole.
    struct Case {
        const char* name;
        QByteArray text;
        bool read;
        QString logged;  // for a refused line, also the refusal's message
    };
    const QByteArray saveLogs = "[<SAVELOGS>]\ntrue\n";
    const Case cases[] = {
        {"a line at the bound", "#" + QByteArray(line - 1, 'x') + "\n" + saveLogs, true, QString()},
        {"a line one byte over", "#" + QByteArray(line, 'x') + "\n" + saveLogs, true,
         QStringLiteral("line 1 refused: it is longer than %1 bytes").arg(line)},
        {"an overlong value", "[<STAGINGDIRECTORY>]\n/" + QByteArray(2 * line, 'v') + "\n" + saveLogs, true,
         QStringLiteral("Configuration key STAGINGDIRECTORY refused: its value is longer than %1 bytes").arg(line)},
        {"an overlong key line", "  [<" + QByteArray(line, 'K') + ">]\nvalue\n" + saveLogs, true,
         QStringLiteral("line 1 refused: it is longer than %1 bytes").arg(line)},
        {"a value of 4 MiB", "[<STAGINGDIRECTORY>]\n/" + QByteArray(4 * 1024 * 1024, 'v') + "\n", false,
         QStringLiteral("it is larger than %1 bytes").arg(file_)},
        {"a file at the bound", filled(file_, 1000), true, QString()},
        {"a file one byte over", filled(file_ + 1, 1000), false,
         QStringLiteral("it is larger than %1 bytes").arg(file_)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file, c.text);
        logs->clear();
        QList<QSharedPointer<CHIntent> > entries;
        EXPECT_EQ(c.read, imp.readConfigFileContents(file, entries));
        if (c.read) {
            const QStringList refused = CExportConfigCommandExecutor::takeRefusedEntries(entries);
            EXPECT_EQ(c.logged.isEmpty() ? QStringList() : QStringList{refused.value(0)}, refused);
            EXPECT_TRUE(refused.value(0).contains(c.logged)) << qPrintable(refused.value(0));
            ASSERT_EQ(1, entries.size());
            bool ok = false;
            EXPECT_EQ("SAVELOGS", entries[0]->gs("parameter_name", ok));
            EXPECT_EQ("true", entries[0]->gs("parameter_value", ok));
        }
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(logs->anyContains(c.logged)) << qPrintable(logs->text().right(2000));
        }
        EXPECT_LT(logs->text().size(), 4000) << "no line is logged whole";
    }

    // A refused value within the bound is logged cut short, its credentials masked.
    writeText(file, "[<BASELINEURI>]\nftp://user:hidden@host/" + QByteArray(30000, 'u') + "\n");
    logs->clear();
    QList<QSharedPointer<CHIntent> > entries;
    EXPECT_FALSE(imp.readConfigFileContents(file, entries));
    EXPECT_TRUE(logs->anyContains("for parameter BASELINEURI is invalid")) << qPrintable(logs->text().right(2000));
    EXPECT_TRUE(logs->anyContains("characters)"));
    EXPECT_FALSE(logs->anyContains("hidden"));
    EXPECT_LT(logs->text().size(), 4000);
}

// The settings backup written before the engine's deploy goes to its own
// folder (made owner-only when missing) through a new file and a rename: a
// link or another user's file in its place is replaced, not written through;
// in a folder others may write, or below one another user owns, nothing is
// written at all.
TEST_F(ConfigFileTest, TheInstallingBackupIsWrittenOnlyIntoAFolderOfItsOwn)
{
    const QString backup = installingbackup::path();
    const QString folder = QFileInfo(backup).absolutePath();
    const QString target = sandbox->path(QStringLiteral("root-only.dat"));
    auto chmodTo = [](const QString& path, mode_t mode) {
        ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), mode));
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool written;
    };
    const Case cases[] = {
        {"no folder yet", [&] { QDir(folder).removeRecursively(); }, true},
        {"a link planted at the file", [&] { writeText(target, "kept"); ASSERT_TRUE(QFile::link(target, backup)); }, true},
        {"another user's file there first",
         [&] { writeText(backup, "theirs"); ASSERT_EQ(0, ::chown(QFile::encodeName(backup).constData(), 65534, 65534)); },
         true},
        {"a folder others may write", [&] { chmodTo(folder, 0777); }, false},
        {"a folder of another user", [&] { ASSERT_EQ(0, ::chown(QFile::encodeName(folder).constData(), 65534, 65534)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        c.arrange();
        const QString before = QFileInfo(backup).isSymLink() ? QString() : fileText(backup);
        CRISInterface& r = make();
        QSharedPointer<CCommandExecutor> e = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
            false, true, installingbackup::requestedName(), r, true);
        ASSERT_EQ(c.written, !e.isNull());
        if (!c.written) {
            EXPECT_EQ(before, fileText(backup));
            continue;
        }
        printed([&] { EXPECT_EQ(0, e->execute()); });
        struct stat st {};
        ASSERT_EQ(0, ::lstat(QFile::encodeName(backup).constData(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(::geteuid(), st.st_uid);
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_TRUE(fileText(backup).contains(QStringLiteral("[<MODE>]\nOnDemand\n")));
        ASSERT_EQ(0, ::lstat(QFile::encodeName(folder).constData(), &st));
        EXPECT_EQ(0u, st.st_mode & 022);
        if (QFileInfo::exists(target)) {
            EXPECT_EQ("kept", fileText(target));
        }
        QFile::remove(target);
    }
}

// A value the console wrote past the reader's line bound is left out of the
// export, which names it; a file that carries one anyway loses only that key.
TEST_F(ConfigFileTest, AnOverlongValueIsNotExportedAndCostsTheImportOnlyItsOwnKey)
{
    const QString longFolder = staging + "/" + QString(CExportConfigCommandExecutor::kConfigLineMaxBytes, 'd');
    const QString longName = QString(CExportConfigCommandExecutor::kConfigLineMaxBytes + 1, 'n');
    seedRoot(QJsonObject{{"StagingDirectory", longFolder}, {"OXUCompName", longName}, {"PollingIntervalInMinutes", 45}});
    seedSettings(QJsonObject{{"SaveLogs", true}});
    ASSERT_EQ(RC_COMMAND_NOT_ALLOWED, exportTo(file, false, true));
    for (const char* key : {"OXUCOMPNAME", "STAGINGDIRECTORY"})
        EXPECT_TRUE(out.contains(QStringLiteral("Configuration key %1 not exported: its stored value would not read back")
                                     .arg(key)))
            << key;
    const QString text = fileText(file);
    EXPECT_FALSE(text.contains("[<STAGINGDIRECTORY>]"));
    EXPECT_FALSE(text.contains("[<OXUCOMPNAME>]"));
    EXPECT_TRUE(text.contains("[<ISSELFUPDATE>]\nfalse\n"));

    // Its own import reads the whole file back.
    seedRoot();
    seedSettings();
    EXPECT_EQ(0, importFrom(file, true));
    EXPECT_EQ(45, rootValue("PollingIntervalInMinutes").toInt());
    EXPECT_TRUE(settingsValue("SaveLogs").toBool());

    // A hand-made file with an over-long value: the rest is stored, the key is named, 14.
    seedRoot();
    seedSettings();
    writeText(file, "[<STAGINGDIRECTORY>]\n" + longFolder.toUtf8() + "\n[<SAVELOGS>]\ntrue\n[<MODE>]\nAutoStage\n");
    EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, importFrom(file));
    EXPECT_TRUE(out.contains(QStringLiteral("Configuration key STAGINGDIRECTORY refused: its value is longer than %1 bytes")
                                 .arg(CExportConfigCommandExecutor::kConfigLineMaxBytes)));
    EXPECT_TRUE(settingsValue("SaveLogs").toBool());
    EXPECT_EQ("AutoStage", rootString("Mode"));
    EXPECT_EQ(staging, rootString("StagingDirectory"));
    CGlobal::isAuto = false;
}

// Every form the value rule accepts stores what it means, also from a file,
// which hands the value over as read.
TEST_F(ConfigFileTest, AnImportedRebootAllowedStoresWhatTheValueMeans)
{
    const std::pair<const char*, bool> cases[] = {
        {"yes", true}, {"YES", true}, {"Yes", true}, {"true", true}, {"TRUE", true},
        {"no", false}, {"NO", false}, {"false", false}, {"False", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        seedSettings(QJsonObject{{"RebootAllowed", !c.second}});
        writeText(file, QByteArray("[<REBOOTALLOWED>]\n") + c.first + "\n");
        EXPECT_EQ(0, importFrom(file));
        EXPECT_EQ(QJsonValue(c.second), settingsValue("RebootAllowed"));
    }
}
