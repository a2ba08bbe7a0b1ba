// The engine's input text, argument list and enciphered input file, against
// the engine's tables, with the openssl tool as the independent decoder.
#include "src/engine/engineinput.h"
#include "tests/src/engine/engine_fixture.h"
#include "tests/support/log_capture.h"

#include <QFile>
#include <QProcess>

using enginetest::EngineTest;

namespace {

// Starts with two newlines because the text before it ends without one: the first ends that line,
// the second leaves a blank line.
const char kTargets[] = "\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nKEL_USERNAME=admin\nKEL_PASSWORD=s3cr3t!\n[END]";

}  // namespace

// Each case compares the whole argument list and the whole text, so an option that is added, lost
// or moved fails it.
TEST_F(EngineTest, InputTextAndArgumentsFollowTheTables)
{
    const QString path = staging + QStringLiteral("/x.txt");
    // Expected in the Stage and Verify cases, but in none of the Deploy ones.
    const QString dryRun = QStringLiteral("\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=") + staging;
    const QString head = QStringLiteral("SILENT=YES\nSOURCEPATH=") + bundle;
    struct Case {
        const char* name;
        EngineInputOptions o;
        bool tpm;
        bool ignoreWarnings;
        QStringList args;
        QString text;
    };
    auto opts = [&](const char* mode, const char* version, bool debrandedBuild = false) {
        EngineInputOptions o;
        o.mode = QLatin1String(mode);
        o.zqpuxVersion = QLatin1String(version);
        o.debranded = debrandedBuild;
        o.sourcePath = bundle;
        o.stagingDir = staging;
        return o;
    };
    QList<Case> cases;
    // The TPM flag takes three forms by version: "-tpmbypass" for 7.4, "-ignore_tpm" for 7.5, and
    // for 8.1 or an empty version a TPMBYPASS line in the text with no argument.
    cases << Case{"stage 7.4 with TPM", opts("Stage", "7.4"), true, false,
                  {"-tpmbypass", "-overridedb", "-inputfileenc", path}, head + dryRun};
    cases << Case{"verify 7.5 with TPM", opts("Verify", "7.5"), true, false, {"-ignore_tpm", "-inputfileenc", path},
                  head + dryRun};
    {
        EngineInputOptions o = opts("Deploy", "8.1");
        o.userName = "admin";
        o.password = "s3cr3t!";
        cases << Case{"deploy 8.1 with TPM and credentials", o, true, false, {"-inputfileenc", path},
                      "TPMBYPASS=YES\n" + head + QLatin1String(kTargets)};
    }
    {
        // Has the same credentials as the 8.1 case above, yet at 8.0 no target block is expected.
        EngineInputOptions o = opts("Deploy", "8.0");
        o.userName = "admin";
        o.password = "s3cr3t!";
        o.directDeploy = true;
        cases << Case{"deploy 8.0: no target block, direct deploy, ignore warnings", o, false, true,
                      {"-ignore_warnings", "-inputfileenc", path}, head + "\nONFAILEDDEPENDENCY=OMITCOMPONENT"};
    }
    {
        EngineInputOptions o = opts("Stage", "10.2");
        o.userName = "admin";
        cases << Case{"10.2 without password: no target block", o, false, false,
                      {"-overridedb", "-inputfileenc", path}, head + dryRun};
    }
    {
        // With firmwareOnly and softwareOnly both set, a single FORCEALL line is expected in place
        // of ROMONLY and SOFTWAREONLY. The credentials are left out because the version is empty.
        EngineInputOptions o = opts("Stage", "");
        o.userName = "admin";
        o.password = "pw";
        o.firmwareOnly = o.softwareOnly = o.rewrite = o.downgrade = true;
        cases << Case{"stage, empty version, every option", o, true, false, {"-overridedb", "-inputfileenc", path},
                      "TPMBYPASS=YES\n" + head + dryRun + "\nFORCEALL=YES\nREWRITE=YES\nDOWNGRADE=YES"};
    }
    {
        // In Verify these four options together add nothing to the text, though softwareOnly alone
        // does in the 7.4 case below.
        EngineInputOptions o = opts("Verify", "8.1");
        o.firmwareOnly = o.softwareOnly = o.rewrite = o.downgrade = true;
        cases << Case{"verify with every option", o, false, false, {"-inputfileenc", path}, head + dryRun};
    }
    {
        EngineInputOptions o = opts("Deploy", "7.4");
        o.firmwareOnly = true;
        o.rewrite = true;
        cases << Case{"deploy firmware only", o, false, false, {"-inputfileenc", path}, head + "\nROMONLY=YES\nREWRITE=YES"};
    }
    {
        EngineInputOptions o = opts("Verify", "7.4");
        o.softwareOnly = true;
        cases << Case{"verify software only", o, false, false, {"-inputfileenc", path}, head + dryRun + "\nSOFTWAREONLY=YES"};
    }
    {
        // With the work folder missing, DEBUGLOGDIR falls back to the staging folder. The setting
        // stays in force for the whole loop below, but only this case is debranded and so names
        // the folder. TearDown restores it.
        CGlobal::g_tmpDir = QDir(sandbox->path("no-such-work-folder"));
        cases << Case{"debranded, work folder missing", opts("Stage", "8.1", true), false, false,
                      {"-overridedb", "-inputfileenc", path}, "DEBUGLOGDIR=" + staging + "\n" + head + dryRun};
    }
    for (const Case& c : cases) {
        QStringList args;
        QString text;
        // Runs first because it starts both results: its argument leads the list and its TPMBYPASS
        // line comes before SILENT. The text is then appended and the remaining arguments added.
        updateTPMFlag(c.tpm, c.o.zqpuxVersion, args, text);
        text += prepareInputFileContents(c.o);
        getCommandArgList(args, path, c.o.mode, c.ignoreWarnings);
        EXPECT_EQ(args, c.args) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST_F(EngineTest, DebrandedTextNamesTheWorkFolderForDebugLogs)
{
    // The folder must exist before the text is made, or the staging folder would be named instead;
    // canonicalPath is also empty for a missing folder.
    QDir().mkpath(sandbox->path("work"));
    CGlobal::g_tmpDir = QDir(sandbox->path("work"));
    EngineInputOptions o;
    o.mode = "Deploy";
    o.debranded = true;
    o.sourcePath = bundle;
    EXPECT_TRUE(prepareInputFileContents(o).startsWith("DEBUGLOGDIR=" + QDir(sandbox->path("work")).canonicalPath() +
                                                       "\nSILENT=YES\n"));
}

TEST_F(EngineTest, CredentialsNeverReachTheLog)
{
    oxutest::LogCapture log;
    EngineInputOptions o;
    o.mode = "Stage";
    o.zqpuxVersion = "8.1";
    o.userName = "admin";
    o.password = "s3cr3t!";
    const QString text = prepareInputFileContents(o);
    // Shows that the password did go into the text; otherwise its absence from the log would prove
    // nothing. The next check likewise shows that the text was logged at all.
    ASSERT_TRUE(text.endsWith("KEL_PASSWORD=s3cr3t!\n[END]"));
    EXPECT_TRUE(log.anyContains("PUX input file content is SILENT=YES"));
    EXPECT_FALSE(log.anyContains("s3cr3t!"));
    EXPECT_FALSE(log.anyContains("KEL_USERNAME"));
}

// The plain data is 16 filler bytes, the text, then padding up to a multiple of 16; filler and
// padding bytes both hold the padding length. For 20 bytes of text, 16 + 20 + 12 = 48 bytes, or 96
// hex digits. 32 bytes of text already fit, so no padding is added and the filler is zero bytes.
// The last text is 25 bytes with \xe9 as one Latin-1 byte, hence 7; as UTF-8 it would need 6.
TEST_F(EngineTest, InputFileIsHexOfTheFilledAndPaddedBlock)
{
    oxutest::LogCapture log;
    QDir().mkpath(staging);
    const struct {
        QByteArray text;
        int hexDigits;
        char pad;
    } cases[] = {
        {QByteArray(32, 'a'), 96, 0},
        {QByteArray("twenty bytes of text"), 96, 12},
        {QByteArray("x"), 64, 15},
        {QByteArray("SILENT=YES\nSOURCEPATH=/b\xe9"), 96, 7},
    };
    // All cases write to one path, so the 64 digits expected after a file of 96 also show that old
    // content is replaced.
    for (const auto& c : cases) {
        const QString path = staging + "/stageinputfile.txt";
        QString key;
        ASSERT_EQ(createEncryptedInputFile(QString::fromLatin1(c.text), path, key), 0);
        // 32 hex digits are the 16 bytes of an AES-128 key, in the form that -K takes below.
        ASSERT_EQ(key.size(), 32);
        const QByteArray file = readFile(path);
        EXPECT_EQ(file.size(), c.hexDigits) << c.text.constData();
        EXPECT_EQ(file, file.toLower());
        EXPECT_FALSE(file.contains('\n'));

        QProcess openssl;
        // With -nopad openssl leaves the padding in its output, so it can be compared byte for
        // byte.
        openssl.start("openssl", {"enc", "-d", "-aes-128-cbc", "-nopad", "-K", key, "-iv", QString(32, '0')});
        ASSERT_TRUE(openssl.waitForStarted(30000));
        openssl.write(QByteArray::fromHex(file));
        // Signals the end of input; without it openssl would go on waiting for data and the wait
        // below would time out.
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished(30000));
        const QByteArray plain = openssl.readAllStandardOutput();
        EXPECT_EQ(plain, QByteArray(16, c.pad) + c.text + QByteArray(c.pad, c.pad)) << c.text.constData();
        EXPECT_FALSE(log.anyContains(key)) << "the key was logged";
    }
}

// The text is the same both times, so the differing files come from the differing keys.
TEST_F(EngineTest, EveryRunHasAFreshKey)
{
    QDir().mkpath(staging);
    QString a, b;
    ASSERT_EQ(createEncryptedInputFile("same", staging + "/a.txt", a), 0);
    ASSERT_EQ(createEncryptedInputFile("same", staging + "/b.txt", b), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(readFile(staging + "/a.txt"), readFile(staging + "/b.txt"));
}

TEST_F(EngineTest, UnwritableInputFileFails)
{
    QString key;
    // A missing parent folder makes the open fail for root too, which file permissions would not.
    EXPECT_NE(createEncryptedInputFile("text", sandbox->path("missing/folder/file.txt"), key), 0);
}
