// CInstall: the payload search through nested zips, bundle and ".vmexe" runs
// against the esxcli stand-in and fakevmexe, outcomes and retries, clean-up of
// the staging folder, the shared component log and the per-component log.
#include "src/queued/install.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"
#include "tests/src/queued/install_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>

using installtest::InstallTest;
using installtest::ZipEntry;

namespace {

// What one deployment handed back. The two texts start as recognisable fillers, so a test can tell
// an output argument that was never written from one that was set to an empty or default value.
struct Deployed {
    int result = 0;
    QString componentLog = QStringLiteral("untouched log");
    QString messageId = QStringLiteral("untouched id");
};

// Takes the permission bits with lstat, so a symbolic link is described itself and not its target.
// A path that cannot be examined gives 0, which makes a comparison with an expected mode such as
// owner-execute fail instead of passing by accident.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

class ComponentInstall : public InstallTest {
protected:
    // Runs one deployment from the staging folder with a new CInstall, so no object state passes
    // from one call to the next. The seventh argument goes in as 7 and must come back as 7, which
    // pins that deployVMwareComponent leaves it alone.
    Deployed deploy(const QString& file, const QStringList& parameters = {})
    {
        Deployed d;
        long long unused = 7;
        CInstall install;
        d.result = install.deployVMwareComponent(staging, file, parameters, false, d.componentLog, d.messageId, unused, 0);
        EXPECT_EQ(unused, 7);
        return d;
    }
    // The depth counts the archives around the payload, Comp.zip included: 1 puts bundle.zip
    // directly in Comp.zip, while 3 makes it end up at Comp/inner1/inner2/bundle.zip once
    // everything is unpacked.
    void bundleComponent(int depth = 1) { makeComponent(QStringLiteral("Comp.zip"), {{"bundle.zip", bundleBytes()}}, depth); }
    // Besides the installer the archive carries a file in a subfolder, which gives the permission
    // test both a nested folder and a nested file to look at.
    void installerComponent(int depth = 1)
    {
        makeComponent(QStringLiteral("Comp.zip"), {{"Comp.vmexe", installerBytes()}, {"data/payload.bin", "fw"}}, depth);
    }
};

// Where the payload lies decides how many archives are unpacked and validated;
// whatever happens, nothing of the component stays in the staging folder.
TEST_F(ComponentInstall, PayloadIsFoundUpToThreeArchivesDeepAndTheStagingFolderIsLeftClean)
{
    // The component is built by a function and not once up front, because every deployment removes
    // it from the staging folder. The three counts are the expected calls: validations are the
    // "vib list" calls, one for each nested zip tried as a bundle.
    struct Case {
        const char* name;
        std::function<void()> make;
        int result;
        int validations;
        int installs;
        int installerRuns;
    };
    // Comp.zip itself is not validated, only what lies inside it. At depth 3 two inner zips are
    // rejected and bundle.zip is accepted, which makes 3 validations and 1 install. At depth 4 the
    // three validations are spent on inner zips and the bundle is never reached. An installer
    // needs no validation, so at depth 2 the single one is for the zip around it. With two
    // candidate zips the search gives up before validating either.
    const Case cases[] = {
        {"bundle directly in the component", [this] { bundleComponent(1); }, 0, 1, 1, 0},
        {"bundle two archives deep", [this] { bundleComponent(2); }, 0, 2, 1, 0},
        {"bundle three archives deep", [this] { bundleComponent(3); }, 0, 3, 1, 0},
        {"bundle four archives deep", [this] { bundleComponent(4); }, RC_QUEUE_ITEM_FAILED, 3, 0, 0},
        {"installer directly in the component", [this] { installerComponent(1); }, 0, 0, 0, 1},
        {"installer one archive deeper", [this] { installerComponent(2); }, 0, 1, 0, 1},
        {"two zips besides metadata.zip",
         [this] {
             makeComponent(QStringLiteral("Comp.zip"),
                              {{"a.zip", bundleBytes()}, {"b.zip", bundleBytes()}, {"metadata.zip", "m"}});
         },
         RC_QUEUE_ITEM_FAILED, 0, 0, 0},
        {"no zip and no installer",
         [this] { makeComponent(QStringLiteral("Comp.zip"), {{"readme.txt", "nothing"}}); }, RC_QUEUE_ITEM_FAILED, 0,
         0, 0},
        {"component that is not a zip",
         [this] { writeFile(QDir(staging).filePath(QStringLiteral("Comp.zip")), "garbage"); }, RC_QUEUE_ITEM_FAILED, 0,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call counts below are read from these two logs, so they must be gone before the
        // round starts, or the calls of earlier cases would be counted again.
        QFile::remove(sim(QStringLiteral("esxcli.log")));
        QFile::remove(sim(QStringLiteral("vmexe.log")));
        // A bystander in the same folder: the search must not pick it up, and the clean-up must
        // remove what belongs to Comp.zip while leaving this file in place.
        writeFile(QDir(staging).filePath(QStringLiteral("other.zip")), "another item's download");
        c.make();
        log->clear();

        const Deployed d = deploy(QStringLiteral("Comp.zip"));
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(esxcliCalls(QStringLiteral("software sources vib list -d ")).size(), c.validations);
        EXPECT_EQ(esxcliCalls(QStringLiteral("software vib install")).size(), c.installs);
        EXPECT_EQ(installerRuns().size(), c.installerRuns);
        EXPECT_EQ(stagingContent(), QStringList{QStringLiteral("other.zip")});
        // A search that finds no payload ends before any install attempt, so neither output text
        // is written and no audit event is sent. This differs from a failed install, which does
        // both.
        if (c.result == RC_QUEUE_ITEM_FAILED) {
            EXPECT_EQ(d.componentLog, QStringLiteral("untouched log"));
            EXPECT_EQ(d.messageId, QStringLiteral("untouched id"));
            EXPECT_EQ(log->countStarting(CLogger::LOG_ERROR, QStringLiteral("Failed to get the bundle zip from the component Comp.zip")), 1);
            EXPECT_TRUE(audit.events.isEmpty());
        }
        // Among the cases, this combination fits just the bundle four archives deep. The other
        // failures make no validation call and so do not get the nesting message.
        if (c.validations == 3 && c.result == RC_QUEUE_ITEM_FAILED) {
            EXPECT_TRUE(log->has(CLogger::LOG_ERROR,
                                 QStringLiteral("Component Comp.zip at location %1 has 4 number zip nesting levels, "
                                                "expected zip nesting level is 3").arg(staging)));
        }
        // Successful rounds leave an audit event behind. Without this the check for no events in a
        // later failing case would see it.
        audit.events.clear();
    }
}

// Each archive is unpacked into a folder named after it without the suffix, beside the archive:
// inner1.zip in Comp goes to Comp/inner1, and inner2.zip found there goes to Comp/inner1/inner2. A
// zip that fails validation is logged and then opened in turn.
TEST_F(ComponentInstall, NestedZipsThatAreNotBundlesAreReportedAndDescendedInto)
{
    bundleComponent(3);
    EXPECT_EQ(deploy(QStringLiteral("Comp.zip")).result, 0);
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, QStringLiteral("Zip file [%1/Comp/inner1.zip] is not a bundle zip file").arg(staging)));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO,
                         QStringLiteral("Zip file [%1/Comp/inner1/inner2.zip] is not a bundle zip file").arg(staging)));
    // The full path matters here: the tool must be given the bundle at the bottom of the chain,
    // not one of the zips that were rejected on the way.
    const QString bundle = staging + QStringLiteral("/Comp/inner1/inner2/bundle.zip");
    EXPECT_EQ(esxcliCalls(QStringLiteral("software vib install")),
              QStringList{QStringLiteral("software vib install -d ") + bundle});
    EXPECT_TRUE(log->has(CLogger::LOG_INFO,
                         QStringLiteral("Component bundle identified is bundle.zip at location %1/Comp/inner1/inner2").arg(staging)));
}

