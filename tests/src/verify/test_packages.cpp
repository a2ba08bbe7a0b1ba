// rpm packages: the single-package check the deploy command runs before a
// self-update, the known-key test, and the verification of every staged
// component package. Packages and keys come from the test trust set; rpm runs
// on the sandbox database through the stand-in.
#include "tests/src/verify/verify_fixture.h"

#include "src/verify/trustdata.h"

using oxutest::LogCapture;

namespace {

// Starts each test with five keys in the sandbox keyring: the four built-in ones, brought in by
// the code under test, and the extra one, imported by calling rpm directly. A test that expects a
// refusal for signed-extra.rpm therefore shows that being in the keyring is not enough.
class PackagesTest : public verifytest::VerifyTest {
protected:
    void SetUp() override
    {
        VerifyTest::SetUp();
        // A skip inside the base SetUp leaves just that function, so control comes back here.
        // Without this return the key import would run in a test already marked as skipped.
        if (IsSkipped())
            return;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on to
        // judge packages against a half-filled keyring.
        ASSERT_EQ(utility.importKnownComponentKeys(), 0);
        // The extra key is in the keyring too, so its packages pass rpm's
        // own check: only the signer tests tell it from a built-in key.
        rpm({"--import", verifytest::trust("components/extra/" + verifytest::keyIds()["extra"].shortId.toUpper() + ".pub")});
    }
};

}  // namespace

