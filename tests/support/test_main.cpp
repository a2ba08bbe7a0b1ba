// Shared main of the test binaries: a Qt application object for event loops and
// child processes, and one sandbox around the whole run.
#include "tests/support/sandbox.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    oxutest::Sandbox runSandbox;
    return RUN_ALL_TESTS();
}
