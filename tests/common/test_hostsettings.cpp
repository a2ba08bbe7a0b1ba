/*
 * Checks the process-wide host settings: the registry behind CHostSettings::all(), the built-in
 * defaults, and the values that a host.ini puts over them. The settings find their file through an
 * environment variable, so a test changes the variable or the file and then reloads before it
 * reads a value. Variable and settings are shared by the whole process, which is why the helpers
 * here put the earlier state back when their scope ends.
 */
#include "common/src/hostsettings.h"
#include "tests/support/sandbox.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <gtest/gtest.h>

using oxutest::Sandbox;
using oxutest::SandboxTest;

namespace {

// One key as the test spells it out: group and name join to the qualified name, such as
// "paths/installFolder", and value is what text() has to give when no file sets the key.
struct Expected {
    HostKey key;
    const char* group;
    const char* name;
    const char* value;
};

// Defaults of the keys that name the shared constants' host paths and tools.
const Expected kBaseKeys[] = {
    {HostKey::InstallFolder, "paths", "installFolder", "/opt/oxu/"},
    {HostKey::ComponentLog, "paths", "componentLog", "/var/vdx/Component.log"},
    {HostKey::RpmRebootRequiredFlag, "paths", "rpmRebootRequiredFlag", "/var/vdx/zqx-rpm-reboot-required"},
    {HostKey::EngineReportFolder, "paths", "engineReportFolder", "/tmp/ZQPUX/localhost/"},
    {HostKey::RestToolFolder, "paths", "restToolFolder", "/opt/oxu/rest/usr/sbin/"},
    {HostKey::RestTool, "paths", "restTool", "/opt/oxu/rest/usr/sbin/kelrest"},
    {HostKey::RpmCommand, "commands", "rpm", "rpm"},
    {HostKey::TarCommand, "commands", "tar", "tar"},
    {HostKey::Sha512SumCommand, "commands", "sha512sum", "sha512sum"},
    {HostKey::EsxcliCommand, "commands", "esxcli", "esxcli"},
};

// Writes a host.ini of its own and points the settings at it.
class IniFile {
public:
    // The old variable has to be saved before it is replaced, since the destructor needs it. The
    // file at path need not exist yet: DefaultsWithoutAFile relies on a missing one.
    explicit IniFile(const QString& path) : m_path(path)
    {
        m_previous = qgetenv(CHostSettings::kEnvironmentVariable);
        qputenv(CHostSettings::kEnvironmentVariable, QFile::encodeName(path));
        CHostSettings::reload();
    }
    // The reload has to follow the restored variable, or the settings would go on serving values
    // from this test's file.
    ~IniFile()
    {
        qputenv(CHostSettings::kEnvironmentVariable, m_previous);
        CHostSettings::reload();
    }
    // A failed ASSERT_TRUE leaves only this function, so the calling test goes on and is marked
    // failed. The file is closed before the reload so that the whole content is there to be read.
    void write(const QByteArray& content)
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        CHostSettings::reload();
    }

private:
    QString m_path;
    QByteArray m_previous;
};

}  // namespace

// Each id must equal its position in all(), so an id can double as an index. The closing count
// against HostKey::Count catches a key that has an enum value but no row.
TEST(HostSettingsTest, RegistryIsWellFormed)
{
    const QSet<QString> groups = {"paths", "commands", "devices", "timing"};
    QSet<QString> names;
    int index = 0;
    for (const HostSettingInfo& info : CHostSettings::all()) {
        SCOPED_TRACE(info.key);
        EXPECT_EQ(static_cast<int>(info.id), index++);
        EXPECT_TRUE(groups.contains(QString::fromLatin1(info.group)));
        EXPECT_FALSE(names.contains(CHostSettings::qualifiedName(info.id))) << "declared twice";
        names.insert(CHostSettings::qualifiedName(info.id));
        EXPECT_GT(qstrlen(info.meaning), 0u);
        if (QString::fromLatin1(info.group) == QLatin1String("timing")) {
            EXPECT_EQ(info.kind, HostValueKind::Number);
        }
    }
    EXPECT_EQ(index, static_cast<int>(HostKey::Count));
}

TEST_F(SandboxTest, DefaultsWithoutAFile)
{
    IniFile ini(sandbox->path("absent.ini"));
    for (const Expected& e : kBaseKeys) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(CHostSettings::qualifiedName(e.key), QString::fromLatin1(e.group) + "/" + e.name);
        EXPECT_EQ(CHostSettings::text(e.key), QString::fromLatin1(e.value));
    }
}