// Asks two separate questions of each package: verifyComponent wants an intact package from a
// built-in signer, checkComponentForKnownKey looks at the signer alone. tampered.rpm tells them
// apart, with 1 from the first and 0 from the second.
TEST_F(PackagesTest, SinglePackageNeedsAGoodSignatureOfABuiltInKey)
{
    struct Case {
        const char* package;
        // Both numbers are expected return values, where 0 means accepted and 1 refused.
        int verify;
        int knownKey;
    };
    const Case cases[] = {
        {"signed-builtin1.rpm", 0, 0},
        {"signed-builtin3.rpm", 0, 0},
        {"unsigned.rpm", 1, 1},          // rpm says "digests OK" only
        {"listed-unsigned.rpm", 1, 1},
        {"signed-extra.rpm", 1, 1},      // a good signature, but not of a built-in key
        {"signed-stranger.rpm", 1, 1},   // key not in the keyring: NOT OK
        {"tampered.rpm", 1, 0},          // signed by a built-in key, then changed
        {"not-a-package.rpm", 1, 1},
    };
    // The second argument is the name the copy gets in the staging folder, so tampered.rpm begins
    // as an exact copy of signed-builtin1.rpm.
    stagePackage("signed-builtin1.rpm", "tampered.rpm");
    {
        // The inner block ends the life of the QFile, which closes it and flushes the buffered
        // bytes before rpm reads the package.
        QFile f(staging("tampered.rpm"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Four of the last eight bytes are overwritten and the size stays the same. The change
        // lies in the payload at the end, so the signature header near the front can still be read
        // and still names the built-in key.
        f.seek(f.size() - 8);
        f.write("XXXX");
    }
    put("not-a-package.rpm", "plain text\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        // tampered.rpm and not-a-package.rpm were prepared above and must keep their altered
        // content, so just the packages not yet in place are copied in.
        if (!QFile::exists(staging(c.package)))
            stagePackage(c.package);
        LogCapture log;
        EXPECT_EQ(utility.verifyComponent(staging(c.package)), c.verify);
        EXPECT_EQ(utility.checkComponentForKnownKey(staging(c.package)), c.knownKey);
        // One log covers both calls, and a refusal may come from the signer test or from rpm's
        // checksig, so either message will do.
        if (c.verify == 1) {
            EXPECT_TRUE(log.entries().join('\n').contains("key is unknown") ||
                        log.entries().join('\n').contains("RPM Checksig verification failed for rpm"));
        }
    }
}

TEST_F(PackagesTest, UnknownKeyIsNamedWithTheQueryOutput)
{
    stagePackage("signed-extra.rpm");
    LogCapture log;
    EXPECT_EQ(utility.checkComponentForKnownKey(staging("signed-extra.rpm")), 1);
    bool found = false;
    // Both parts must stand in the same message. The path is compared by its first 40 characters
    // because the logger breaks long lines, and the sandbox's path length decides where.
    for (const QString& e : log.messages(CLogger::LOG_ERROR))
        found = found || (e.startsWith("RPM " + staging("signed-extra.rpm").left(40)) && e.contains("key is unknown"));
    EXPECT_TRUE(found) << log.entries().join('\n').toStdString();
}

// A staged package has two ways to pass: a recorded signer, or an entry in the built-in list. The
// cases show that the list makes up for a NOT OK signature and for none at all, and that it works
// without the GPG key file, while the signer way fails without that file even for a built-in key.
TEST_F(PackagesTest, StagedPackagesPassBySignerOrByTheBuiltInList)
{
    struct Case {
        const char* name;
        QStringList packages;
        // An empty file is enough for built-in signers, because reading it appends the names of
        // the installed built-in keys. The extra key gets no such entry, so signed-extra.rpm is
        // refused although rpm finds its signature good.
        bool keyFile;       // the GPG key file exists (empty)
        int result;
        // Packages that pass are not named: of signed-stranger.rpm and signed-builtin1.rpm just
        // the first is left in the message.
        QString notVerified;  // the names left, as the failure message joins them
    };
    const Case cases[] = {
        {"signed by a built-in key", {"signed-builtin1.rpm", "signed-builtin3.rpm"}, true, 0, ""},
        {"NOT OK but listed", {"listed-stranger.rpm"}, true, 0, ""},
        {"no signature but listed", {"listed-unsigned.rpm"}, true, 0, ""},
        {"NOT OK and not listed", {"signed-stranger.rpm", "signed-builtin1.rpm"}, true, 1, "signed-stranger.rpm"},
        {"no signature, not listed", {"unsigned.rpm"}, true, 1, "unsigned.rpm"},
        {"signer in the keyring but not recorded", {"signed-extra.rpm"}, true, 1, "signed-extra.rpm"},
        {"no GPG key file", {"signed-builtin1.rpm"}, false, 1, "signed-builtin1.rpm"},
        {"listed ones pass without the key file", {"listed-stranger.rpm", "listed-unsigned.rpm"}, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        prepareStaging();
        // Needed for the cases without a key file, since the case before them has written one. It
        // also drops names recorded in an earlier round, so the file made below is really empty.
        QFile::remove(gpgKeyFile());
        if (c.keyFile)
            oxutest::writeFile(gpgKeyFile(), "");
        for (const QString& p : c.packages)
            stagePackage(p);
        LogCapture log;
        EXPECT_EQ(utility.verifyComponents(staging()), c.result);
        if (c.result == 1) {
            EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "The verification failed. The components not verified are=[" +
                                                        c.notVerified + "]."))
                << log.entries().join('\n').toStdString();
        }
        // Both conditions are needed: the last case has no key file either, but its packages pass
        // by the list and give no such error.
        if (!c.keyFile && c.result == 1) {
            EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "GPG key imported list was empty. Verification failed for [" +
                                                        c.packages.first() + "]"));
        }
    }
}

// Files ending in .jbexe are judged by SHA-512 digest against the built-in list, so name and
// content must both match. One bad file fails the whole folder, even beside a listed one that
// passes.
TEST_F(PackagesTest, JbexePackagesAreCheckedAgainstTheBuiltInList)
{
    struct Case {
        const char* name;
        QStringList listed;     // from the trust set
        // These get content that differs from what the list describes. In the last case the name
        // is listed.jbexe itself, so the name is found and the digest is what fails.
        QStringList unlisted;   // made here
        int result;
        QString error;
    };
    const Case cases[] = {
        {"listed in either letter case", {"listed.jbexe", "LISTED-UPPER.JBEXE"}, {}, 0, ""},
        {"a name not listed", {"listed.jbexe"}, {"other.jbexe"}, 1,
         "The component [other.jbexe] was not found in the RPM checksig command output."},
        // "isted.jbexe" ends another package's name: that one's OK line is not its own.
        {"a name that ends a listed one", {"listed.jbexe"}, {"isted.jbexe"}, 1,
         "The verification failed. The components not verified are=[isted.jbexe]."},
        {"a listed name with other content", {}, {"listed.jbexe"}, 1,
         "The verification failed. The components not verified are=[listed.jbexe]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        prepareStaging();
        for (const QString& p : c.listed)
            stagePackage(p);
        for (const QString& p : c.unlisted)
            put(p, "not what the list holds\n");
        LogCapture log;
        EXPECT_EQ(utility.verifyComponents(staging()), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(log.has(CLogger::LOG_INFO, "The verification of the entire component list has succeeded."));
        } else {
            // A failure logs two errors: the one particular to the case, and the summary for the
            // jbexe step as a whole.
            EXPECT_TRUE(log.has(CLogger::LOG_ERROR, c.error)) << log.entries().join('\n').toStdString();
            EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "SHA512SUM verification of JBEXEs has failed."));
        }
    }
}