// The component tool's canned answers: the parser's code decides the outcome,
// the audit code and whether one more attempt is made.
TEST_F(ComponentInstall, BundleOutcomesFollowTheToolsOutputWithOneRetryOnDependencyOrOtherFailure)
{
    // The status is the code expected in the audit event and in the log's last line. It is
    // separate from the result: "reboot" has status 1 and "unchanged" has status 2, yet both
    // deployments return 0.
    struct Case {
        const char* outcomes;  // lines of esxcli.install
        int result;
        const char* messageId;
        int status;
        int installs;
    };
    // A single line answers both attempts, so "dependency" alone fails twice. With two lines the
    // second attempt gets the second answer: "other" then "reboot" ends as SystemResetRequired
    // with status 1, and nothing of the first failure remains in the result. "untrusted" is final
    // after one attempt.
    const Case cases[] = {
        {"success", 0, "Success", 0, 1},
        {"reboot", 0, "SystemResetRequired", 1, 1},
        {"unchanged", 0, "Success", 2, 1},
        {"dependency", RC_QUEUE_ITEM_FAILED, "UpdateDependencyFailure", -1, 2},
        {"other", RC_QUEUE_ITEM_FAILED, "UpdateFailed", -1, 2},
        {"untrusted", RC_QUEUE_ITEM_FAILED, "UpdateInvalidFile", -1, 1},
        {"dependency\nsuccess", 0, "Success", 0, 2},
        {"other\nreboot", 0, "SystemResetRequired", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcomes);
        QFile::remove(sim(QStringLiteral("esxcli.log")));
        writeFile(sim(QStringLiteral("esxcli.install")), QByteArray(c.outcomes) + '\n');
        // The previous deployment emptied the staging folder, so the component has to be made
        // again for this round.
        bundleComponent();
        audit.events.clear();
        log->clear();

        const Deployed d = deploy(QStringLiteral("Comp.zip"));
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.messageId, QLatin1String(c.messageId));
        EXPECT_EQ(esxcliCalls(QStringLiteral("software vib install")).size(), c.installs);
        // The first attempt is not announced as a retry, so two installs give one such line and a
        // single install gives none.
        EXPECT_EQ(log->countStarting(CLogger::LOG_INFO, QStringLiteral("Retrying the deployment of Comp.zip")),
                  c.installs - 1);
        // One event is sent for the whole deployment, after the last attempt, even when the tool
        // ran twice.
        ASSERT_EQ(audit.events.size(), 1);
        EXPECT_EQ(audit.events[0].code, c.status);
        EXPECT_EQ(audit.events[0].component, QStringLiteral("Comp.zip"));
        EXPECT_TRUE(audit.events[0].isInstall);
        EXPECT_EQ(audit.events[0].mode, 3);
        EXPECT_EQ(audit.events[0].logTo, 1);
        // The audit event and the caller receive the same text. It is framed by the entry tag with
        // the component name at the start and the return code with the end tag at the end, so a
        // "reboot" run closes with "Return Code : 1".
        EXPECT_EQ(audit.events[0].message, d.componentLog);
        EXPECT_TRUE(d.componentLog.startsWith(LOG_ENTRY_TAG + QStringLiteral("\nComponent name : Comp.zip\n")));
        EXPECT_TRUE(d.componentLog.endsWith(QStringLiteral("Return Code : %1").arg(c.status) + LOG_END_TAG));
        EXPECT_TRUE(stagingContent().isEmpty());
    }
}

