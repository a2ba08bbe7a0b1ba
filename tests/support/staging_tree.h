// fakepux's staging tree (sim/fakepux/make-staging-tree.sh) laid out in a
// staging folder as the stage leaves it: made by the program's rules (0700,
// marked), so every road that reads or runs from the folder accepts it.
#pragma once

#include "common/src/stagingfolder.h"
#include "tests/support/sandbox.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace oxutest {

// With prepared false the tree is laid out in a plain folder (not the program's).
inline void layOutStagingTree(const QString& staging, const QString& build, const QString& bundle = QString(),
                              bool prepared = true)
{
    if (prepared) {
        ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready) << staging.toStdString();
    }
    QStringList args{Sandbox::sourceDir() + QStringLiteral("/sim/fakepux/make-staging-tree.sh"),
                     Sandbox::binaryDir() + QStringLiteral("/sim/fakepux/fakepux"), staging, build};
    if (!bundle.isEmpty())
        args << bundle;
    QProcess p;
    p.start(QStringLiteral("sh"), args);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(0, p.exitCode()) << p.readAllStandardError().constData();
}

}  // namespace oxutest
