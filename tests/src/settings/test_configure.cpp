// CONFIGURE's task run against kelsim, the real gpg and python: the program
// joined from its chunks by number, its signature checked in a keyring of its
// own, the tasks run by Order with their results per exit table, a task left
// Running by an interrupted run, the name rules of a task's program, and the
// stage run's floppy.
#include "tests/src/settings/test_configure_fixture.h"

#include "common/src/stagingfolder.h"

#include <sys/stat.h>

using namespace oxutest;

namespace {

// The task type and the name asked for on the command line can differ. A task of type STORAGE is
// selected with LOCALSTORAGE and runs localStorageActuatorZIP, while BIOS is spelled the same in
// both places.
const QString kBios = QStringLiteral("BIOS");
const QString kStorage = QStringLiteral("STORAGE");

// A file that cannot be opened gives the same empty array as an empty file. Comparing the result
// with the non-empty program therefore fails in both cases, and no separate existence check is
// needed.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(ConfigureTest, TwelveChunksAreJoinedByTheirNumberAndTheProgramRunsInTheWorkFolder)
{
    seedTasks({task(kBios, 1)});
    // Twelve chunks are needed because two-digit numbers are where text order and number order
    // part: by name, biosActuatorZIP10 sorts before biosActuatorZIP2. With nine or fewer, a join
    // in text order would still pass.
    storeProgram(kBios, 12);
    stageSignature(kBios);

    EXPECT_EQ(0, configure({QStringLiteral("BIOS")})) << qPrintable(logs->text().right(3000));

    const QString folder = CConfigureCommandExecutor::getConfigureFolderPath();
    // The whole content is compared, so a chunk that is missing, doubled or out of place shows up
    // here.
    EXPECT_EQ(ConfigureMaterial::get().program, fileBytes(folder + QStringLiteral("biosActuatorZIP")));
    ASSERT_EQ(1, runs().size());
    EXPECT_EQ(folder + QStringLiteral("biosActuatorZIP"), runs().at(0).value("argv").toArray().at(0).toString());
    // Both sides go through canonicalPath because the folder string ends in a slash and the
    // sandbox may be reached through a symbolic link. A plain string comparison could fail for the
    // same folder.
    EXPECT_EQ(QDir(folder).canonicalPath(), QDir(runs().at(0).value("cwd").toString()).canonicalPath());
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Activated", "Success")}));
    // The console sees the outcome as well.
    EXPECT_EQ(results(paths::consoleTasks), (QList<QPair<QString, QString> >{outcome("Activated", "Success")}));
    // No floppy key reached the keyring of the user the program runs as.
    EXPECT_FALSE(QFileInfo::exists(defaultKeyring));
}

TEST_F(ConfigureTest, ALoneChunkTakesTheProgramsName)
{
    seedTasks({task(kStorage, 1)});
    // The only chunk carries number 7, so numbering need not start at 1 and a gap before it is no
    // error. The file that runs must still have the name without a digit.
    putBlob(QStringLiteral("tmp"), QStringLiteral("localStorageActuatorZIP7"), ConfigureMaterial::get().program);
    stageSignature(kStorage);

    EXPECT_EQ(0, configure({QStringLiteral("LOCALSTORAGE")})) << qPrintable(logs->text().right(3000));
    EXPECT_EQ(QStringList{QStringLiteral("localStorageActuatorZIP")}, programsRun());
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Activated", "Success")}));
}

TEST_F(ConfigureTest, OnlyAGoodSignatureByAStagedKeyLetsTheProgramRun)
{
    const ConfigureMaterial& m = ConfigureMaterial::get();
    QByteArray altered = m.program;
    // Flipping the lowest bit of the middle byte keeps the length unchanged, so only the signature
    // check can tell this program from the good one. The write detaches the implicitly shared
    // copy, and the program in m stays intact for the other cases.
    altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x01);
    struct Case {
        const char* name;
        QByteArray stored;
        QByteArray signature;
        QList<QByteArray> keys;
        bool runs;
    };
    // Each refused case spoils one thing: the program, the match between signature and staged key,
    // the presence of a key, or the signature's form. The second case lists the unrelated key
    // first, so a check that looked at the first key alone would fail it.
    const Case cases[] = {
        {"good", m.program, m.signature, {m.signerKey}, true},
        {"good among other keys", m.program, m.signature, {m.otherKey, m.signerKey}, true},
        {"program altered", altered, m.signature, {m.signerKey}, false},
        {"signer's key missing", m.program, m.otherSignature, {m.signerKey}, false},
        {"no key staged", m.program, m.signature, {}, false},
        {"signature is not one", m.program, QByteArray("not a signature\n"), {m.signerKey}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run record and the signature folder outlast a pass of the loop. Without clearing
        // them, runs() would count earlier cases, and the case with no staged key could find one
        // left by the case before it.
        QFile::remove(probe + QStringLiteral("/runs.jsonl"));
        QDir(signatureFolder).removeRecursively();
        seedTasks({task(kBios, 1)});
        storeProgram(kBios, 3, c.stored);
        stageSignature(kBios, c.signature, c.keys);

        const int result = configure({QStringLiteral("BIOS")});
        EXPECT_EQ(c.runs ? 0 : 1, result);
        EXPECT_EQ(c.runs ? 1 : 0, runs().size());
        EXPECT_EQ(results(), (QList<QPair<QString, QString> >{
                                 c.runs ? outcome("Activated", "Success") : outcome("Failed", "SignatureValidationFailed")}));
        // A signature failure is found before the program starts and its message id is printed.
        // This differs from a failure reported by the program's own exit code, which reaches the
        // task but not the output.
        if (!c.runs) {
            EXPECT_TRUE(out.contains(QStringLiteral("SignatureValidationFailed"))) << qPrintable(out.join('\n'));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(defaultKeyring));
}

TEST_F(ConfigureTest, TheProgramsExitCodeBecomesTheTasksOutcome)
{
    struct Case {
        QString type;
        int code;
        const char* state;
        const char* messageId;
    };
    // The table is per type. Exit 16 is a success for storage but an unknown code for BIOS, and
    // exit 1 gives a different message id for each. Codes without an entry, such as 12 and 172 for
    // storage or 5 for BIOS, fall back to IncorrectExitCodeForConfigure.
    const Case cases[] = {
        {kBios, 0, "Activated", "Success"},
        {kStorage, 0, "Activated", "Success"},
        {kStorage, 16, "Activated", "Success"},
        {kBios, 16, "Failed", "IncorrectExitCodeForConfigure"},
        {kStorage, 12, "Failed", "IncorrectExitCodeForConfigure"},
        {kStorage, 172, "Failed", "IncorrectExitCodeForConfigure"},
        {kBios, 1, "Failed", "BiosSettingFailLoadSettingsBlob"},
        {kBios, 4, "Failed", "BiosSettingFailValidateSettings"},
        {kBios, 101, "Failed", "BiosSettingInternalError"},
        {kBios, 201, "Failed", "BiosWriteResultToBlobFailed"},
        {kBios, 5, "Failed", "IncorrectExitCodeForConfigure"},
        {kStorage, 1, "Failed", "LssStorageSettingFailLoadSettingsBlob"},
        {kStorage, 13, "Failed", "LssInternalErrorDuringExecution"},
        {kStorage, 15, "Failed", "LssMismatchConfigurationsNotSupportedAcuDrivetype"},
        {kStorage, 111, "Failed", "LssSetPriorityPrimaryFailed"},
        {kStorage, 171, "Failed", "LssR260TMismatchGuid"},
        {kStorage, 173, "Failed", "LssUnableDeleteLogicalDrive"},
    };
    // Programs and signatures are stored once, since only the task and the exit code change from
    // case to case.
    storeProgram(kBios, 2);
    storeProgram(kStorage, 2);
    stageSignature(kBios);
    stageSignature(kStorage);
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 exit %2").arg(c.type).arg(c.code)));
        // Seeding again puts the task back to Pending. A task still Activated from the case before
        // would be skipped and its program would not run.
        seedTasks({task(c.type, 1)});
        // Without a program name the exit code applies to whichever program runs, so the same call
        // serves both types.
        setCode(c.code);
        const bool success = QLatin1String(c.state) == QLatin1String("Activated");
        // Both types are asked for although one task is seeded. A selected type that has no task
        // does not turn the result into a failure.
        EXPECT_EQ(success ? 0 : 1, configure({QStringLiteral("BIOS,LOCALSTORAGE")}));
        EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome(c.state, c.messageId)}));
        // The outcome of a run program is never printed.
        EXPECT_FALSE(out.join('\n').contains(QLatin1String(c.messageId))) << qPrintable(out.join('\n'));
    }
}

