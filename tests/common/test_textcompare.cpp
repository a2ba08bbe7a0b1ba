#include "common/src/textcompare.h"

#include <gtest/gtest.h>

// Whole values only, any case; a prefix or a padded value is another word.
TEST(TextCompareTest, SameTextMatchesWholeValuesInAnyCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"InstalledPendingReboot", "installedpendingreboot", true},
        {"OS Administrator", "os ADMINISTRATOR", true},
        {"", "", true},
        {"Staging", "Staged", false},
        {"Install", "Installing", false},
        {"Installing", "Install", false},
        {" Pending", "Pending", false},
        {"Pending", "", false},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromLatin1(c.a);
        EXPECT_EQ(sameText(a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sameText(a, QLatin1String(c.b)), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sameText(a, QString::fromLatin1(c.b)), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sameTextAny(a, {"None", c.b}), c.same) << c.a << " / " << c.b;
    }
    // A null text equals an empty one, as QString compares them.
    EXPECT_TRUE(sameText(QString(), ""));
    // Literals are Latin-1: the byte 0xE9 is U+00E9, which folds with U+00C9.
    EXPECT_TRUE(sameText(QString(QChar(0xC9)), "\xE9"));
}

TEST(TextCompareTest, ContainsTextFindsWholeMembersInAnyCase)
{
    const QStringList list{QStringLiteral("Firmware"), QStringLiteral("OS Drivers")};
    EXPECT_TRUE(containsText(list, QStringLiteral("FIRMWARE")));
    EXPECT_TRUE(containsText(list, "os drivers"));
    EXPECT_FALSE(containsText(list, "Firm"));
    EXPECT_FALSE(containsText(list, "OS Drivers "));
    EXPECT_FALSE(containsText(QStringList(), ""));
    EXPECT_TRUE(containsText(QStringList{QString()}, ""));
    EXPECT_FALSE(sameTextAny(QStringLiteral("Staged"), {}));
}
