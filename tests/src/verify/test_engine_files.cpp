// The update engine's files in a staging folder, verified in each of the three
// ways: the signed aggregate list, the signed per-version digest and the
// built-in list of the engine's version.
#include "tests/src/verify/verify_fixture.h"

#include <functional>

using oxutest::LogCapture;

namespace {

// A test stages good engine files with one kind of list, alters something, and lets
// verifyZQPUXFiles() decide: 0 for verified, 1 for failed. The helpers sign with a test key chosen
// by name, so a list can be wrong in content, in signature or in both. They are public because the
// lambdas in the case tables call them through an EngineFilesTest reference.
class EngineFilesTest : public verifytest::VerifyTest {
public:
    // The aggregate list as the digest tool prints it for the debranded files.
    void stageAggregate(bool upperCase = false)
    {
        // The engine files must be in place first: the digest tool runs inside the staging folder,
        // so the list names them by relative path.
        stageEngine("debranded");
        QByteArray list = verifytest::tool("sha512sum", verifytest::debrandedFiles(), staging());
        // A SHA-512 digest is 128 hex digits, so only that much of each line is raised and the
        // file name keeps its case. Splitting leaves an empty piece after the last newline; it
        // gets no newline of its own, so the list does not grow a blank line.
        if (upperCase) {
            QByteArray upper;
            for (const QByteArray& line : list.split('\n'))
                upper += line.left(128).toUpper() + line.mid(128) + (line.isEmpty() ? "" : "\n");
            list = upper;
        }
        put("pux_aggr_linux64.hash", list);
        // The signature covers the bytes just written, so any later change to the list needs a new
        // signature to stay valid.
        sign("newkel5", "pux_aggr_linux64.hash", "pux_aggr_linux64.compsig");
    }
    // The per-version digest made by the shell line the engine's makers use.
    void stageVersionDigest(const QString& build, const QString& marker, const QString& signer)
    {
        stageEngine(build);
        put(marker, "build marker\n");
        const QStringList files = build == "debranded" ? verifytest::debrandedFiles() : verifytest::otherBuildFiles();
        // This is a digest over the digest lines. The order of the files and the way their paths
        // are written therefore count as much as their contents, and one changed file changes the
        // whole value.
        put("pux_linux64.hash",
            verifytest::tool("sh", {"-c", "sha512sum " + files.join(' ') + " | sha512sum"}, staging()));
        sign(signer, "pux_linux64.hash", "pux_linux64.compsig");
    }
};

}  // namespace

// The digests may be in either case. The per-version digest beside the list is garbage and would
// fail if read, so success together with the absence of its mismatch message shows that the
// aggregate list takes precedence.
TEST_F(EngineFilesTest, AggregateListPassesGoodFilesAndKeepsItsKeyCopy)
{
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper-case digests" : "lower-case digests");
        stageAggregate(upper);
        // A bad per-version digest beside it is never looked at.
        put("pux_linux64.hash", "garbage\n");
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 0);
        for (const QString& f : verifytest::debrandedFiles())
            EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Verification of " + f + " has succeeded")) << qPrintable(f);
        // The key copy left in the staging folder must equal the trust set's own key, byte for
        // byte.
        EXPECT_EQ(staged("NEWKEL5.pem"), oxutest::readFile(verifytest::trust("trust/NEWKEL5.pem")));
        EXPECT_FALSE(log.has(CLogger::LOG_ERROR, "Hash strings of PUX files in QPK did not match with the hash strings carried by OXU"));
    }
}

