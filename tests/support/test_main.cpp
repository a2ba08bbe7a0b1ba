// Shared main of the test binaries: a Qt application object for event loops and
// child processes, and one sandbox around the whole run. Binaries on the
// program's layers install the program's hooks first, as its start does, so
// the tests run the real operations.
#include "tests/support/sandbox.h"

#ifdef OXU_TEST_PROGRAM_HOOKS
#include "src/app/programhooks.h"
#endif

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifdef OXU_TEST_PROGRAM_HOOKS
    installProgramHooks();
#endif
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    oxutest::Sandbox runSandbox;
    return RUN_ALL_TESTS();
}
