/*
 * Checks that request states and console states convert between enum values and their words in
 * both directions. The two vocabularies overlap but differ: "Idle" and "ActivateFailed" are
 * request words, while "Uninitialized", "NotFound" and "ActivationFailed" are console words. Text
 * outside a vocabulary parses as Unknown and empty text as Absent, so a caller can tell a bad
 * value from no value. Case is ignored unless the caller passes Qt::CaseSensitive.
 */
#include "intent/records/requeststate.h"

#include <gtest/gtest.h>

TEST(RequestStateTest, EveryWordReadsInAnyCaseAndPrintsAsWritten)
{
    const struct {
        const char* word;
        RequestState state;
    } words[] = {
        {"Idle", RequestState::Idle},
        {"Pending", RequestState::Pending},
        {"Scheduled", RequestState::Scheduled},
        {"ScheduleFailed", RequestState::ScheduleFailed},
        {"Staging", RequestState::Staging},
        {"Staged", RequestState::Staged},
        {"StageFailed", RequestState::StageFailed},
        {"Installing", RequestState::Installing},
        {"InstalledPendingReboot", RequestState::InstalledPendingReboot},
        {"InstallFailed", RequestState::InstallFailed},
        {"Activating", RequestState::Activating},
        {"Activated", RequestState::Activated},
        {"ActivateFailed", RequestState::ActivateFailed},
    };
    for (const auto& w : words) {
        const QString word = QLatin1String(w.word);
        EXPECT_EQ(parseRequestState(word), w.state) << w.word;
        EXPECT_EQ(parseRequestState(word.toUpper()), w.state) << w.word;
        EXPECT_EQ(parseRequestState(word.toLower()), w.state) << w.word;
        // Reading is lenient but writing is not: "STAGING" and "staging" both parse, yet the
        // printed text must match the table's spelling exactly.
        EXPECT_EQ(requestStateText(w.state), word);
        // Every state a settings record may carry, "Idle" aside.
        EXPECT_EQ(isRequestRecordState(w.state), w.state != RequestState::Idle) << w.word;
    }
}

TEST(RequestStateTest, TextOutsideTheWordsIsItsOwnValueWithoutAWord)
{
    // The console's own words and near misses are not request states.
    for (const char* text : {"Unknown", "Uninitialized", "ActivationFailed", "RecoveryStageFailed", " Staging",
                             "Staging ", "Stag", "Staged\n", "InProgress", "0"}) {
        // The padded entries show that nothing is trimmed, "Stag" that a prefix is not enough, and
        // "0" that a number is not read as an enum value.
        EXPECT_EQ(parseRequestState(QLatin1String(text)), RequestState::Unknown) << text;
    }
    // A null QString and an empty one must give the same result.
    EXPECT_EQ(parseRequestState(QString()), RequestState::Absent);
    EXPECT_EQ(parseRequestState(QStringLiteral("")), RequestState::Absent);
    for (RequestState s : {RequestState::Absent, RequestState::Unknown}) {
        // Neither value survives a round trip through text as itself in the Unknown case: it
        // prints as empty text, which parses back as Absent.
        EXPECT_TRUE(requestStateText(s).isEmpty());
        EXPECT_FALSE(isRequestRecordState(s));
    }
}

TEST(ConsoleStateTest, TheConsolesWordsAndOnlyThose)
{
    const struct {
        const char* word;
        ConsoleState state;
    } words[] = {
        {"Uninitialized", ConsoleState::Uninitialized},
        {"NotFound", ConsoleState::NotFound},
        {"Pending", ConsoleState::Pending},
        {"Scheduled", ConsoleState::Scheduled},
        {"ScheduleFailed", ConsoleState::ScheduleFailed},
        {"Staging", ConsoleState::Staging},
        {"Staged", ConsoleState::Staged},
        {"StageFailed", ConsoleState::StageFailed},
        {"Installing", ConsoleState::Installing},
        {"InstalledPendingReboot", ConsoleState::InstalledPendingReboot},
        {"InstallFailed", ConsoleState::InstallFailed},
        {"Activating", ConsoleState::Activating},
        {"Activated", ConsoleState::Activated},
        {"ActivationFailed", ConsoleState::ActivationFailed},
    };
    for (const auto& w : words) {
        const QString word = QLatin1String(w.word);
        EXPECT_EQ(parseConsoleState(word), w.state) << w.word;
        EXPECT_EQ(parseConsoleState(word.toLower()), w.state) << w.word;
        EXPECT_EQ(consoleStateText(w.state), word);
    }
    // The request parser accepts "Idle" and "ActivateFailed", so these rows fail if the two
    // parsers ever come to share one table.
    for (const char* text : {"Idle", "ActivateFailed", "Unknown", "Pending "})
        EXPECT_EQ(parseConsoleState(QLatin1String(text)), ConsoleState::Unknown) << text;
    EXPECT_EQ(parseConsoleState(QString()), ConsoleState::Absent);
    EXPECT_TRUE(consoleStateText(ConsoleState::Unknown).isEmpty());
}

TEST(RequestStateTest, AnyOfTellsMembership)
{
    EXPECT_TRUE(isAnyOf(RequestState::Staged, {RequestState::Pending, RequestState::Staged}));
    EXPECT_FALSE(isAnyOf(RequestState::Unknown, {RequestState::Pending, RequestState::Staged}));
    // An empty list matches nothing, not even Absent.
    EXPECT_FALSE(isAnyOf(RequestState::Absent, {}));
}

TEST(RequestStateTest, AReaderThatAsksForTheWordsAsWrittenTakesAnotherCaseAsUnknown)
{
    EXPECT_EQ(parseRequestState(QStringLiteral("Staging"), Qt::CaseSensitive), RequestState::Staging);
    EXPECT_EQ(parseRequestState(QStringLiteral("staging"), Qt::CaseSensitive), RequestState::Unknown);
    // Asking for exact case changes how words match, not how missing text is reported.
    EXPECT_EQ(parseRequestState(QString(), Qt::CaseSensitive), RequestState::Absent);
    EXPECT_EQ(parseConsoleState(QStringLiteral("Staged"), Qt::CaseSensitive), ConsoleState::Staged);
    EXPECT_EQ(parseConsoleState(QStringLiteral("STAGED"), Qt::CaseSensitive), ConsoleState::Unknown);
}