TEST_F(ConfigureTest, TasksRunByOrderAndAFailureLeavesTheRestPending)
{
    storeProgram(kBios, 2);
    storeProgram(kStorage, 2);
    stageSignature(kBios);
    stageSignature(kStorage);

    // Listed storage first; Order puts the BIOS task first.
    seedTasks({task(kStorage, 2), task(kBios, 1)});
    // Types are accepted in lower case and separated by a space here; the other calls use capitals
    // and a comma.
    EXPECT_EQ(0, configure({QStringLiteral("bios localstorage")}));
    EXPECT_EQ(programsRun(), (QStringList{QStringLiteral("biosActuatorZIP"), QStringLiteral("localStorageActuatorZIP")}));
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Activated", "Success"), outcome("Activated", "Success")}));

    // The record of the first half has to go, or programsRun() would still list the storage
    // program and hide whether the second half stopped in time.
    QFile::remove(probe + QStringLiteral("/runs.jsonl"));
    seedTasks({task(kStorage, 2), task(kBios, 1)});
    // Only the BIOS program gets exit 3, so the storage task stays Pending because the run stopped
    // and not because its own program failed.
    setCode(3, QStringLiteral("biosActuatorZIP"));
    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS,LOCALSTORAGE")}));
    EXPECT_EQ(programsRun(), QStringList{QStringLiteral("biosActuatorZIP")});
    // Results come in the order of the task list, not in the order of running. Storage is listed
    // first, so its Pending stands before the failure that caused it.
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Pending", ""),
                                                         outcome("Failed", "BiosSettingFailApplySettings")}));
}