// Each row starts from a good signed list and breaks one thing, then checks the error text as well
// as the result, so that a row cannot pass by failing for another reason.
TEST_F(EngineFilesTest, AggregateListFailsEveryAlteration)
{
    struct Case {
        const char* name;
        std::function<void(EngineFilesTest&)> alter;
        QString error;
    };
    const Case cases[] = {
        {"one byte of an engine file", [](EngineFilesTest& t) { t.flipByte("x64/pux_service_x64"); },
         "Verification failed for x64/pux_service_x64"},
        {"an engine file missing", [](EngineFilesTest& t) { QFile::remove(t.staging("x64/pux_bin_x64")); },
         "Unable to generate sha512sum hash for x64/pux_bin_x64"},
        {"a file without a line in the list",
         [](EngineFilesTest& t) {
             // Cutting at the file name and then back to the last newline drops that file's line
             // and everything after it. The shortened list is signed again, so the signature holds
             // and only the missing line can fail.
             QByteArray list = t.staged("pux_aggr_linux64.hash");
             list = list.left(list.indexOf("x64/zqoncfg"));
             list = list.left(list.lastIndexOf('\n') + 1);
             t.put("pux_aggr_linux64.hash", list);
             t.sign("newkel5", "pux_aggr_linux64.hash", "pux_aggr_linux64.compsig");
         },
         "Verification failed for x64/zqoncfg"},
        {"the list changed after signing", [](EngineFilesTest& t) { t.flipByte("pux_aggr_linux64.hash"); },
         "EVP_DigestVerifyFinal failure"},
        {"signed by the other key",
         [](EngineFilesTest& t) { t.sign("kel5", "pux_aggr_linux64.hash", "pux_aggr_linux64.compsig"); },
         "EVP_DigestVerifyFinal failure"},
        {"a planted key in the staging folder",
         [](EngineFilesTest& t) {
             // The list is signed with the other key, and that key's public half is laid in the
             // staging folder under the expected name. The check still fails, so a key found there
             // is not the one used to verify.
             t.sign("kel5", "pux_aggr_linux64.hash", "pux_aggr_linux64.compsig");
             t.put("NEWKEL5.pem", verifytest::tool("openssl", {"pkey", "-in", verifytest::trust("private/kel5.key"), "-pubout"}));
         },
         "EVP_DigestVerifyFinal failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        stageAggregate();
        // The alteration needs the freshly staged files, and the log capture starts after it, so
        // only messages of the verification are searched.
        c.alter(*this);
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, c.error)) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
    }

    // A mismatch names both digests.
    QDir(staging()).removeRecursively();
    stageAggregate();
    // Index 1 is the second line of the list, which has to be the one for x64/zqoncfg, the file
    // changed next. The expected digest is taken before that change.
    const QByteArray expected = staged("pux_aggr_linux64.hash").split('\n').at(1).left(128);
    flipByte("x64/zqoncfg");
    // Computed after the change, so this is the digest the verification should arrive at itself.
    const QByteArray computed = verifytest::tool("sha512sum", {"x64/zqoncfg"}, staging()).left(128);
    LogCapture log;
    EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Command output=" + QString::fromLatin1(computed)));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Checksum available in agg hash=" + QString::fromLatin1(expected)));
}

TEST_F(EngineFilesTest, VersionDigestPassesBothBuildsWithTheirKeyForm)
{
    struct Case {
        const char* build;
        const char* marker;
        const char* signer;
        const char* keyCopy;
    };
    const Case cases[] = {{"740", "zqpux740_b12.txt", "kel5", "KEL5.rsa"},
                          {"debranded", "pux800_b3.txt", "newkel5", "NEWKEL5.pem"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        QDir(staging()).removeRecursively();
        stageVersionDigest(c.build, c.marker, c.signer);
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 0);
        EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Verification of pux hash has succeeded"));
        // oxu-pux.hash holds the digest computed during the check, so on success it equals the
        // signed one.
        EXPECT_EQ(staged("oxu-pux.hash"), staged("pux_linux64.hash"));
        EXPECT_EQ(staged(c.keyCopy), oxutest::readFile(verifytest::trust(QString("trust/") + c.keyCopy)));
    }
}

// One digest stands for all files, so a changed file and a missing one give the same mismatch, and
// no file is named as it would be with the aggregate list.
TEST_F(EngineFilesTest, VersionDigestFailsEveryAlteration)
{
    const QString mismatch = "Hash strings of PUX files in QPK did not match with the hash strings carried by OXU";
    struct Case {
        const char* name;
        std::function<void(EngineFilesTest&)> alter;
        QString error;
    };
    const Case cases[] = {
        {"one byte of an engine file", [](EngineFilesTest& t) { t.flipByte("x64/zqpux_bin_x64"); }, mismatch},
        {"an engine file missing", [](EngineFilesTest& t) { QFile::remove(t.staging("gatherlogs.sh")); }, mismatch},
        {"the digest in upper case",
         [](EngineFilesTest& t) {
             // Signed again after the change, so the signature is good and the comparison itself
             // must fail: unlike the aggregate list, this digest is compared with regard to case.
             t.put("pux_linux64.hash", t.staged("pux_linux64.hash").toUpper());
             t.sign("kel5", "pux_linux64.hash", "pux_linux64.compsig");
         },
         mismatch},
        {"the wrong key form for the build",
         [](EngineFilesTest& t) { t.sign("newkel5", "pux_linux64.hash", "pux_linux64.compsig"); },
         "EVP_DigestVerifyFinal failure"},
        {"the digest changed after signing", [](EngineFilesTest& t) { t.flipByte("pux_linux64.hash"); },
         "EVP_DigestVerifyFinal failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        stageVersionDigest("740", "zqpux740_b12.txt", "kel5");
        c.alter(*this);
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, c.error)) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
    }
}

