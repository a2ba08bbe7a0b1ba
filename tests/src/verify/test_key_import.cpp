// Signing keys: the built-in keys brought into the keyring, the GPG key file,
// and the import of further keys from a folder (what the import-keys command
// runs). rpm is the stand-in on the sandbox database; its call log shows what
// was asked of it.
#include "tests/src/verify/verify_fixture.h"

#include <QRegularExpression>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using oxutest::LogCapture;

namespace {

class KeyImportTest : public verifytest::VerifyTest {
protected:
    QStringList importCalls() const
    {
        QStringList out;
        for (const QString& c : calls("rpm")) {
            if (c.startsWith("--import"))
                out << c;
        }
        return out;
    }
    QString extraKeyFile() const
    {
        return verifytest::trust("components/extra/" + verifytest::keyIds()["extra"].shortId.toUpper() + ".pub");
    }
    QString builtInKeyFile(const QString& role) const
    {
        return verifytest::trust("trust/" + verifytest::keyIds()[role].shortId.toUpper() + ".pub");
    }
    QString keyFolder(const QString& relative = QString()) const
    {
        return sandbox->path(relative.isEmpty() ? QStringLiteral("newkeys") : "newkeys/" + relative);
    }
    // A gzip'd tar of the given files (names as they stand, relative to from).
    void makeArchive(const QString& name, const QString& from, const QStringList& members,
                     const QStringList& extra = QStringList())
    {
        QDir().mkpath(keyFolder());
        verifytest::tool("tar", QStringList{"-czf", keyFolder(name)} + extra + QStringList{"-C", from} + members);
    }
};

}  // namespace

TEST_F(KeyImportTest, MissingBuiltInKeysAreImportedByOneRpmRunAndOnlyOnce)
{
    ASSERT_TRUE(installedKeys().isEmpty());
    // A copy left in the work folder by an interrupted run is not in the way.
    const QString work = CHostSettings::text(HostKey::WorkFolderRoot) + '/' + CHostSettings::text(HostKey::WorkFolderName);
    oxutest::writeFile(work + '/' + verifytest::keyIds()["builtin1"].shortId.toUpper() + ".pub", "left over\n");
    LogCapture log;
    EXPECT_EQ(utility.importKnownComponentKeys(), 0);
    const QStringList imports = importCalls();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.first().split(' ').size(), 6);  // "--import", "--" and four copies
    for (const QString& path : imports.first().split(' ').mid(2))
        EXPECT_FALSE(QFile::exists(path)) << qPrintable(path);  // the copies are gone
    EXPECT_EQ(installedKeys().size(), 4);
    for (const char* role : {"builtin1", "builtin2", "builtin3", "builtin4"})
        EXPECT_FALSE(packageName(role).isEmpty()) << role;

    LogCapture again;
    EXPECT_EQ(utility.importKnownComponentKeys(), 0);
    EXPECT_EQ(importCalls().size(), 1);
    EXPECT_TRUE(again.has(CLogger::LOG_INFO, "All needed Keys are installed on the system, import not required."));
}

TEST_F(KeyImportTest, OnlyTheMissingKeysAreImported)
{
    rpm({"--import", builtInKeyFile("builtin2")});
    rpm({"--import", builtInKeyFile("builtin4")});
    LogCapture log;
    EXPECT_EQ(utility.importKnownComponentKeys(), 0);
    const QStringList imports = importCalls();
    ASSERT_EQ(imports.size(), 3);
    EXPECT_EQ(imports.last().split(' ').size(), 4);  // "--import", "--" and two copies
    QStringList missing{verifytest::keyIds()["builtin1"].shortId.toUpper() + ".pub",
                        verifytest::keyIds()["builtin3"].shortId.toUpper() + ".pub"};
    missing.sort();  // the keys' order is that of their resource names
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Keys [" + missing.join(", ") + "] are not installed on the system, will be imported."))
        << log.entries().join('\n').toStdString();
    EXPECT_EQ(installedKeys().size(), 4);
}

TEST_F(KeyImportTest, FailedImportIsReported)
{
    answer("rpm.out", "error: cannot import\n");
    answer("rpm.status", "1");
    LogCapture log;
    EXPECT_EQ(utility.importKnownComponentKeys(), 1);
    // The written message is cut into trimmed pieces wherever the sandbox's
    // path length puts the cuts, so compare without white space.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    bool reported = false;
    for (const QString& e : log.messages(CLogger::LOG_ERROR)) {
        const QString flat = QString(e).remove(space);
        reported = reported || (flat.contains("rpm--import") && flat.contains("failedwithoutput:[error:cannotimport]"));
    }
    EXPECT_TRUE(reported) << log.entries().join('\n').toStdString();
}