TEST_F(ConfigureTest, OfTwoTasksWithOneOrderOnlyTheLaterRunsAndUnselectedTypesAreLeftAlone)
{
    storeProgram(kBios, 2);
    storeProgram(kStorage, 2);
    stageSignature(kBios);
    stageSignature(kStorage);

    // Both tasks have Order 1 and BIOS is listed last, so BIOS runs. The storage task stays
    // Pending, yet the exit code is 0: a task displaced this way does not count as a failure.
    seedTasks({task(kStorage, 1), task(kBios, 1)});
    EXPECT_EQ(0, configure({QStringLiteral("BIOS,LOCALSTORAGE")}));
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Pending", ""), outcome("Activated", "Success")}));

    // Only BIOS asked for: the storage task is not touched and counts as done.
    QFile::remove(probe + QStringLiteral("/runs.jsonl"));
    seedTasks({task(kStorage, 1)});
    EXPECT_EQ(0, configure({QStringLiteral("BIOS")}));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Pending", "")}));
}

TEST_F(ConfigureTest, ATaskLeftRunningIsReportedFailedAndOneAlreadyDoneIsSkipped)
{
    storeProgram(kBios, 2);
    storeProgram(kStorage, 2);
    stageSignature(kBios);
    stageSignature(kStorage);

    // A task found Running is not started again. It is set to Failed with UnableToRunScript, and
    // like any failure it ends the run, so the storage task with Order 2 stays Pending.
    seedTasks({task(kBios, 1, QStringLiteral("Running")), task(kStorage, 2)});
    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS,LOCALSTORAGE")}));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Failed", "UnableToRunScript"), outcome("Pending", "")}));

    // An Activated task is passed over and the run goes on to Order 2. Its message id stays empty
    // in the results below, which shows that the skipped task was not given a new outcome.
    seedTasks({task(kBios, 1, QStringLiteral("Activated")), task(kStorage, 2)});
    EXPECT_EQ(0, configure({QStringLiteral("BIOS,LOCALSTORAGE")}));
    EXPECT_TRUE(out.contains(QStringLiteral("No configuration requested for BIOS; skipping configuration for BIOS")))
        << qPrintable(out.join('\n'));
    EXPECT_EQ(programsRun(), QStringList{QStringLiteral("localStorageActuatorZIP")});
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Activated", ""), outcome("Activated", "Success")}));
}