// For a bundle the passed parameters are added to the default words and do not replace them, and
// the bundle path with its -d comes last. An installer treats its parameters differently: there
// they take the place of the defaults.
TEST_F(ComponentInstall, BundleToolGetsItsWordsThePassedParametersAndTheBundlePathWithOutputInTheConsoleLog)
{
    bundleComponent();
    const QString bundle = staging + QStringLiteral("/Comp/bundle.zip");
    Deployed d = deploy(QStringLiteral("Comp.zip"));
    EXPECT_EQ(esxcliCalls(QStringLiteral("software vib install")),
              QStringList{QStringLiteral("software vib install -d ") + bundle});
    // The console output (standard output and error together) is what the log carries.
    EXPECT_TRUE(d.componentLog.contains(QStringLiteral("Installation Result\n   Message: Operation finished successfully.")));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, QStringLiteral("Setting the default sw component parameters software vib install")));
    // The logged command is written like a shell line with a redirection, but it is a description
    // for the reader of the log. The console log it names lies inside the component's own folder
    // and so disappears with the clean-up. Passing all three values to one arg() call keeps a
    // percent sign in a path from being taken for a placeholder.
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, QStringLiteral("Deploying component (%1) using command (%2 software vib install -d %1 "
                                                           ">& %3/Comp/Comp.log)")
                                                .arg(bundle, CHostSettings::text(HostKey::EsxcliCommand), staging)));

    // The next check compares the complete list of install calls, so the first deployment's call
    // must be removed.
    QFile::remove(sim(QStringLiteral("esxcli.log")));
    bundleComponent();
    deploy(QStringLiteral("Comp.zip"), {QStringLiteral("--no-sig-check"), QStringLiteral("a b")});
    EXPECT_EQ(esxcliCalls(QStringLiteral("software vib install")),
              QStringList{QStringLiteral("software vib install --no-sig-check a b -d ") + bundle});
    // An argument with a blank stays one argument: nothing passes through a shell.
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, QStringLiteral("Appending passed parameters to defualt sw component parameters "
                                                           "software vib install --no-sig-check a b")));
}

