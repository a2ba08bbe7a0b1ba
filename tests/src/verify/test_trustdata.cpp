// The compiled-in trust data: every resource the verification names is
// there, and the signing keys' identities read from their blocks agree with
// what gpg itself said when it made them.
#include "tests/src/verify/verify_fixture.h"

#include "src/verify/trustdata.h"

// Checks the compiled-in trust data against the files of the test trust set, so each test skips
// itself when the build names no such folder. The first compares resources byte for byte, the
// second compares the signing keys' ids with the generator's list, and the third feeds the key
// block reader one good block, damaged variants of it and a re-encoded one. The tests share no
// state and can run in any order.
TEST(TrustDataTest, ResourcesAreTheConfiguredFiles)
{
    if (verifytest::trustDir().isEmpty())
        GTEST_SKIP() << "built with trust data of its own";
    const QStringList names{"NEWKEL5.pem",   "KEL5.rsa",      "pux740.sha512", "pux741.sha512",
                            "pux742.sha512", "pux750.sha512", "pux751.sha512", "pux752.sha512",
                            "pux753.sha512", "qpkUnsignedComponents.sha512"};
    for (const QString& name : names) {
        QByteArray content;
        EXPECT_TRUE(trustdata::resource(name, content)) << qPrintable(name);
        EXPECT_EQ(content, oxutest::readFile(verifytest::trust("trust/" + name))) << qPrintable(name);
    }
    QByteArray none;
    // A name outside the set has to fail, and so does a path that leads to a real resource's file:
    // lookup goes by exact name.
    EXPECT_FALSE(trustdata::resource("pux760.sha512", none));
    EXPECT_FALSE(trustdata::resource("../trust/KEL5.rsa", none));
}

TEST(TrustDataTest, SigningKeysCarryTheIdsGpgGaveThem)
{
    if (verifytest::trustDir().isEmpty())
        GTEST_SKIP() << "built with trust data of its own";
    const QMap<QString, verifytest::KeyId> ids = verifytest::keyIds();
    QStringList expected;
    for (const char* role : {"builtin1", "builtin2", "builtin3", "builtin4"})
        expected << ids[role].fullId;
    QStringList read;
    for (const trustdata::SigningKey& key : trustdata::signingKeys()) {
        read << key.id.fullId;
        EXPECT_EQ(key.resourceName, key.id.shortId.toUpper() + ".pub");
        EXPECT_EQ(key.id.shortId, key.id.fullId.right(8));
        EXPECT_TRUE(key.packageName.startsWith("gpg-pubkey-" + key.id.shortId + "-"));
        EXPECT_EQ(key.id.stamp.size(), 8);
    }
    // Sorting both lists makes the order of the keys irrelevant, while a missing, extra or
    // repeated key still fails the comparison.
    expected.sort();
    read.sort();
    EXPECT_EQ(read, expected);
}

TEST(TrustDataTest, KeyBlocksThatHoldNoKeyAreRefused)
{
    if (verifytest::trustDir().isEmpty())
        GTEST_SKIP() << "built with trust data of its own";
    const QByteArray good = oxutest::readFile(
        verifytest::trust("components/extra/" + verifytest::keyIds()["extra"].shortId.toUpper() + ".pub"));
    trustdata::PgpKeyId id;
    ASSERT_TRUE(trustdata::readPgpKeyId(good, id));
    EXPECT_EQ(id.fullId, verifytest::keyIds()["extra"].fullId);

    const QByteArray begin = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n";
    const QByteArray end = "\n-----END PGP PUBLIC KEY BLOCK-----\n";
    const QByteArray body = good.mid(good.indexOf("\n\n") + 2);
    // The explicit sizes keep the zero bytes inside the literals. In the length case, 0x0100
    // announces 256 bytes but only one follows.
    const QByteArray cases[] = {
        "",
        "plain text\n",
        begin + end,
        begin + QByteArray("\xb4\x05hello", 7).toBase64() + end,           // a user id packet first
        begin + QByteArray("\x99\x01\x00\x04", 4).toBase64() + end,        // length past the end
        begin + QByteArray("\x99\x00\x06\x03\x00\x00\x00\x00\x01", 9).toBase64() + end,  // version 3
        body,                                                              // no armour line
    };
    // id is compared again at the end, so a refused read must also leave it as it was.
    for (const QByteArray& c : cases)
        EXPECT_FALSE(trustdata::readPgpKeyId(c, id)) << c.constData();

    // The same key in the new packet format reads the same.
    QByteArray data = QByteArray::fromBase64(body.left(body.indexOf("\n=")).replace('\n', ""));
    ASSERT_EQ(static_cast<quint8>(data.at(0)), 0x99);
    const int length = (static_cast<quint8>(data.at(1)) << 8) | static_cast<quint8>(data.at(2));
    // The two-byte length form of new packets covers 192 to 8383 only.
    ASSERT_GE(length, 192);
    ASSERT_LT(length, 8384);
    QByteArray header;
    header.append(char(0xc6));
    // For a length of 525, 333 remains after subtracting 192, giving the bytes 193 and 77.
    header.append(char(((length - 192) >> 8) + 192));
    header.append(char((length - 192) & 0xff));
    // Skipping three bytes drops the old tag and its two-byte length. The new block carries no
    // checksum line.
    const QByteArray renewed = begin + (header + data.mid(3)).toBase64() + end;
    trustdata::PgpKeyId again;
    ASSERT_TRUE(trustdata::readPgpKeyId(renewed, again));
    EXPECT_EQ(again.fullId, id.fullId);
    EXPECT_EQ(again.stamp, id.stamp);
}
