/*
 * Pins the defaults of the two settings the crypto code reads and what the sandbox makes of them.
 * The library folders are marked hostOnly and keep their real values inside a sandbox; the random
 * device is not, and its path moves into the sandbox.
 */
#include "common/src/hostsettings.h"
#include "oxu_build_config.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

using oxutest::SandboxTest;

namespace {

struct Expected {
    HostKey key;
    const char* group;
    const char* name;
    QVariant value;
    HostValueKind kind;
    bool hostOnly;
};

QStringList libraryFolders()
{
    // The doubled slashes belong to the value: lists are compared entry by entry as text, so
    // "/lib64" would not match.
    QStringList folders{"//usr//lib64", "//lib64"};
    if (!QString::fromUtf8(OXU_BUILD_LIBCRYPTO_DIR).isEmpty())
        folders << QString::fromUtf8(OXU_BUILD_LIBCRYPTO_DIR);
    return folders;
}

}  // namespace

TEST(CryptoSettingsTest, DefaultsOfTheCryptoKeys)
{
    const Expected table[] = {
        {HostKey::CryptoLibraryFolders, "paths", "cryptoLibraryFolders", libraryFolders(), HostValueKind::List, true},
        {HostKey::RandomDevice, "devices", "randomDevice", QStringLiteral("/dev/urandom"), HostValueKind::Text, false},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const HostSettingInfo& info = CHostSettings::info(e.key);
        EXPECT_STREQ(info.group, e.group);
        EXPECT_STREQ(info.key, e.name);
        EXPECT_EQ(info.kind, e.kind);
        EXPECT_EQ(info.hostOnly, e.hostOnly);
        EXPECT_EQ(info.defaultValue, e.value);
    }
    // The build host's own folder comes last, so a Debian libcrypto is found.
    EXPECT_FALSE(QString::fromUtf8(OXU_BUILD_LIBCRYPTO_DIR).isEmpty());
}

TEST_F(SandboxTest, SandboxKeepsLibraryFoldersAndMovesTheRandomDevice)
{
    EXPECT_EQ(CHostSettings::list(HostKey::CryptoLibraryFolders), libraryFolders());
    // No longer the real device, which is why a test that makes keys has to set RandomDevice
    // itself.
    EXPECT_EQ(CHostSettings::text(HostKey::RandomDevice), sandbox->sandboxed("/dev/urandom"));
}