TEST_F(EngineFilesTest, BuiltInListOfTheMarkedVersionDecides)
{
    struct Case {
        const char* name;
        const char* build;             // engine files staged
        // Only the names matter to these cases; every marker gets the same content.
        QStringList markers;
        std::function<void(EngineFilesTest&)> alter;
        int result;
        // A %1 in the text stands for the staging folder, whose path is known only at run time.
        QString message;               // INFO on success, ERROR otherwise
    };
    const auto none = [](EngineFilesTest&) {};
    const Case cases[] = {
        {"good files of 7.4.0", "740", {"zqpux740_b12.txt"}, none, 0,
         "The verification of PUX Files for version=[740] has succeeded."},
        {"the second of two markers passes", "753", {"zqpux741_b1.txt", "zqpux753_b2.txt"}, none, 0,
         "The verification of PUX Files for version=[753] has succeeded."},
        {"one byte changed", "740", {"zqpux740_b12.txt"}, [](EngineFilesTest& t) { t.flipByte("x64/zqoncfg"); }, 1,
         "The SHA512 verification of version=[740] has failed. PUX not verified."},
        {"a file missing", "740", {"zqpux740_b12.txt"},
         [](EngineFilesTest& t) { QFile::remove(t.staging("x64/libzqoncfg64.so")); }, 1,
         "The SHA512 verification of version=[740] has failed. PUX not verified."},
        {"a planted list for changed files", "740", {"zqpux740_b12.txt"},
         [](EngineFilesTest& t) {
             // The planted list carries the digests of the changed files and would pass them. The
             // failure shows that the list in the staging folder is not the one consulted.
             t.flipByte("x64/zqoncfg");
             t.put("pux740.sha512", verifytest::tool("sha512sum", verifytest::otherBuildFiles(), t.staging()));
         },
         1, "The SHA512 verification of version=[740] has failed. PUX not verified."},
        {"files of another version", "742", {"zqpux740_b12.txt"}, none, 1,
         "The SHA512 verification of version=[740] has failed. PUX not verified."},
        {"a version without a built-in list", "740", {"zqpux760_b3.txt"}, none, 1,
         "The SHA512 file=[pux760.sha512] could not be located in stagingDirectory=[%1/pux760.sha512]. verification will fail."},
        {"a marker in capitals", "740", {"ZQPUX740_B12.TXT"}, none, 1,
         "The ZQPUX version cannot be determined at stagingDirectory=[%1]. Staging will fail."},
        {"no marker", "740", {}, none, 1,
         "The ZQPUX version cannot be determined at stagingDirectory=[%1]. Staging will fail."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        stageEngine(c.build);
        for (const QString& m : c.markers)
            put(m, "build marker\n");
        // Applied after the files and markers are in place, since some rows change or remove them.
        c.alter(*this);
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), c.result);
        // arg() is called only where there is a %1, because Qt warns when the placeholder is
        // missing.
        const QString message = c.message.contains("%1") ? c.message.arg(staging()) : c.message;
        EXPECT_TRUE(log.has(c.result == 0 ? CLogger::LOG_INFO : CLogger::LOG_ERROR, message))
            << log.entries().join('\n').toStdString();
        // The utility remembers the folder it was given, whether the verification passed or
        // failed.
        EXPECT_EQ(utility.stagingDirectory, staging());
        if (c.message.startsWith("The SHA512 verification of version")) {
            // The tool's own report follows, naming the failed file.
            bool named = false;
            // sha512sum reports a differing file as ": FAILED" and an unreadable one as ": FAILED
            // open or read", so this one search covers both the changed and the missing file.
            for (const QString& e : log.messages(CLogger::LOG_ERROR))
                named = named || (e.startsWith("The Output of the PUX verification command is [") && e.contains(": FAILED"));
            EXPECT_TRUE(named) << log.entries().join('\n').toStdString();
        }
    }
}