TEST_F(ComponentInstall, UnreadableConsoleLogAfterAFailedAttemptKeepsTheFirstOutcomeAndFails)
{
    // The second attempt's console log cannot be written (a folder stands in its way).
    writeFile(sim(QStringLiteral("esxcli.install")), "dependency\nsuccess\n");
    // The answers are a dependency failure, which earns a retry, and then a success. The success
    // must not count, because its output cannot be read back.
    bundleComponent();
    const QString tool = sandbox->path(QStringLiteral("esxcli-then-block"));
    writeFile(tool, QStringLiteral("#!/bin/sh\n\"%1\" \"$@\"; s=$?\ncase \"$*\" in \"software vib install\"*)\n"
                                   "  if [ -e \"%3\" ]; then rm -f \"%2/Comp/Comp.log\"; mkdir \"%2/Comp/Comp.log\";\n"
                                   "  else : >\"%3\"; fi;; esac\nexit $s\n")
                        .arg(oxutest::Sandbox::sourceDir() + QStringLiteral("/sim/hosttools/esxcli"), staging,
                             sandbox->path(QStringLiteral("first-install-done")))
                        .toUtf8());
    // The script needs read permission as well as execute, because the interpreter opens the file
    // to run it.
    QFile(tool).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    sandbox->set(HostKey::EsxcliCommand, tool);

    const Deployed d = deploy(QStringLiteral("Comp.zip"));
    // The tool answered "success" the second time, yet the result, the message id and the audit
    // code all stay those of the dependency failure. An attempt whose output is unknown cannot
    // turn a failure into a success.
    EXPECT_EQ(d.result, RC_QUEUE_ITEM_FAILED);
    EXPECT_EQ(d.messageId, QStringLiteral("UpdateDependencyFailure"));
    ASSERT_EQ(audit.events.size(), 1);
    EXPECT_EQ(audit.events[0].code, -1);
    EXPECT_EQ(esxcliCalls(QStringLiteral("software vib install")).size(), 2);
    // The output last read is the first attempt's.
    EXPECT_TRUE(d.componentLog.contains(QStringLiteral("[DependencyError]")));
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR,
                         QStringLiteral("Unable to read from console log file : [%1/Comp/Comp.log]").arg(staging)));
    EXPECT_TRUE(stagingContent().isEmpty());
}

// The installer's exit code decides the result (93 for a failure), the message
// id, the audit code and the one retry on 6 or 7.
TEST_F(ComponentInstall, InstallerOutcomesFollowItsExitCode)
{
    // The result and the status can differ: exit code 3 is returned as 3 but audited as 2.
    struct Case {
        const char* codes;  // lines of vmexe.codes
        int result;
        const char* messageId;
        int status;
        int runs;
    };
    // Unlike a bundle, an installer that succeeds with 1, 2 or 3 has that number returned as the
    // result, so a caller cannot treat every nonzero value as a failure. For "7" then "0" the
    // second run decides, giving Success after two runs. Codes 5 and 9 fail at once, without
    // another run.
    const Case cases[] = {
        {"0", 0, "Success", 0, 1},
        {"1", 1, "SystemResetRequired", 1, 1},
        {"2", 2, "AlreadyUpToDate", 2, 1},
        {"3", 3, "AlreadyUpToDate", 2, 1},
        {"5", RC_QUEUE_ITEM_FAILED, "UpdateCancelled", -1, 1},
        {"6", RC_QUEUE_ITEM_FAILED, "UpdateDependencyFailure", -1, 2},
        {"7\n0", 0, "Success", 0, 2},
        {"9", RC_QUEUE_ITEM_FAILED, "UpdateFailed", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        QFile::remove(sim(QStringLiteral("vmexe.log")));
        writeFile(sim(QStringLiteral("vmexe.codes")), QByteArray(c.codes) + '\n');
        installerComponent();
        audit.events.clear();

        const Deployed d = deploy(QStringLiteral("Comp.zip"));
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.messageId, QLatin1String(c.messageId));
        EXPECT_EQ(installerRuns().size(), c.runs);
        ASSERT_EQ(audit.events.size(), 1);
        EXPECT_EQ(audit.events[0].code, c.status);
        // The log is the installer's own section of the shared log.
        EXPECT_EQ(d.componentLog, CInstall::getCompUpdateLog());
        EXPECT_TRUE(stagingContent().isEmpty());
    }
}