// With nothing to verify the result is success, and the run still lays out its records: the digest
// list and the keys folder.
TEST_F(PackagesTest, EmptyStagingFolderVerifiesAndKeepsItsRecords)
{
    LogCapture log;
    EXPECT_EQ(utility.verifyComponents(staging()), 0);
    // The folder passed in stays set on the utility after the call returns.
    EXPECT_EQ(utility.stagingDirectory, staging());
    EXPECT_EQ(staged("qpkUnsignedComponents.sha512"),
              oxutest::readFile(verifytest::trust("trust/qpkUnsignedComponents.sha512")));
    EXPECT_TRUE(QFileInfo(staging("keys")).isDir());
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Checksig verification of RPMs has succeeded."));
    // Nothing of the intermediate outputs is left behind.
    EXPECT_EQ(oxutest::tree(staging()),
              (QStringList{CStagingFolder::markerName(), "keys", "qpkUnsignedComponents.sha512"}));
}

// A digest list of the right name lying in the staging folder must not decide the result, whether
// it was there before the run or is put there during it.
TEST_F(PackagesTest, PlantedListInTheStagingFolderIsNotBelieved)
{
    put("forged.jbexe", "forged\n");
    // This is a true digest line for forged.jbexe. Running the tool inside the staging folder
    // keeps the name bare, as in a real list, so the file would pass if this list were the one
    // consulted.
    const QByteArray forged = verifytest::tool("sha512sum", {"forged.jbexe"}, staging());
    for (bool whileChecking : {false, true}) {
        SCOPED_TRACE(whileChecking ? "laid in while the digest tool runs" : "lying there before");
        if (whileChecking)
            forgeOnEveryDigest({{"qpkUnsignedComponents.sha512", forged}});
        else
            put("qpkUnsignedComponents.sha512", forged);
        LogCapture log;
        EXPECT_EQ(utility.verifyComponents(staging()), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "The component [forged.jbexe] was not found in the RPM checksig command output."))
            << log.entries().join('\n').toStdString();
        // A list planted beforehand is replaced by the built-in one, so the comparison gives
        // false. One laid in during the check is still there afterwards and gives true, yet the
        // result above is 1 in both rounds.
        EXPECT_EQ(staged("qpkUnsignedComponents.sha512") == forged, whileChecking);
    }
}

TEST_F(PackagesTest, PackageToolThatHangsIsStoppedAtItsLimit)
{
    const QString hanging = sandbox->path("hanging-rpm");
    // With exec, sleep takes the place of the shell, so stopping the started process stops the
    // sleep as well and leaves no child running.
    oxutest::writeFile(hanging, "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sandbox->set(HostKey::RpmCommand, hanging);
    // The limit has to run out before the script's 30 seconds do, or the tool would end by itself
    // and no timeout would be logged.
    sandbox->set(HostKey::PackageToolTimeout, 200);
    stagePackage("signed-builtin1.rpm");
    LogCapture log;
    EXPECT_EQ(utility.verifyComponent(staging("signed-builtin1.rpm")), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "RPM query [" + hanging + " --checksig -- " + staging("signed-builtin1.rpm") +
                                                "] timed out"))
        << log.entries().join('\n').toStdString();
    // SetUp has already imported the built-in keys, so a working rpm would give 0 here. The 1
    // shows that the key import fails too when rpm hangs, instead of taking silence for an answer.
    EXPECT_EQ(utility.importKnownComponentKeys(), 1);
}