// A stale list of the same name is replaced, not reused: afterwards the staging folder holds the
// trust set's list byte for byte. The verification passes in spite of the stale content and leaves
// no outfile.txt.
TEST_F(EngineFilesTest, BuiltInListIsCopiedForTheRecord)
{
    stageEngine("740");
    put("zqpux740_b12.txt", "build marker\n");
    put("pux740.sha512", "stale\n");
    EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 0);
    EXPECT_EQ(staged("pux740.sha512"), oxutest::readFile(verifytest::trust("trust/pux740.sha512")));
    EXPECT_FALSE(QFile::exists(staging("outfile.txt")));
}

TEST_F(EngineFilesTest, ListChangedAfterItsCheckDoesNotCount)
{
    // Each way with one engine file changed, and a list that would pass it
    // laid into the staging folder while the digest tool runs.
    const QString mismatch = "Hash strings of PUX files in QPK did not match with the hash strings carried by OXU";
    // A row says how to stage, which file to change, which list to replace and how to make a list
    // that would accept the changed file.
    struct Case {
        const char* name;
        std::function<void(EngineFilesTest&)> stage;
        QString changed, list;
        std::function<QByteArray(EngineFilesTest&)> forged;
        QString error;
    };
    const Case cases[] = {
        {"the aggregate list", [](EngineFilesTest& t) { t.stageAggregate(); }, "x64/pux_service_x64",
         "pux_aggr_linux64.hash",
         [](EngineFilesTest& t) { return verifytest::tool("sha512sum", verifytest::debrandedFiles(), t.staging()); },
         "Verification failed for x64/pux_service_x64"},
        {"the per-version digest",
         [](EngineFilesTest& t) { t.stageVersionDigest("740", "zqpux740_b12.txt", "kel5"); }, "x64/zqpux_bin_x64",
         "pux_linux64.hash",
         [](EngineFilesTest& t) {
             return verifytest::tool("sh", {"-c", "sha512sum " + verifytest::otherBuildFiles().join(' ') + " | sha512sum"},
                                     t.staging());
         },
         mismatch},
        {"the built-in list's copy",
         [](EngineFilesTest& t) {
             t.stageEngine("740");
             t.put("zqpux740_b12.txt", "build marker\n");
         },
         "x64/zqoncfg", "pux740.sha512",
         [](EngineFilesTest& t) { return verifytest::tool("sha512sum", verifytest::otherBuildFiles(), t.staging()); },
         "The SHA512 verification of version=[740] has failed. PUX not verified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        c.stage(*this);
        // The change comes before the forged list is computed, so that the list really matches the
        // altered bytes. In the other order it would fail anyway and prove nothing.
        flipByte(c.changed);
        const QByteArray forged = c.forged(*this);
        // Up to here the staging folder holds the genuine list. The forged one arrives only once
        // the verification starts the digest tool.
        forgeOnEveryDigest({{c.list, forged}});
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, c.error)) << log.entries().join('\n').toStdString();
        // Without this check the test could also pass because the replacement never happened.
        EXPECT_EQ(staged(c.list), forged) << "the forged list was in place";
        // Cleared so that the next row does not lay down this row's forged list as well.
        QDir(sandbox->path("forged")).removeRecursively();
    }
}

