// Whether the bundle's package of this program is staged as a self-update,
// and what happens to it when it is not.
#include "tests/src/update/update_fixture.h"

#include "intent/hintent.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

QSharedPointer<CHIntent> component(const QString& fileName)
{
    auto r = QSharedPointer<CHIntent>::create();
    r->amm(QStringLiteral("filename"), fileName);
    return r;
}

QStringList names(const QList<QSharedPointer<CHIntent> >& list)
{
    QStringList out;
    for (const auto& r : list) {
        bool ok = false;
        out << r->gs(QStringLiteral("filename"), ok);
    }
    return out;
}

}  // namespace

TEST(StageSelfUpdateVersion, TheVersionFollowsTheFirstMarkerUpToLinux)
{
    const struct {
        const char* name;
        const char* version;
    } cases[] = {
        {"oxu-2.5.1-12.linux.x86_64.rpm", "2.5.1-12"},
        {"oxu-3.0.0-1.linux.x86_64.rpm", "3.0.0-1"},
        {"tools-oxu-2.6.0-4.linux.rpm", "2.6.0-4"},
        {"oxu-2.6.0-1oxu-9.linux.rpm", "2.6.0-1"},
        {"oxu-2.6.0-1.rpm", "2.6.0-1.rpm"},
        {"myoxuagent.rpm", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.version, CStageCommandExecutor::ownPackageVersion(c.name)) << c.name;
}

TEST_F(StageTest, OnlyANewerOwnPackageIsASelfUpdate)
{
    seedSettings();
    CStageCommandExecutor& s = makeStage();
    const struct {
        const char* name;
        bool own;
        bool allowed;
    } cases[] = {
        {"oxu-2.6.0-1.linux.x86_64.rpm", true, true},
        {"OXU-3.0.0-1.LINUX.X86_64.RPM", true, true},
        {"oxu-2.5.1-1.linux.x86_64.rpm", true, true},
        {"oxu-2.4.9-200.linux.x86_64.rpm", true, false},
        {"oxu-1.9.9-1.linux.x86_64.rpm", true, false},
        {"myoxuagent.rpm", true, false},
        {"firmware-nic-1.2.rpm", false, false},
    };
    for (const auto& c : cases) {
        bool own = false;
        EXPECT_EQ(c.allowed, s.isSelfUpdateAllowed(sandbox->root(), c.name, own)) << c.name;
        EXPECT_EQ(c.own, own) << c.name;
    }
}

TEST_F(StageTest, TheFirstOwnPackageDecidesAndANotAllowedOneIsRemoved)
{
    seedSettings();
    seedRoot({{"IsSelfUpdate", true}});
    CStageCommandExecutor& s = makeStage();
    const QString staging = sandbox->path("staging");
    QDir().mkpath(staging);

    // No own package: nothing is deleted or removed, the flags are cleared.
    {
        auto list = QList<QSharedPointer<CHIntent> >{component("nic.rpm"), component("bios.rpm")};
        bool isSelfUpdate = true;
        bool available = true;
        QString own;
        EXPECT_FALSE(s.selfUpgradeCalculate(isSelfUpdate, own, list, staging, available));
        EXPECT_FALSE(isSelfUpdate);
        EXPECT_FALSE(available);
        EXPECT_TRUE(own.isEmpty());
        EXPECT_EQ(QStringList({"nic.rpm", "bios.rpm"}), names(list));
        EXPECT_FALSE(resource(paths::root).value("IsSelfUpdate").toBool());
    }
    // A newer package in the list is found and kept, its name as written.
    {
        auto list = QList<QSharedPointer<CHIntent> >{component("nic.rpm"), component("OXU-2.7.0-3.linux.x86_64.rpm"),
                                                    component("oxu-2.4.0-1.linux.x86_64.rpm")};
        bool isSelfUpdate = true;
        bool available = true;
        QString own;
        EXPECT_TRUE(s.selfUpgradeCalculate(isSelfUpdate, own, list, staging, available));
        EXPECT_TRUE(isSelfUpdate);
        EXPECT_TRUE(available);
        EXPECT_EQ("OXU-2.7.0-3.linux.x86_64.rpm", own);
        EXPECT_EQ(3, list.size());
    }
    // A named older package: its file and its record go, availability stays.
    {
        const QString old = QStringLiteral("oxu-2.4.9-200.linux.x86_64.rpm");
        QFile f(staging + "/" + old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        auto list = QList<QSharedPointer<CHIntent> >{component("nic.rpm"), component("OXU-2.4.9-200.LINUX.X86_64.RPM")};
        bool isSelfUpdate = true;
        bool available = true;
        QString own = old;
        EXPECT_FALSE(s.selfUpgradeCalculate(isSelfUpdate, own, list, staging, available));
        EXPECT_FALSE(isSelfUpdate);
        EXPECT_TRUE(available);
        EXPECT_FALSE(QFile::exists(staging + "/" + old));
        EXPECT_EQ(QStringList({"nic.rpm"}), names(list));
    }
}
