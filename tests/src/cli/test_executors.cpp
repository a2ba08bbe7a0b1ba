// The executor base, the help executor and the factory's table: what is
// shown and logged by message type, the ten additional-message records, and
// which ids build, refuse or throw.
#include "src/cli/commandexecutorfactory.h"
#include "src/cli/helpcommandexecutor.h"
#include "src/executor/commandexecutor.h"
#include "src/update/stagecommandexecutor.h"

#include "intent/hintent.h"
#include "tests/src/cli/cli_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Leaves isCommandAllowed() as the base has it, so that a test can reach the base's exception.
// execute() is there only to make the class concrete.
class Probe : public CCommandExecutor {
public:
    Probe(bool autoMode, bool silent) : CCommandExecutor(autoMode, silent, oxutest::cliRISInterface()) {}
    int execute() override { return 0; }
};

// Turns each record into "id" or "id(arg|arg)". The bar keeps the arguments apart: one argument
// "a.bin,b.bin" shows a comma, two arguments would show a bar.
QStringList ids(const QList<QSharedPointer<CHIntent> >& records)
{
    QStringList out;
    for (const auto& r : records) {
        bool ok = false;
        QString id = r->gs(QStringLiteral("MessageID"), ok);
        // Sets ok again, so the test below it speaks only of the arguments. A record without them
        // keeps its bare id.
        const QStringList args = r->gsl(QStringLiteral("MessageArgs"), ok);
        if (ok && !args.isEmpty())
            id += QLatin1Char('(') + args.join(QLatin1Char('|')) + QLatin1Char(')');
        out << id;
    }
    return out;
}

struct MessageCase {
    bool autoMode;
    bool silent;
    // An int and not the enumeration, so a row can also try a number outside the known types, such
    // as 9.
    int type;
    const char* text;
    bool simplify;
    const char* printed;      // null: nothing on the console
    const char* logged;       // null: nothing logged
};

class ExecutorBase : public oxutest::SandboxTest {
protected:
    void TearDown() override
    {
        // Kelmsgid is static and outlives the test. Left set, it would take the first place in the
        // record lists of later tests.
        CRISAdapter::Kelmsgid = QString();
        oxutest::SandboxTest::TearDown();
    }
};

TEST_F(ExecutorBase, UserMessagesArePrintedUnlessAutomaticOrSilentAndLoggedByType)
{
    // Types 0, 1 and 2 reach the log, while 3 and the unknown 9 go to the console only. Automatic
    // or silent mode closes the console but not the log, so type 3 leaves no trace there. With
    // simplify, "  two   words " becomes "two words". An empty text prints nothing, not even the
    // line end.
    const MessageCase cases[] = {
        {false, false, 0, "  two   words ", true, "two words\n", "two words"},
        {false, false, 1, "broken", false, "broken\n", "broken"},
        {false, false, 2, "careful", false, "careful\n", "careful"},
        {false, false, 3, "console only", false, "console only\n", nullptr},
        {false, false, 9, "unknown type", false, "unknown type\n", nullptr},
        {true, false, 0, "automatic", false, nullptr, "automatic"},
        {false, true, 1, "silent", false, nullptr, "silent"},
        {true, true, 3, "no trace", false, nullptr, nullptr},
        {false, false, 0, "", true, nullptr, nullptr},
    };
    for (const MessageCase& c : cases) {
        oxutest::LogCapture log;
        Probe probe(c.autoMode, c.silent);
        ::testing::internal::CaptureStdout();
        probe.printUserMessage(QString::fromUtf8(c.text), c.simplify, true,
                               static_cast<CCommandExecutor::MsgType>(c.type), 0);
        // Ends the capture before the first check, so that a failure report is not swallowed by
        // it.
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.printed ? c.printed : "") << c.text;
        if (c.logged) {
            EXPECT_TRUE(log.text().contains(QString::fromUtf8(c.logged))) << c.text;
        } else if (*c.text) {
            // Skipped for an empty text: each string contains the empty one, so this check could
            // not hold.
            EXPECT_FALSE(log.text().contains(QString::fromUtf8(c.text))) << c.text;
        }
    }
}