// A tool that never answers in time must end as a failed verification, not as a pass or an endless
// wait. The four rows cover each place where the digest tool is called, and the error differs with
// the caller.
TEST_F(EngineFilesTest, DigestToolThatHangsIsStoppedAtItsLimit)
{
    const QString hanging = sandbox->path("hanging-sha512sum");
    // exec replaces the shell with sleep, so stopping the started process stops the sleep too and
    // leaves no child behind.
    oxutest::writeFile(hanging, "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The working tool is remembered here, as each row swaps it out and has to put it back.
    const QString digestTool = CHostSettings::text(HostKey::Sha512SumCommand);
    struct Case {
        const char* name;
        std::function<void(EngineFilesTest&)> stage;
        bool components;  // verifyComponents, else verifyZQPUXFiles
        QString error;
    };
    const Case cases[] = {
        {"the aggregate list", [](EngineFilesTest& t) { t.stageAggregate(); }, false,
         "Unable to generate sha512sum hash for gatherlogs.sh"},
        {"the per-version digest", [](EngineFilesTest& t) { t.stageVersionDigest("740", "zqpux740_b12.txt", "kel5"); },
         false, "Unable to generate oxu-pux.hash"},
        {"the built-in list",
         [](EngineFilesTest& t) {
             t.stageEngine("740");
             t.put("zqpux740_b12.txt", "build marker\n");
         },
         false, "The SHA512 verification of version=[740] has failed. PUX not verified."},
        {"the unsigned components", [](EngineFilesTest& t) { t.stagePackage("listed.jbexe"); }, true,
         "RPM verification failed to run. Staging will not proceed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        // The folder was just removed, so it is made again before the row stages anything in it.
        prepareStaging();
        c.stage(*this);
        // Replaced only after staging, so that the lists are made while the working tool is still
        // set.
        sandbox->set(HostKey::Sha512SumCommand, hanging);
        // Both limits are lowered, as the rows do not all run the tool under the same one.
        sandbox->set(HostKey::EngineFileDigestTimeout, 200);
        sandbox->set(HostKey::VerifyToolTimeout, 200);
        LogCapture log;
        EXPECT_EQ(c.components ? utility.verifyComponents(staging()) : utility.verifyZQPUXFiles(staging()), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, c.error)) << log.entries().join('\n').toStdString();
        // Put back at the end of each row, so the next one stages with the working tool.
        sandbox->set(HostKey::Sha512SumCommand, digestTool);
    }
}

// A line matches when it contains the name, in any casing, and its first word is returned as
// written: "AA" stays "AA". Because the first match wins, the line for x64/zqoncfg.old answers for
// x64/zqoncfg and gives "aa". An empty name or no match gives an empty digest, and a line holding
// just the name returns that name.
TEST_F(EngineFilesTest, ChecksumIsTheFirstLineNamingTheFile)
{
    struct Case {
        QString content, name, digest;
    };
    const Case cases[] = {
        {"aa  x64/zqoncfg\nbb  gatherlogs.sh\n", "gatherlogs.sh", "bb"},
        {"AA  X64/ZQONCFG\n", "x64/zqoncfg", "AA"},
        {"aa  x64/zqoncfg.old\nbb  x64/zqoncfg\n", "x64/zqoncfg", "aa"},
        {"aa  x64/zqoncfg\n", "gatherlogs.sh", ""},
        {"", "x64/zqoncfg", ""},
        {"aa  x64/zqoncfg\n", "", ""},
        {"x64/zqoncfg\n", "x64/zqoncfg", "x64/zqoncfg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utility.getChecksum(c.content, c.name), c.digest) << qPrintable(c.content + "|" + c.name);
}

// The version is taken from a file name, so these names hold shell syntax, option-like text and a
// newline. None of them may cause a command to run, which would create the canary file.
TEST_F(EngineFilesTest, HostileBuildFileNamesReachNoToolAndVerifyNothing)
{
    const QString canary = sandbox->path("canary");
    // The path goes through the environment because it contains slashes, which a file name cannot.
    qputenv("OXU_TEST_CANARY", canary.toUtf8());
    // The files are good ones for 740, so a row that fails does so because of its marker's name.
    stageEngine("740");
    struct Case {
        QString name;
        int result;
    };
    const Case cases[] = {
        {"--pux740_b1.txt", 0},  // a name only: it still marks 7.4.0, whose list the files pass
        {"zqpux$(touch $OXU_TEST_CANARY)_b1.txt", 1},
        {"zqpux740;touch $OXU_TEST_CANARY;_b1.txt", 1},
        {"zqpux-c _b1.txt", 1},
        {"zqpux--_b--.txt", 1},
        {"zqpux740\n_b1.txt", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        put(c.name, "build marker\n");
        EXPECT_EQ(utility.verifyZQPUXFiles(staging()), c.result);
        EXPECT_FALSE(QFile::exists(canary));
        // Each name must be alone in the folder: the first one marks 740 and would let the later
        // rows pass.
        QFile::remove(staging(c.name));
    }
    // The variable belongs to the process, so it is cleared for the tests that follow.
    qunsetenv("OXU_TEST_CANARY");
}
