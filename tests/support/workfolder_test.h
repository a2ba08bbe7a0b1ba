// A sandbox test whose work folder (CGlobal::g_engineTmpDir) is a made
// folder inside the sandbox; the process's own is put back afterwards.
#pragma once

#include "common/src/global.h"
#include "tests/support/sandbox.h"

#include <QDir>

namespace oxutest {

class WorkFolderTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        saved = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir = QDir(sandbox->path(QStringLiteral("work/oxu")));
        QDir().mkpath(CGlobal::g_engineTmpDir.absolutePath());
    }
    void TearDown() override
    {
        CGlobal::g_engineTmpDir = saved;
        SandboxTest::TearDown();
    }
    QDir saved;
};

}  // namespace oxutest