TEST_F(ConfigureTest, AProgramNameMustNameThePlainNamespaceAndTheTypesProgram)
{
    storeProgram(kBios, 2);
    stageSignature(kBios);
    // A file the program must never read, run or list.
    writeFile(sandbox->path(QStringLiteral("elsewhere")), ConfigureMaterial::get().program);
    struct Case {
        QString programName;
        const char* messageId;
    };
    // The two message ids mark two stages. InvalidConfigureScript means that the name itself was
    // refused: no namespace, an empty or overlong one, one with spaces, a trailing slash, or
    // another type's program. ScriptReadFromBlobFailed means that the name got past that check but
    // no chunks could be had for it.
    const Case cases[] = {
        {QStringLiteral("biosActuatorZIP"), "InvalidConfigureScript"},
        {QStringLiteral("/tmp/localStorageActuatorZIP"), "InvalidConfigureScript"},
        {QStringLiteral("/tmp/.."), "InvalidConfigureScript"},
        {QStringLiteral("/tmp/biosActuatorZIP/"), "InvalidConfigureScript"},
        {QStringLiteral("/tmp --write --key x/biosActuatorZIP"), "InvalidConfigureScript"},
        {QStringLiteral("/") + QString(65, QLatin1Char('n')) + QStringLiteral("/biosActuatorZIP"), "InvalidConfigureScript"},
        {QStringLiteral("//biosActuatorZIP"), "InvalidConfigureScript"},
        // Two parts: nothing is listed.
        {QStringLiteral("tmp/biosActuatorZIP"), "ScriptReadFromBlobFailed"},
        // A plain namespace without the program's chunks.
        {QStringLiteral("/other.ns_1/biosActuatorZIP"), "ScriptReadFromBlobFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.programName));
        seedTasks({task(kBios, 1, QStringLiteral("Pending"), c.programName)});
        EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS")}));
        EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Failed", c.messageId)}));
        EXPECT_TRUE(out.contains(QLatin1String(c.messageId))) << qPrintable(out.join('\n'));
    }
    // The run record is not cleared inside the loop, so this one check covers the whole table.
    EXPECT_TRUE(runs().isEmpty());
    // The listing with a leading "/" names the namespace: three parts.
    seedTasks({task(kBios, 1, QStringLiteral("Pending"), QStringLiteral("/tmp/biosActuatorZIP"))});
    // The same stored chunks and signature work once the name is right. This shows that the
    // refusals above came from the names and not from an incomplete setup.
    EXPECT_EQ(0, configure({QStringLiteral("BIOS")}));
}

TEST_F(ConfigureTest, TheWorkFolderIsPrivateAndHoldsOnlyThisFetchsChunks)
{
    seedTasks({task(kBios, 1)});
    // Two chunks are stored, so the stale file written below takes the next number, 3. If it
    // survived, the join would be chunk 1, chunk 2 and then "stale", and the signature would no
    // longer match.
    storeProgram(kBios, 2);
    stageSignature(kBios);
    // A chunk of an earlier fetch that would corrupt the join.
    const QString folder = CConfigureCommandExecutor::getConfigureFolderPath();
    // Left in the program's own (marked) staging folder by an earlier fetch.
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(CConfigureCommandExecutor::getStagingDirectoryPath()));
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("biosActuatorZIP3"), QByteArray("stale"));
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    EXPECT_EQ(0, configure({QStringLiteral("BIOS")})) << qPrintable(logs->text().right(3000));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("biosActuatorZIP3")));
    struct stat st {};
    // lstat reports on the entry itself. With stat, a link standing in the folder's place would
    // show the mode of its target.
    ASSERT_EQ(0, ::lstat(QFile::encodeName(folder).constData(), &st));
    // The folder was opened up to 0755 before the run, so 0700 here means that the run set the
    // mode itself and did not keep what it found.
    EXPECT_EQ(0700u, st.st_mode & 0777u);
}