// The installer is started with the unpacked component folder as its working directory, so files
// delivered beside it can be found by relative path.
TEST_F(ComponentInstall, InstallerRunsInItsFolderWithDefaultOrPassedArgumentsAndItsLogSection)
{
    installerComponent();
    const Deployed d = deploy(QStringLiteral("Comp.zip"));
    const QString agentFolder = QDir::currentPath();
    QList<installtest::InstallerRun> runs = installerRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].name, QStringLiteral("Comp.vmexe"));
    EXPECT_EQ(runs[0].args, (QStringList{QStringLiteral("-s"), QStringLiteral("-f")}));
    EXPECT_EQ(runs[0].cwd, staging + QStringLiteral("/Comp"));
    EXPECT_EQ(QDir::currentPath(), agentFolder);
    // The entry marker, then what the installer appended, less its control characters.
    EXPECT_EQ(d.componentLog, LOG_ENTRY_TAG + QStringLiteral("Comp.vmexe: installing the component\nComp.vmexe: exit code 0\n"));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, QStringLiteral("Setting the default hw component parameters -s -f")));
    // The attempt count also goes to the server health log.
    EXPECT_TRUE(QString::fromUtf8(log->logger()->healthLogBuffer(7))
                    .contains(QStringLiteral("Component Comp.zip had been attempted to install 1 time(s)")));

    QFile::remove(sim(QStringLiteral("vmexe.log")));
    installerComponent();
    // These arguments replace "-s -f" completely. The run is recorded as a list, so "two words"
    // showing up as one element proves that the blank did not split it.
    deploy(QStringLiteral("Comp.zip"), {QStringLiteral("--silent"), QStringLiteral("two words")});
    runs = installerRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].args, (QStringList{QStringLiteral("--silent"), QStringLiteral("two words")}));
}

TEST_F(ComponentInstall, UnusableSharedLogLeavesTheInstallerUnrun)
{
    // A file where the log's folder should be.
    const QString logPath = CHostSettings::text(HostKey::ComponentLog);
    // Replacing the folder by a plain file blocks both creating the folder and opening the log
    // below it, whatever rights the test runs with.
    QDir(QFileInfo(logPath).absolutePath()).removeRecursively();
    writeFile(QFileInfo(logPath).absolutePath(), "in the way");
    installerComponent();
    const Deployed d = deploy(QStringLiteral("Comp.zip"));
    // The log is prepared before the installer starts, and failing to prepare it ends the
    // deployment. Unlike a failed search, this sets a message id and sends an audit event with -1,
    // and it is not retried.
    EXPECT_EQ(d.result, RC_QUEUE_ITEM_FAILED);
    EXPECT_EQ(d.messageId, QStringLiteral("UpdateFailed"));
    EXPECT_TRUE(installerRuns().isEmpty());
    ASSERT_EQ(audit.events.size(), 1);
    EXPECT_EQ(audit.events[0].code, -1);
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR, QStringLiteral("Unable to configure component log")));
    EXPECT_EQ(log->countStarting(CLogger::LOG_INFO, QStringLiteral("Retrying")), 0);
}

TEST_F(ComponentInstall, InstallerThatOverrunsItsTimeLimitIsStoppedAndFailsWithoutRetry)
{
    // The limit is cut down so that the hanging installer is stopped soon. The overrun is reported
    // as a general UpdateFailed after a single run, and the component folder is still removed
    // afterwards.
    sandbox->set(HostKey::ComponentInstallTimeout, 300);
    writeFile(sim(QStringLiteral("vmexe.codes")), "hang\n");
    installerComponent();
    const Deployed d = deploy(QStringLiteral("Comp.zip"));
    EXPECT_EQ(d.result, RC_QUEUE_ITEM_FAILED);
    EXPECT_EQ(d.messageId, QStringLiteral("UpdateFailed"));
    EXPECT_EQ(installerRuns().size(), 1);
    ASSERT_EQ(audit.events.size(), 1);
    EXPECT_EQ(audit.events[0].code, -1);
    EXPECT_EQ(log->countStarting(CLogger::LOG_ERROR, QStringLiteral("The command (%1/Comp/Comp.vmexe -s -f &>/dev/null) did not end")
                                                         .arg(staging)),
              1);
    EXPECT_TRUE(stagingContent().isEmpty());
}