TEST_F(KeyImportTest, KeyFileReadsItsEntriesAndRecordsTheBuiltInNames)
{
    utility.importKnownComponentKeys();
    QStringList builtIn;
    for (const char* role : {"builtin1", "builtin2", "builtin3", "builtin4"})
        builtIn << packageName(role);
    builtIn.sort();  // the table's order is by resource name, as the short ids sort

    {
        LogCapture log;
        EXPECT_TRUE(utility.readGPGKeyFile().isEmpty());
        EXPECT_FALSE(QFile::exists(gpgKeyFile()));
        EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Reading Contents from GPG file:.GPGimportkeys failed"));
    }
    oxutest::writeFile(gpgKeyFile(), "gpg-pubkey-aaaa0000-11112222;gpg-pubkey-bbbb0000-1 gpg-pubkey-bbbb0000-2;");
    const QStringList first = utility.readGPGKeyFile();
    EXPECT_EQ(first, QStringList({"gpg-pubkey-aaaa0000-11112222", "gpg-pubkey-bbbb0000-1 gpg-pubkey-bbbb0000-2", ""}) +
                         builtIn);
    EXPECT_EQ(oxutest::readFile(gpgKeyFile()),
              "gpg-pubkey-aaaa0000-11112222;gpg-pubkey-bbbb0000-1 gpg-pubkey-bbbb0000-2;" +
                  builtIn.join(';').toLatin1() + ";");
    // Once recorded, a read appends nothing more.
    EXPECT_EQ(utility.readGPGKeyFile(),
              QStringList({"gpg-pubkey-aaaa0000-11112222", "gpg-pubkey-bbbb0000-1 gpg-pubkey-bbbb0000-2"}) + builtIn +
                  QStringList{""});
    EXPECT_EQ(oxutest::readFile(gpgKeyFile()).count(';'), 6);
}

TEST_F(KeyImportTest, ArchiveOfKeysIsImportedAndRecorded)
{
    QDir().mkpath(sandbox->path("pack"));
    ASSERT_TRUE(QFile::copy(extraKeyFile(), sandbox->path("pack/" + QFileInfo(extraKeyFile()).fileName())));
    makeArchive("keys.tar.gz", sandbox->path("pack"), {QFileInfo(extraKeyFile()).fileName()});
    LogCapture log;
    EXPECT_EQ(utility.importPublicKeys(keyFolder(), true), 0);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Successfully unzipped the keys.tar.gz file"));
    const QString extra = packageName("extra");
    ASSERT_FALSE(extra.isEmpty());
    const QString recorded = QString::fromLatin1(oxutest::readFile(gpgKeyFile()));
    EXPECT_TRUE(recorded.startsWith(extra + ";")) << qPrintable(recorded);
    // The archive is unpacked elsewhere: the key folder holds only what it held.
    EXPECT_EQ(oxutest::tree(keyFolder()), QStringList{"keys.tar.gz"});

    // Nothing new the second time.
    const int before = importCalls().size();
    LogCapture again;
    EXPECT_EQ(utility.importPublicKeys(keyFolder(), true), 0);
    EXPECT_TRUE(again.has(CLogger::LOG_WARN, "Found no new keys to import from the input set of public keys"));
    EXPECT_EQ(importCalls().size(), before);

    // With the signer recorded, its package passes the component check.
    stagePackage("signed-extra.rpm");
    EXPECT_EQ(utility.verifyComponents(staging()), 0);
}

TEST_F(KeyImportTest, LooseKeysAreImportedAndBadOnesSkipped)
{
    QDir().mkpath(keyFolder());
    oxutest::writeFile(keyFolder("aaaa.pub"), "not a key\n");
    ASSERT_TRUE(QFile::copy(extraKeyFile(), keyFolder("my key.pub")));
    oxutest::writeFile(keyFolder("zzzz.PUB"), "not a key either\n");
    LogCapture log;
    EXPECT_EQ(utility.performImportKeysOperation(keyFolder()), 0);
    EXPECT_TRUE(log.has(CLogger::LOG_WARN, "Failed to import the public key=[aaaa.pub]. Verification of components might have a problem."));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Import of public key=[my key.pub] has succeeded. Can proceed onto RPM verification using updated public keys."));
    EXPECT_TRUE(log.has(CLogger::LOG_WARN, "Failed to import the public key=[zzzz.PUB]. Verification of components might have a problem."));
    EXPECT_FALSE(packageName("extra").isEmpty());
}