TEST_F(ConfigureTest, AWorkFolderThatIsALinkIsNotFollowed)
{
    seedTasks({task(kBios, 1)});
    storeProgram(kBios, 2);
    stageSignature(kBios);
    const QString target = sandbox->path(QStringLiteral("victim"));
    QDir().mkpath(target);
    writeFile(target + QStringLiteral("/keep"), QByteArray("keep"));
    // Only the parent is created, which leaves the work folder's own name free for the link.
    QDir().mkpath(CConfigureCommandExecutor::getStagingDirectoryPath());
    // The folder path ends in a slash, and a link cannot be created under such a name. cleanPath
    // takes the slash off.
    const QString folder = QDir::cleanPath(CConfigureCommandExecutor::getConfigureFolderPath());
    ASSERT_TRUE(QFile::link(target, folder));

    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS")}));
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Failed", "ScriptReadFromBlobFailed")}));
    // Two kinds of damage through the link are ruled out: clearing old content, which would have
    // removed keep, and writing the fetched chunks, which would have left biosActuatorZIP1 in the
    // target.
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/keep")));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/biosActuatorZIP1")));
}

TEST_F(ConfigureTest, RefusalsAndEmptyTaskListsWriteNothing)
{
    storeProgram(kBios, 2);
    stageSignature(kBios);
    seedTasks({task(kBios, 1)});

    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS")}, false, false));
    // The whole output is compared, so the refusal has to be the only thing printed.
    EXPECT_EQ(out, QStringList{QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue")});
    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS")}, false, false, true));  // the stage run alike
    // No type is selected and this is not a stage run, so there is nothing to do. That counts as a
    // failure, not as an empty success.
    EXPECT_EQ(RC_FAILURE, configure({}, true));
    EXPECT_TRUE(logged(QStringLiteral("None of the flags are set. Configure operation will not do anything.")));
    // Checked after the three refusals together: had one of them touched the task, it would no
    // longer be Pending with an empty message id.
    EXPECT_EQ(results(), (QList<QPair<QString, QString> >{outcome("Pending", "")}));

    // Entries without Type or Order are left out; none left gives 1.
    QJsonObject noOrder = task(kBios, 1);
    // QJsonObject values are copies, so removing Order from baseline changes nothing in noOrder by
    // itself. Each level has to be inserted back into the one around it, from the inside out.
    QJsonObject props = noOrder.value("Properties").toObject();
    QJsonObject baseline = props.value("BaselineSettings").toObject();
    baseline.remove("Order");
    props.insert("BaselineSettings", baseline);
    noOrder.insert("Properties", props);
    ASSERT_EQ(200, put(paths::taskSettings, QJsonObject{{"TaskSettings", QJsonArray{noOrder}}}));
    ASSERT_EQ(200, put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray{noOrder}}}));
    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS")}));
    seedTasks({});
    EXPECT_EQ(RC_FAILURE, configure({QStringLiteral("BIOS")}));
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(ConfigureTest, WithServerSettingsTheConsolesTasksAreReadAndWrittenBack)
{
    storeProgram(kBios, 2);
    stageSignature(kBios);
    ASSERT_EQ(200, put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray{task(kBios, 1)}}}));
    // The other list is emptied on purpose. With the task present in the console's list alone, a
    // success can only come from reading that one.
    ASSERT_EQ(200, put(paths::taskSettings, QJsonObject{{"TaskSettings", QJsonArray{}}}));
    // The mark is taken after the setup's own PUT requests, which would otherwise be counted in
    // the last check.
    const int from = mark();

    EXPECT_EQ(0, configure({QStringLiteral("BIOS")}, true));
    EXPECT_EQ(results(paths::consoleTasks), (QList<QPair<QString, QString> >{outcome("Activated", "Success")}));
    EXPECT_EQ(0, count("PATCH", paths::taskSettings, from) + count("PUT", paths::taskSettings, from));
}