// Names that would put an extraction or a removal outside the staging folder
// are refused; nothing outside it is touched.
TEST_F(ComponentInstall, NamesThatLeadOutOfTheStagingFolderAreRefused)
{
    // This file is the witness that the staging folder was not emptied: a name that resolves to
    // the folder itself would take it away during clean-up.
    writeFile(QDir(staging).filePath(QStringLiteral("keep.txt")), "kept");
    // The archive outside holds a valid bundle, so if the path were followed there would be
    // something to unpack and install. The refusal therefore rests on the name and not on a
    // missing payload.
    writeFile(sandbox->path(QStringLiteral("outside.zip")), zipBytes({{"bundle.zip", bundleBytes()}}));
    // Without its suffix ".zip" leaves an empty name, so its extraction folder would be the
    // staging folder itself. The empty name and "." also stand for that folder, ".." for its
    // parent, and "a/../../outside.zip" climbs out after first stepping into a subfolder.
    for (const char* name : {".zip", "../outside.zip", "a/../../outside.zip", "", "..", "."}) {
        SCOPED_TRACE(name);
        if (QLatin1String(name) == QLatin1String(".zip"))
            makeComponent(QStringLiteral(".zip"), {{"bundle.zip", bundleBytes()}});
        const Deployed d = deploy(QLatin1String(name));
        EXPECT_EQ(d.result, RC_QUEUE_ITEM_FAILED);
        EXPECT_TRUE(QFileInfo(staging).isDir());
        EXPECT_EQ(readFile(QDir(staging).filePath(QStringLiteral("keep.txt"))), QByteArray("kept"));
        EXPECT_TRUE(QFileInfo::exists(sandbox->path(QStringLiteral("outside.zip"))));
        // An extraction of outside.zip would have created this folder beside it. The check after
        // it shows that not even a validation call was made.
        EXPECT_FALSE(QFileInfo::exists(sandbox->path(QStringLiteral("outside"))));
        EXPECT_TRUE(esxcliCalls(QStringLiteral("software")).isEmpty());
    }
    EXPECT_EQ(stagingContent(), QStringList{QStringLiteral("keep.txt")});
}

// The search is called directly here because a full deployment would remove the unpacked folder
// before its permissions could be looked at.
TEST_F(ComponentInstall, FoundInstallerLeavesEveryEntryInsideItsFolderOwnerExecuteOnly)
{
    installerComponent();
    const mode_t stagingMode = modeOf(staging);
    CInstall install;
    QString name = QStringLiteral("Comp.zip");
    QString folder = staging;
    // Both arguments are input and output: the component name and staging folder go in, and the
    // payload's file name and the folder holding it come out.
    ASSERT_TRUE(install.getOfflineBundleZip(name, folder));
    EXPECT_EQ(name, QStringLiteral("Comp.vmexe"));
    EXPECT_EQ(folder, staging + QStringLiteral("/Comp"));
    // The mode must be exactly owner-execute, for the subfolder too. On a folder that bit allows
    // passing through, which is enough to examine data/payload.bin by its path. The installer's
    // folder and the staging folder are left out of the change, as the next checks show.
    for (const char* entry : {"Comp.vmexe", "data", "data/payload.bin"})
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + QLatin1String(entry)), mode_t(S_IXUSR)) << entry;
    EXPECT_NE(modeOf(folder), mode_t(S_IXUSR));
    EXPECT_EQ(modeOf(staging), stagingMode);

    // A failed search leaves both arguments as they were.
    makeComponent(QStringLiteral("Other.zip"), {{"readme.txt", "no payload"}});
    // The successful search overwrote both variables, so they are set again before the failing
    // one.
    name = QStringLiteral("Other.zip");
    folder = staging;
    EXPECT_FALSE(install.getOfflineBundleZip(name, folder));
    EXPECT_EQ(name, QStringLiteral("Other.zip"));
    EXPECT_EQ(folder, staging);
}

class ComponentLogs : public InstallTest {
protected:
    // Looks the path up in the settings at each call, so it follows what the sandbox has
    // configured.
    QString sharedLog() const { return CHostSettings::text(HostKey::ComponentLog); }
};

TEST_F(ComponentLogs, LastSectionOfTheSharedLogIsReadBackWithoutControlCharacters)
{
    // A missing log is an ordinary state and gives a fixed text of its own, not an empty string.
    QFile::remove(sharedLog());
    EXPECT_EQ(CInstall::getCompUpdateLog(), NO_LOG_TAG);

    // The earlier text and the first section must be dropped, since reading starts at the last
    // marker. The codes 01, 07, 0c, 1f and 7f are removed, while backspace, tab, vertical tab,
    // carriage return and newline stay. The blank after the 7f escape matters: a hexadecimal digit
    // there would become part of the escape.
    writeFile(sharedLog(), ("old text" + LOG_ENTRY_TAG + "first install\n" + LOG_ENTRY_TAG +
                            QStringLiteral("second\x01\x07\x0c\x1f\x7f install\b\t\v\r\nend"))
                               .toUtf8());
    EXPECT_EQ(CInstall::getCompUpdateLog(), LOG_ENTRY_TAG + QStringLiteral("second install\b\t\v\r\nend"));

    // Without a marker the whole file counts as the section, and the marker is put in front, so
    // the result has the same form either way.
    writeFile(sharedLog(), "no marker at all");
    EXPECT_EQ(CInstall::getCompUpdateLog(), LOG_ENTRY_TAG + QStringLiteral("no marker at all"));
}