namespace {

// rpm scripted to report a package signed by a given key id, with the four
// built-in keys installed: shows what the signer checks compare. The
// signature query prints one line, as real rpm does for its query format.
class SignerIdTest : public verifytest::VerifyTest {
protected:
    // The same last eight digits under another key.
    static QString lookAlikeOf(const QString& fullId)
    {
        // Replaces everything before the last eight digits: 0123456789abcdef becomes
        // deadbeef89abcdef. The second prefix is for an id that already starts with deadbeef,
        // which would otherwise come back unchanged.
        return (fullId.startsWith("deadbeef") ? "feedface" : "deadbeef") + fullId.right(8);
    }
    // Puts a shell script in the place of rpm. It calls each path good for --checksig, prints the
    // given text for -qp and the key list for -q, and exits with 1 for anything else, --import
    // included. Since checksig agrees every time, the outcome rests on the signer comparison.
    void scriptRpm(const QByteArray& information)
    {
        QByteArray installed;
        // Each line pairs a package name with its full key id, separated by a tab. The id is what
        // the signer in the information text is compared with.
        for (const trustdata::SigningKey& key : trustdata::signingKeys())
            installed += key.packageName.toLatin1() + "\tgpg(" + key.id.fullId.toLatin1() + ")\n";
        oxutest::writeFile(sandbox->path("rpm-installed"), installed);
        oxutest::writeFile(sandbox->path("rpm-information"), information);
        const QString script = sandbox->path("scripted-rpm");
        oxutest::writeFile(script, ("#!/bin/sh\n"
                                    "case \"$1\" in\n"
                                    "--checksig) shift; for p; do echo \"$p: digests signatures OK\"; done ;;\n"
                                    "-qp) cat '" + sandbox->path("rpm-information") + "' ;;\n"
                                    "-q) cat '" + sandbox->path("rpm-installed") + "' ;;\n"
                                    "*) exit 1 ;;\n"
                                    "esac\n")
                                       .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        sandbox->set(HostKey::RpmCommand, script);
    }
};

}  // namespace

// Both ids end in the same eight digits, so a comparison by short id would accept both. The
// look-alike must be refused by the single checks and by the folder check alike.
TEST_F(SignerIdTest, SignerIsMatchedByItsFullKeyId)
{
    const QString known = trustdata::signingKeys().first().id.fullId;
    const QString lookAlike = lookAlikeOf(known);
    const auto signedBy = [](const QString& id) {
        return ("RSA/SHA256, Sat 26 Dec 2026 12:00:00 UTC, Key ID " + id + "\n").toLatin1();
    };
    struct Case {
        const char* name;
        QByteArray information;
        int result;
    };
    const Case cases[] = {
        {"a built-in key", signedBy(known), 0},
        {"a look-alike of a built-in key", signedBy(lookAlike), 1},
    };
    // Written once for both cases. Names recorded during the first round do not help the
    // look-alike in the second, as its id belongs to none of them.
    oxutest::writeFile(gpgKeyFile(), "");
    // The content does not matter, because the scripted rpm answers without opening the package.
    put("signed.rpm", "scripted\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scriptRpm(c.information);
        LogCapture log;
        EXPECT_EQ(utility.checkComponentForKnownKey(staging("signed.rpm")), c.result);
        EXPECT_EQ(utility.verifyComponent(staging("signed.rpm")), c.result);
        EXPECT_EQ(utility.verifyComponents(staging()), c.result);
        EXPECT_EQ(log.has(CLogger::LOG_INFO, "Signer information for the component=[signed.rpm] verified."), c.result == 0)
            << log.entries().join('\n').toStdString();
    }
}

// Here checksig reports OK and the signer alone is refused, unlike the listed packages above that
// rpm itself calls NOT OK. The list must still be tried after that, and its match makes the result
// 0.
TEST_F(SignerIdTest, PackageOfAnUnacceptedSignerFallsBackToTheList)
{
    const QString lookAlike = lookAlikeOf(trustdata::signingKeys().first().id.fullId);
    scriptRpm(("RSA/SHA256, Sat 26 Dec 2026 12:00:00 UTC, Key ID " + lookAlike + "\n").toLatin1());
    oxutest::writeFile(gpgKeyFile(), "");
    stagePackage("listed-stranger.rpm");  // named by the built-in list
    LogCapture log;
    EXPECT_EQ(utility.verifyComponents(staging()), 0);
    EXPECT_TRUE(log.has(CLogger::LOG_WARN, "Signer could not be verified for listed-stranger.rpm"));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "The verification of the component=[listed-stranger.rpm] succeeded. It has been "
                                           "removed from componentList."))
        << log.entries().join('\n').toStdString();
}