TEST_F(KeyImportTest, FolderWithoutUsableKeysFails)
{
    struct Case {
        const char* name;
        QStringList files;
    };
    const Case cases[] = {{"no key files", {"readme.txt"}}, {"no key imports", {"a.pub", "b.pub"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(keyFolder()).removeRecursively();
        for (const QString& f : c.files)
            oxutest::writeFile(keyFolder(f), "not a key\n");
        EXPECT_EQ(utility.performImportKeysOperation(keyFolder()), 1);
    }
    LogCapture log;
    EXPECT_EQ(utility.performImportKeysOperation(keyFolder("a.pub")), 1);  // a file, not a folder
    EXPECT_TRUE(log.has(CLogger::LOG_WARN, "No Keys to import. Verification of components might have a problem."));
}

TEST_F(KeyImportTest, UnsafeArchivesAreRefusedUnopened)
{
    const QString name = QFileInfo(extraKeyFile()).fileName();
    QDir().mkpath(sandbox->path("pack/sub"));
    ASSERT_TRUE(QFile::copy(extraKeyFile(), sandbox->path("pack/sub/" + name)));
    ASSERT_TRUE(QFile::link(sandbox->path("pack/sub/" + name), sandbox->path("pack/link.pub")));
    struct Case {
        const char* name;
        QStringList members;
        QStringList options;
    };
    const Case cases[] = {
        {"a link", {"link.pub"}, {}},
        {"a name climbing up", {"sub/" + name}, {"-P", "--transform", "s,^,../,"}},
        {"an absolute name", {sandbox->path("pack/sub/" + name)}, {"-P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(keyFolder()).removeRecursively();
        makeArchive("keys.tar.gz", sandbox->path("pack"), c.members, c.options);
        LogCapture log;
        EXPECT_EQ(utility.performImportKeysOperation(keyFolder()), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "Failed to open the TAR file to access the public keys. Verification of components might fail."));
        EXPECT_TRUE(importCalls().isEmpty());
    }
}

TEST_F(KeyImportTest, WithoutAFolderTheMissingArchiveResourceFails)
{
    QDir().mkpath(keyFolder());
    LogCapture log;
    EXPECT_EQ(utility.importPublicKeys(keyFolder(), false), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, QString("The TAR file=[:/ZQX-GPG-Public-Keys.tar.gz] could not be copied to "
                                                    "the stagingDirectory=[%1]. Verification will fail.")
                                                .arg(keyFolder())));
}

// Keys are imported only from files that, with every folder above them,
// nobody but root or this user may have written; the others are refused by
// name and never reach rpm or tar.
TEST_F(KeyImportTest, KeysAnotherUserCouldHaveWrittenAreRefusedByName)
{
    const QString name = QFileInfo(extraKeyFile()).fileName();
    // The key folder lies below a folder of its own, so that one above it can
    // be made writable; the command names it through a link, and the real
    // folder is the one judged and named.
    const QString top = sandbox->path("top");
    const QString folder = top + "/newkeys";
    auto chownOther = [](const QString& path) {
        ASSERT_EQ(0, ::lchown(QFile::encodeName(path).constData(), 65534, 65534));
    };
    auto chmodTo = [](const QString& path, mode_t mode) {
        ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), mode));
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString refused;  // what the log names
    };
    const Case cases[] = {
        {"a folder of another user's", [&] { chownOther(folder); }, folder + " belongs to another user"},
        {"a folder others may write", [&] { chmodTo(folder, 0777); }, folder + " may be written by other users"},
        {"a folder above others may write", [&] { chmodTo(top, 0777); }, top + " may be written by other users"},
        {"a key file of another user's", [&] { chownOther(folder + "/" + name); },
         "The key file " + name + " is not imported: " + folder + "/" + name + " belongs to another user"},
        {"a key file others may write", [&] { chmodTo(folder + "/" + name, 0666); },
         "The key file " + name + " is not imported: " + folder + "/" + name + " may be written by other users"},
        {"an archive of another user's",
         [&] {
             QFile::remove(folder + "/" + name);
             QDir().mkpath(sandbox->path("pack"));
             QFile::remove(sandbox->path("pack/" + name));
             ASSERT_TRUE(QFile::copy(extraKeyFile(), sandbox->path("pack/" + name)));
             makeArchive("keys.tar.gz", sandbox->path("pack"), {name});
             chownOther(folder + "/keys.tar.gz");
         },
         "The key file keys.tar.gz is not imported: " + folder + "/keys.tar.gz belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(top).removeRecursively();
        QDir().mkpath(folder);
        QFile::remove(keyFolder());
        ASSERT_TRUE(QFile::link(folder, keyFolder()));
        ASSERT_TRUE(QFile::copy(extraKeyFile(), folder + "/" + name));
        c.arrange();
        LogCapture log;
        EXPECT_EQ(1, utility.importPublicKeys(keyFolder(), true));
        // The logger breaks long lines: compared without the blanks.
        QString logged;
        for (const LogCapture::Line& l : log.lines())
            logged += l.text;
        EXPECT_TRUE(logged.remove(QRegularExpression("\\s")).contains(QString(c.refused).remove(' ')))
            << qPrintable(c.refused);
        EXPECT_TRUE(importCalls().isEmpty());
        EXPECT_TRUE(packageName("extra").isEmpty());
    }
    // The same key from a folder of root's is imported.
    QDir(top).removeRecursively();
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(extraKeyFile(), folder + "/" + name));
    EXPECT_EQ(0, utility.importPublicKeys(keyFolder(), true));
    EXPECT_FALSE(packageName("extra").isEmpty());
}