TEST_F(ComponentLogs, ConfiguringTheSharedLogMakesItsFolderAndAppendsTheMarker)
{
    // Starting without the folder shows that configuring creates it and does not rely on an
    // earlier install.
    QDir(QFileInfo(sharedLog()).absolutePath()).removeRecursively();
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("Comp.zip")), 0);
    EXPECT_EQ(readFile(sharedLog()), LOG_ENTRY_TAG.toUtf8());
    // A package name ending in RPM, here in capitals, gets a header with source and date after the
    // marker. The zip before it got the marker alone. The two markers in a row at the start show
    // that the second call appended and did not overwrite.
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("tool-1.0.x86_64.RPM")), 0);
    const QString text = QString::fromUtf8(readFile(sharedLog()));
    EXPECT_TRUE(text.startsWith(LOG_ENTRY_TAG + LOG_ENTRY_TAG + QStringLiteral("\n\nSource:   tool-1.0.x86_64.RPM\nLog Date: ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n")));

    QFile::remove(sharedLog());
    QDir().mkpath(sharedLog());  // a folder where the file should be
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("Comp.zip")), 1);
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR, QStringLiteral("Unable to open/create file %1.").arg(sharedLog())));
}

TEST_F(ComponentLogs, PerComponentLogIsWrittenUnderLocalhostOfTheWorkFolder)
{
    struct Case {
        const char* component;
        const char* file;
    };
    // Every trailing ".zip" is dropped before ".log" is added, so Comp.zip and Comp.zip.zip share
    // one log file, while ".vmexe" stays in the name. The umlaut checks that the text is written
    // as UTF-8.
    for (const Case& c : {Case{"Comp.zip", "Comp.log"}, Case{"Comp.zip.zip", "Comp.log"}, Case{"fw-2.1.vmexe", "fw-2.1.vmexe.log"}}) {
        SCOPED_TRACE(c.component);
        EXPECT_EQ(CInstall::generateComponentLogFile(QLatin1String(c.component), QStringLiteral("log text ü")), 0);
        EXPECT_EQ(readFile(work + QStringLiteral("/localhost/") + QLatin1String(c.file)), QStringLiteral("log text ü").toUtf8());
    }
    // A later call replaces the file.
    EXPECT_EQ(CInstall::generateComponentLogFile(QStringLiteral("Comp.zip"), QStringLiteral("new")), 0);
    // The new text is shorter than the old one, so an overwrite without truncation would leave a
    // visible tail.
    EXPECT_EQ(readFile(work + QStringLiteral("/localhost/Comp.log")), QByteArray("new"));

    // A name that leads out of the folder is not written.
    EXPECT_EQ(CInstall::generateComponentLogFile(QStringLiteral("../../escape.zip"), QStringLiteral("x")), 1);
    // Two steps up from localhost is the parent of the work folder. The work folder itself is
    // checked as well, in case a single step was let through.
    EXPECT_FALSE(QFileInfo::exists(sandbox->path(QStringLiteral("escape.log"))));
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/escape.log")));
}