// Each key gets a value made from its own id or name, so a lookup that lands on another key cannot
// pass: id 3 as a number reads back as 7003.
TEST_F(SandboxTest, FileOverridesEveryKey)
{
    IniFile ini(sandbox->path("override.ini"));
    {
        // QSettings writes its changes out when it is destroyed at the latest, so this scope has
        // to close before the reload; otherwise the reload could still find no file.
        QSettings s(sandbox->path("override.ini"), QSettings::IniFormat);
        for (const HostSettingInfo& info : CHostSettings::all()) {
            const QString name = CHostSettings::qualifiedName(info.id);
            switch (info.kind) {
            case HostValueKind::Number: s.setValue(name, 7000 + static_cast<int>(info.id)); break;
            case HostValueKind::List: s.setValue(name, QStringList{"/x/" + name, "/y"}); break;
            case HostValueKind::Text: s.setValue(name, "/override/" + name); break;
            }
        }
    }
    CHostSettings::reload();
    for (const HostSettingInfo& info : CHostSettings::all()) {
        const QString name = CHostSettings::qualifiedName(info.id);
        SCOPED_TRACE(name.toStdString());
        switch (info.kind) {
        case HostValueKind::Number: EXPECT_EQ(CHostSettings::number(info.id), 7000 + static_cast<int>(info.id)); break;
        case HostValueKind::List: EXPECT_EQ(CHostSettings::list(info.id), (QStringList{"/x/" + name, "/y"})); break;
        case HostValueKind::Text: EXPECT_EQ(CHostSettings::text(info.id), "/override/" + name); break;
        }
    }
}

TEST_F(SandboxTest, HandWrittenFileValues)
{
    IniFile ini(sandbox->path("hand.ini"));
    // A text with a comma keeps it; an unquoted one is read back whole too.
    ini.write("[commands]\nrpm=/usr/bin/rpm --dbpath, /x\ntar=\"/bin/tar, quoted\"\n"
              "[paths]\nrestTool=  /spaced/tool  \n");
    // QSettings splits the unquoted value at its comma and drops the blank behind it, so the
    // pieces joined again give "--dbpath,/x". The quoted value was never split and keeps its
    // blank.
    EXPECT_EQ(CHostSettings::text(HostKey::RpmCommand), "/usr/bin/rpm --dbpath,/x");
    EXPECT_EQ(CHostSettings::text(HostKey::TarCommand), "/bin/tar, quoted");
    EXPECT_EQ(CHostSettings::text(HostKey::RestTool), "/spaced/tool");
    // Keys the file does not name keep their default.
    EXPECT_EQ(CHostSettings::text(HostKey::InstallFolder), "/opt/oxu/");
}

TEST_F(SandboxTest, ReloadSeesARewrittenFile)
{
    sandbox->set(HostKey::TarCommand, "/first");
    EXPECT_EQ(CHostSettings::text(HostKey::TarCommand), "/first");
    // The second value is the real check: a reading kept from the first one would still give
    // "/first".
    sandbox->set(HostKey::TarCommand, "/again");
    EXPECT_EQ(CHostSettings::text(HostKey::TarCommand), "/again");
}

// Plain TEST instead of the fixture, because the box has to be built and destroyed inside the test
// to compare the variable before and after. The root is copied out for the checks that follow its
// end.
TEST(SandboxSupportTest, PathsPointInsideAndAreRestored)
{
    const QByteArray before = qgetenv(CHostSettings::kEnvironmentVariable);
    QString root;
    {
        Sandbox box;
        root = box.root();
        EXPECT_EQ(qgetenv(CHostSettings::kEnvironmentVariable), QFile::encodeName(box.hostIni()));
        for (const HostSettingInfo& info : CHostSettings::all()) {
            const QString group = QString::fromLatin1(info.group);
            if (info.hostOnly || (group != "paths" && group != "devices"))
                continue;
            const QStringList values = info.kind == HostValueKind::List ? CHostSettings::list(info.id)
                                                                        : QStringList{CHostSettings::text(info.id)};
            for (const QString& v : values) {
                if (!v.startsWith('/'))
                    continue;
                SCOPED_TRACE(info.key);
                // The slash behind the root matters: without it a sibling folder whose name merely
                // begins like the root would pass as inside.
                EXPECT_TRUE(v.startsWith(root + "/")) << v.toStdString();
            }
        }
        EXPECT_TRUE(QFileInfo(box.sandboxed("/opt/oxu")).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(qgetenv(CHostSettings::kEnvironmentVariable), before);
}