TEST_F(ExecutorBase, AdditionalMessagesAreTenRecordsWithTheProcessorsAndEnginesIdsFirst)
{
    Probe probe(false, false);
    QList<RetCode> codes;
    for (int i = 0; i < 9; ++i)
        codes << RC_SUCCESS;
    // One code differs from the rest, so its place in the list can be followed.
    codes[1] = RC_FAILED_DEPENDENCY_COMPONENT;

    // Without outside ids nine codes fit, one record stays empty.
    QStringList plain = ids(probe.getAdditionalMessageIdsPtr(codes, {QStringList(), QStringList{"a.bin,b.bin"}}, QString()));
    // Stops the test on a wrong size, because the lines below index up to 9.
    ASSERT_EQ(plain.size(), 10);
    EXPECT_TRUE(plain[0].endsWith(QStringLiteral(".2.5.0.Success")));
    // The argument lists go by position: the second list belongs to the second code. Its joined
    // file names are one argument, hence no bar.
    EXPECT_TRUE(plain[1].endsWith(QStringLiteral(".FailedDependencyComponent(a.bin,b.bin)")));
    EXPECT_EQ(plain[9], QString());

    // The processor's and the engine's ids take two places: the ninth code is dropped.
    CRISAdapter::Kelmsgid = QStringLiteral("Base.1.0.InternalError");
    QStringList full = ids(probe.getAdditionalMessageIdsPtr(codes, {}, QStringLiteral("ZQPUX.1.0.Done")));
    ASSERT_EQ(full.size(), 10);
    EXPECT_EQ(full[0], QStringLiteral("Base.1.0.InternalError"));
    EXPECT_EQ(full[1], QStringLiteral("ZQPUX.1.0.Done"));
    // Two places are taken, so places 2 to 9 hold codes 0 to 7 and this last one is codes[7]. The
    // ninth code, codes[8], no longer fits.
    EXPECT_TRUE(full[9].endsWith(QStringLiteral(".Success")));
    EXPECT_EQ(full.filter(QStringLiteral("FailedDependencyComponent")).size(), 1);
}

TEST_F(ExecutorBase, TheBaseRefusesToSayWhetherACommandMayRun)
{
    Probe probe(false, false);
    try {
        // Probe does not override this, so the call lands in the base, which throws instead of
        // answering yes or no.
        probe.isCommandAllowed();
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
}

// Shows the three outcomes of create(): true with a new executor, false with the caller's pointer
// untouched, or an exception. The last constructor flag is false, which is why id 25 is refused.
TEST(ExecutorFactory, BuildsRefusesOrThrowsByCommandId)
{
    CRISInterface& iface = oxutest::cliRISInterface();
    CRISAdapter adapter(QString(), false, true);
    CCommandExecutorFactory factory(adapter, iface, false, false, false, false);

    QSharedPointer<CCommandExecutor> executor;
    EXPECT_TRUE(factory.create(1, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CHelpCommandExecutor>());

    // The queued update outside the managed mode: nothing built, nothing replaced.
    const QSharedPointer<CCommandExecutor> held = executor;
    EXPECT_FALSE(factory.create(25, {}, executor, false));
    // held is a second owner that keeps the old object alive, so equal pointers really mean the
    // same executor.
    EXPECT_EQ(executor, held);

    // STAGE builds the stage executor.
    EXPECT_TRUE(factory.create(3, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CStageCommandExecutor>());
    const QSharedPointer<CCommandExecutor> stage = executor;

    // Ids without a row.
    for (int id : {0, 24, -1, 29}) {
        // A plain try block, so that the text can be compared and the loop can go on with the next
        // id after a failure.
        try {
            factory.create(id, {}, executor, false);
            ADD_FAILURE() << "no throw for " << id;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command") << id;
        }
        // After the exception the caller still has the stage executor, so a failed create() does
        // not clear its output.
        EXPECT_EQ(executor, stage) << id;
    }
}

}  // namespace