TEST(ComponentExitCodes, InstallerExitCodesMapToOutcomes)
{
    struct Case {
        int code;
        int status;
        const char* name;
    };
    // In this table 3 is a failure, although a deployed installer that exits with 3 is reported as
    // AlreadyUpToDate. The two results come from different mappings and must not be merged.
    for (const Case& c : {Case{0, 0, "Success"}, Case{1, 1, "SystemResetRequired"}, Case{2, 2, "AlreadyUpToDate"},
                          Case{3, -1, "UpdateFailed"}, Case{-1, -1, "UpdateFailed"}}) {
        // The status starts as SUCCESS, so a row expecting another value proves that the mapping
        // wrote it.
        CInstall::commonExitStatus status = CInstall::SUCCESS;
        EXPECT_EQ(CInstall::mapReturnCode(static_cast<CInstall::eCompExitStatus>(c.code), status), QLatin1String(c.name));
        EXPECT_EQ(status, c.status) << c.code;
    }
    // The numbers mean something else here than in the table above: 2 asks for a reset and 1 is a
    // failure, so using the wrong mapping would turn a failed install into a pending reset.
    for (const Case& c : {Case{0, 0, "Success"}, Case{2, 1, "SystemResetRequired"}, Case{1, -1, "UpdateFailed"},
                          Case{3, -1, "UpdateFailed"}}) {
        CInstall::commonExitStatus status = CInstall::SUCCESS;
        EXPECT_EQ(CInstall::mapReturnCodeSWRPM(static_cast<CInstall::eCompExitStatusSwRpm>(c.code), status),
                  QLatin1String(c.name));
        EXPECT_EQ(status, c.status) << c.code;
    }
    // This mapping is checked by status alone, which is why the names are empty. Both 2 and 3
    // become status 2, and the other nonzero codes tried, 6 and 100, become -1.
    for (const Case& c : {Case{0, 0, ""}, Case{1, 1, ""}, Case{2, 2, ""}, Case{3, 2, ""}, Case{6, -1, ""}, Case{100, -1, ""}}) {
        CInstall::commonExitStatus status = CInstall::SUCCESS;
        CInstall::mapESXiReturnCode(c.code, status);
        EXPECT_EQ(status, c.status) << c.code;
    }
}

class FirmwarePackage : public InstallTest {};

TEST_F(FirmwarePackage, EntryPointIsTheFirstKindFoundInTheListingTakingTheLastLineOfEachKind)
{
    struct Case {
        const char* listing;
        bool failed;
        const char* kind;
        const char* path;
    };
    // Kind comes before position: in the first listing c.setup is last, but a file named exactly
    // "setup" wins, and of two such files the later one, /opt/b/setup, is taken. In the second,
    // y.setup beats x.zqsetup. Blanks around a line are trimmed, and setup.txt matches nothing
    // because the ending has to fit.
    const Case cases[] = {
        {"/opt/a/setup\n/opt/b/setup\n/opt/c.setup\n", false, "setup", "/opt/b/setup"},
        {"/opt/x.zqsetup\n/opt/y.setup\n", false, ".setup", "/opt/y.setup"},
        {"/opt/x.zqsetup\n/opt/zqsetup\n", false, "zqsetup", "/opt/zqsetup"},
        {"  /opt/x.zqsetup  \n/opt/readme\n", false, ".zqsetup", "/opt/x.zqsetup"},
        {"/opt/readme\n/opt/setup.txt\n", true, "", ""},
    };
    const QString tool = sandbox->path(QStringLiteral("rpm-listing"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        writeFile(sandbox->path(QStringLiteral("listing.txt")), c.listing);
        writeFile(tool, QStringLiteral("#!/bin/sh\n[ \"$1\" = -qlp ] && [ \"$2\" = --noglob ] && [ \"$3\" = -- ] && [ \"$4\" = \"%1\" ] || exit 3\n"
                                           "cat \"%2\"\n")
                            .arg(sandbox->path(QStringLiteral("fw pkg.rpm")), sandbox->path(QStringLiteral("listing.txt")))
                            .toUtf8());
        QFile(tool).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        sandbox->set(HostKey::RpmCommand, tool);
        QString kind, path;
        // The return value is true on failure, the reverse of what a caller may expect. The
        // listing without an entry point returns true and leaves both texts empty.
        EXPECT_EQ(CInstall::getFWRPMEntryPoint(sandbox->path(QStringLiteral("fw pkg.rpm")), kind, path), c.failed);
        EXPECT_EQ(kind, QLatin1String(c.kind));
        EXPECT_EQ(path, QLatin1String(c.path));
    }
}

TEST_F(FirmwarePackage, ListingThatOverrunsItsTimeLimitFails)
{
    const QString tool = sandbox->path(QStringLiteral("rpm-hangs"));
    // With exec the sleep takes over the shell's process, so stopping the started process stops
    // the sleep too and no child is left holding the output open.
    writeFile(tool, "#!/bin/sh\nexec sleep 30\n");
    QFile(tool).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    sandbox->set(HostKey::RpmCommand, tool);
    sandbox->set(HostKey::ComponentRpmListTimeout, 200);
    QString kind, path;
    EXPECT_TRUE(CInstall::getFWRPMEntryPoint(QStringLiteral("fw.rpm"), kind, path));
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR, QStringLiteral("Firmware RPM's zqsetup determination has failed for the package fw.rpm")));
}