namespace {

// Packages made by rpmbuild at test time, with the real rpm as the only
// reader of what they carry.
class BuiltPackagesTest : public PackagesTest {
protected:
    // An unsigned noarch package whose recipe holds the given tag lines and
    // description; returns its path.
    QString build(const QString& name, const QString& tags, const QString& description)
    {
        const QString top = sandbox->path("rpmbuild");
        const QString recipe = top + "/" + name + ".recipe";
        // The tags passed in must supply Summary and License, which rpmbuild requires. The empty
        // %files section is needed too: without it rpmbuild writes no binary package, with it one
        // that holds no files.
        oxutest::writeFile(recipe, ("Name: " + name + "\nVersion: 1.0\nRelease: 1\nBuildArch: noarch\n" + tags +
                                    "\n%description\n" + description + "\n%files\n")
                                       .toUtf8());
        QDir().mkpath(top + "/tmp");
        // The three defines keep the build tree, the temporary files and the rpm database inside
        // the sandbox, away from the user's own.
        verifytest::tool("rpmbuild", {"--quiet", "--define", "_topdir " + top, "--define", "_tmppath " + top + "/tmp",
                                      "--define", "_dbpath " + sandbox->path("rpmbuild-db"), "-bb", recipe});
        // rpmbuild names its result name-version-release.arch, so looks-signed-group gives
        // looks-signed-group-1.0-1.noarch.rpm.
        return top + "/RPMS/noarch/" + name + "-1.0-1.noarch.rpm";
    }
};

}  // namespace

// Text that a package carries about itself must not be taken for rpm's word on its signature. The
// id used is that of a real built-in key, so a check that searched the printed information for it
// would accept these packages.
TEST_F(BuiltPackagesTest, UnsignedPackageWhoseOwnTextReadsLikeASignatureNeverPasses)
{
    const QString known = trustdata::signingKeys().first().id.fullId;
    const QString line = "Signature   : RSA/SHA256, Sat 26 Dec 2026 12:00:00 UTC, Key ID " + known;
    struct Case {
        const char* name;
        QString tags, description;
    };
    // Each case puts the line into another free-text field. The description holds it twice, as
    // full lines of their own, which comes closest to rpm's own output.
    const Case cases[] = {
        {"group", "Summary: plain\nLicense: none\nGroup: " + line, "plain"},
        {"license", "Summary: plain\nLicense: " + line, "plain"},
        {"summary", "Summary: " + line + "\nLicense: none", "plain"},
        {"description", "Summary: plain\nLicense: none", line + "\n" + line},
    };
    oxutest::writeFile(gpgKeyFile(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging()).removeRecursively();
        prepareStaging();
        const QString name = QStringLiteral("looks-signed-") + c.name;
        ASSERT_TRUE(QFile::copy(build(name, c.tags, c.description), staging(name + ".rpm")));
        // rpm itself shows the text among the package's information.
        EXPECT_TRUE(QString::fromUtf8(rpm({"-qpi", staging(name + ".rpm")})).contains(known));
        LogCapture log;
        EXPECT_EQ(utility.verifyComponents(staging()), 1);
        // checkSigner takes the bare file name where the other checks take a path. It runs after
        // verifyComponents, which leaves stagingDirectory set to this folder.
        EXPECT_EQ(utility.checkSigner(name + ".rpm"), 1);
        EXPECT_EQ(utility.verifyComponent(staging(name + ".rpm")), 1);
        EXPECT_EQ(utility.checkComponentForKnownKey(staging(name + ".rpm")), 1);
        EXPECT_FALSE(log.entries().join('\n').contains("Signer information for the component=[" + name + ".rpm] verified."))
            << log.entries().join('\n').toStdString();
    }
}