TEST_F(ConfigureTest, TheStageRunCopiesAMountedFloppysFilesIntoTheSignatureFolder)
{
    sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    const QString floppy = sandbox->path(QStringLiteral("media/floppy"));
    QDir().mkpath(floppy);
    writeFile(floppy + QStringLiteral("/localStorageActuatorZIP.sig"), ConfigureMaterial::get().signature);
    writeFile(floppy + QStringLiteral("/signer.pub"), ConfigureMaterial::get().signerKey);
    // A subfolder on the floppy must not be copied. The listing below asks for folders as well as
    // files, so a copied one would appear in it.
    QDir().mkpath(floppy + QStringLiteral("/sub"));
    QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
    // This text stands in for the host's mount table. It shows a USB vfat device already mounted
    // at the sandbox's floppy folder, which is why the run needs no virtual media.
    writeFile(sandbox->path(QStringLiteral("hosttools/mounts")),
              QStringLiteral("/dev/sdb on %1 type vfat (rw,usb)\n").arg(floppy).toUtf8());
    QDir().mkpath(signatureFolder);
    // A key from an earlier stage run has to disappear. If it stayed, programs signed with that
    // key would still be accepted.
    writeFile(signatureFolder + QStringLiteral("/old.pub"), QByteArray("old"));
    seedTasks({task(kStorage, 1)});
    const int from = mark();

    EXPECT_EQ(0, configure({}, false, true, true)) << qPrintable(logs->text().right(3000));
    QStringList staged = QDir(signatureFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(staged, (QStringList{QStringLiteral("localStorageActuatorZIP.sig"), QStringLiteral("signer.pub")}));
    // Already mounted: nothing inserted, nothing ejected.
    for (const QString& call : calls(from))
        EXPECT_FALSE(call.contains(QLatin1String("VirtualMedia"), Qt::CaseInsensitive)) << qPrintable(call);
    // The task run then finds what the stage run left.
    storeProgram(kStorage, 2);
    // stageSignature is not called in this test, so the check can only pass with the signature and
    // key copied from the floppy.
    EXPECT_EQ(0, configure({QStringLiteral("LOCALSTORAGE")}));
}

TEST_F(ConfigureTest, TheStageRunFailsWithoutAFloppyImageToMount)
{
    sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
    // An empty mount table means that no floppy is present, so the run has to look for an image in
    // the tasks.
    writeFile(sandbox->path(QStringLiteral("hosttools/mounts")), QByteArray());
    QJsonObject iso = task(kBios, 1);
    QJsonObject props = iso.value("Properties").toObject();
    QJsonObject baseline = props.value("BaselineSettings").toObject();
    baseline.insert("SourceUri", "http://console.example/keys.iso");
    props.insert("BaselineSettings", baseline);
    iso.insert("Properties", props);
    // The first list holds the task as task() builds it, the second one whose SourceUri names an
    // .iso. Neither yields a floppy image, and both must fail before any virtual media request is
    // sent.
    for (const QJsonArray& tasks : {QJsonArray{task(kBios, 1)}, QJsonArray{iso}}) {
        seedTasks(tasks);
        const int from = mark();
        EXPECT_EQ(RC_FAILURE, configure({}, false, true, true));
        EXPECT_TRUE(logged(QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect")));
        for (const QString& call : calls(from))
            EXPECT_FALSE(call.contains(QLatin1String("VirtualMedia"), Qt::CaseInsensitive)) << qPrintable(call);
    }
    EXPECT_TRUE(logged(QStringLiteral("Floppy URI not found in TaskSettings.")));
}

TEST(ConfigureChunkOrder, ChunkKeysAreJoinedByNumberAndOnlyWholeKeysCount)
{
    // The keys are listed out of order on purpose. The last lines hold near misses: a key with a
    // tail after its number, one with a letter in front, and one of another type's program. None
    // of them may appear among the BIOS keys.
    const QString listing = QStringLiteral(
        "biosActuatorZIP10\nbiosActuatorZIP2\nbiosActuatorZIP1\nbiosActuatorZIP12\nbiosActuatorZIP11\n"
        "biosActuatorZIP3\nbiosActuatorZIP4\nbiosActuatorZIP5\nbiosActuatorZIP6\nbiosActuatorZIP7\n"
        "biosActuatorZIP8\nbiosActuatorZIP9\nbiosActuatorZIP1.bak\nxbiosActuatorZIP4\nlocalStorageActuatorZIP1\n");
    QStringList expected;
    for (int n = 1; n <= 12; ++n)
        expected << QStringLiteral("biosActuatorZIP%1").arg(n);
    // The type is given as "bios" here and as "Storage" below, while tasks carry BIOS and STORAGE,
    // so the lookup must not depend on case. A type without a program, such as NIC, gives an empty
    // list.
    EXPECT_EQ(expected, CConfigureCommandExecutor::chunkKeysOf(listing, QStringLiteral("bios")));
    EXPECT_EQ(QStringList{QStringLiteral("localStorageActuatorZIP1")},
              CConfigureCommandExecutor::chunkKeysOf(listing, QStringLiteral("Storage")));
    EXPECT_TRUE(CConfigureCommandExecutor::chunkKeysOf(listing, QStringLiteral("NIC")).isEmpty());
}

TEST_F(ConfigureTest, ABusyVirtualMediaIsTriedThreeTimesBeforeTheStageRunFails)
{
    sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    // Both waits are set low so that the retries do not hold up the test.
    sandbox->set(HostKey::ConfigureFloppyRetryWait, 10);
    sandbox->set(HostKey::MediaInsertWait, 10);
    QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
    // With nothing mounted, the run must try to insert the image, which is the step that meets the
    // busy device.
    writeFile(sandbox->path(QStringLiteral("hosttools/mounts")), QByteArray());
    QJsonObject withImage = task(kBios, 1);
    QJsonObject props = withImage.value("Properties").toObject();
    QJsonObject baseline = props.value("BaselineSettings").toObject();
    // Scheme and ending in capitals are accepted.
    baseline.insert("SourceUri", "HTTPS://console.example/keys.IMG");
    props.insert("BaselineSettings", baseline);
    withImage.insert("Properties", props);
    seedTasks({withImage});
    kelsim->post("/mediafaults", QJsonObject{{"busy", true}});

    EXPECT_EQ(RC_FAILURE, configure({}, false, true, true));
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(logged(QStringLiteral("console.example/keys.IMG] mount attempt %1 retry count 3").arg(attempt)))
            << attempt << qPrintable(logs->text().right(3000));
    // Three attempts have two waits between them. A third wait would mean that the run sleeps
    // after its last attempt, when nothing is left to try.
    EXPECT_EQ(2, logs->text().count(QStringLiteral("Mount attempt failed sleeping for")));
    EXPECT_TRUE(logged(QStringLiteral("Kel Virtual Media is busy.")));
}
