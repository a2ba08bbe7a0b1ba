// Copies into the staging folder: the components' signature files.
#include "tests/src/update/update_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace oxutest;

TEST_F(StageTest, SignatureFilesFollowTheRpmNamesOnly)
{
    seedSettings();
    CStageCommandExecutor& s = makeStage();
    const QString source = sandbox->path("bundle");
    const QString staging = sandbox->path("staging");
    QDir().mkpath(source);
    QDir().mkpath(staging);
    for (const char* name : {"a-1.0.x86_64.rpm", "a-1.0.x86_64.compsig", "a-1.0.x86_64_part2.compsig",
                             "b-2.0.x86_64.rpm", "b-2.0.x86_64.compsig", "tool.jbexe", "tool.compsig"}) {
        QFile f(source + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const struct {
        QStringList components;
        bool ok;
        QStringList staged;
    } cases[] = {
        {{"tool.jbexe"}, true, {}},
        {{}, true, {}},
        {{"c-3.0.x86_64.rpm"}, true, {}},
        {{"a-1.0.x86_64.rpm"}, true, {"a-1.0.x86_64.compsig", "a-1.0.x86_64_part2.compsig"}},
        {{"a-1.0.x86_64.rpm", "b-2.0.x86_64.rpm", "tool.jbexe"},
         true,
         {"a-1.0.x86_64.compsig", "a-1.0.x86_64_part2.compsig", "b-2.0.x86_64.compsig"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.components.join(",").toStdString());
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        EXPECT_EQ(c.ok, s.copyCompsigFiles(source, staging, c.components));
        EXPECT_EQ(c.staged, QDir(staging).entryList(QDir::Files, QDir::Name));
    }
}