TEST_F(PackagesTest, HostileStagedNamesAreNeverReadAsOptionsOrShellText)
{
    // Whatever rpm or a shell would run leaves this file.
    const QString canary = sandbox->path("canary");
    // A file name cannot contain a slash, so the names below refer to the canary through this
    // variable. Child processes inherit it, and a shell that got to read such a name would expand
    // it and create the file.
    qputenv("OXU_TEST_CANARY", canary.toUtf8());
    // The names cover rpm options and macros, bare dashes, blanks and line feeds, quotes, and
    // shell substitutions. In "line\nsigned-builtin1.rpm" the second line equals the name of the
    // package staged beside it, whose OK line must not count for this one.
    const QStringList names{
        "--eval=%(touch $OXU_TEST_CANARY).rpm",
        "--define=x %(touch $OXU_TEST_CANARY).rpm",
        "--pipe=touch $OXU_TEST_CANARY.rpm",
        "-D%(touch $OXU_TEST_CANARY).rpm",
        "-.rpm",
        "--.rpm",
        " leading blank.rpm",
        "line\nfeed.rpm",
        "line\nsigned-builtin1.rpm",
        "quo'te\".rpm",
        "$(touch $OXU_TEST_CANARY).rpm",
        "`touch $OXU_TEST_CANARY`.rpm",
        "a;touch $OXU_TEST_CANARY;.rpm",
        "--eval=%(touch $OXU_TEST_CANARY).jbexe",
        "$(touch $OXU_TEST_CANARY).jbexe",
    };
    oxutest::writeFile(gpgKeyFile(), "");
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QDir(staging()).removeRecursively();
        prepareStaging();
        // An unsigned package (rpm reads it, says "digests OK") under the
        // hostile name, beside a package that passes.
        stagePackage("unsigned.rpm", name);
        stagePackage("signed-builtin1.rpm");
        LogCapture log;
        EXPECT_EQ(utility.verifyComponents(staging()), 1);
        EXPECT_EQ(utility.checkSigner(name), 1);
        EXPECT_EQ(utility.verifyComponent(staging(name)), 1);
        EXPECT_EQ(utility.checkComponentForKnownKey(staging(name)), 1);
        EXPECT_FALSE(QFile::exists(canary));
        // The expectations do not stop the loop, so a canary left by one name has to go before the
        // next, or later names would be blamed for it.
        QFile::remove(canary);
        // The signed package beside it still passes on its own.
        EXPECT_EQ(utility.verifyComponent(staging("signed-builtin1.rpm")), 0);
    }

    // Key files and key archives of the import-keys command.
    const QString keys = sandbox->path("keys");
    // The .pub names go the way of loose keys and the .gz names that of archives, so both rpm and
    // tar are covered; --to-command is an option of tar. The content is no key, so a result of 1
    // is due in any case and the canary is the telling check.
    for (const QString& name : {QStringLiteral("--eval=%(touch $OXU_TEST_CANARY).pub"),
                                QStringLiteral("$(touch $OXU_TEST_CANARY).pub"),
                                QStringLiteral("--to-command=touch $OXU_TEST_CANARY.gz"),
                                QStringLiteral("-xf.gz"), QStringLiteral("a;touch $OXU_TEST_CANARY;.gz")}) {
        SCOPED_TRACE(name.toStdString());
        QDir(keys).removeRecursively();
        oxutest::writeFile(keys + "/" + name, "not a key\n");
        EXPECT_EQ(utility.performImportKeysOperation(keys), 1);
        EXPECT_FALSE(QFile::exists(canary));
        QFile::remove(canary);
    }
    // The variable belongs to the whole test process, so it is taken back for the tests that run
    // after this one.
    qunsetenv("OXU_TEST_CANARY");
}
