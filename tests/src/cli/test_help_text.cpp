// The help text shipped in doc/: it names every command word and every set
// key, and its examples are command lines the parser accepts.
#include "src/cli/commandlineparser.h"

#include "intent/hintent.h"
#include "tests/src/cli/cli_fixture.h"
#include "tests/support/printers.h"
#include "tests/support/sandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString helpText()
{
    QFile f(oxutest::Sandbox::sourceDir() + QStringLiteral("/doc/OnDemandHelp.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    return QString::fromUtf8(f.readAll());
}

TEST(HelpText, NamesEveryCommandWordAndSetKey)
{
    const QString text = helpText();
    // A command's section starts at the line's first column with its word(s).
    QSet<QString> headed;
    static const QRegularExpression heading(QStringLiteral("^([A-Z?]+(?:, [A-Z?]+)*)(?: |$)"),
                                            QRegularExpression::MultilineOption);
    for (auto it = heading.globalMatch(text); it.hasNext();)
        for (const QString& w : it.next().captured(1).split(QStringLiteral(", ")))
            headed.insert(w);
    for (const char* word : {"HELP", "?", "STATUS", "STAGE", "DEPLOY", "DEPLOYREBOOT", "SET", "IMPORTCONFIG",
                             "EXPORTCONFIG", "REGISTER", "DEREGISTER", "CLEARSTAGING", "ACTIVATE", "STOP", "START",
                             "VERSION", "DEPLOYFINISH", "VERIFY", "ISSELFUPDATE", "CONFIGURE", "IMPORTKEYS",
                             "IMPORTCONFIGFROMQPK", "CLEARKELCREDS", "ADDCERTIFICATE", "CLEARCERTIFICATE"})
        EXPECT_TRUE(headed.contains(QString::fromLatin1(word))) << word;

    QHash<QString, int> setKeys, internalKeys;
    CCommand::initSetCommandParamHash(setKeys, internalKeys);
    for (auto it = setKeys.constBegin(); it != setKeys.constEnd(); ++it)
        EXPECT_TRUE(text.contains(it.key() + QLatin1Char('='))) << qPrintable(it.key());
    for (auto it = internalKeys.constBegin(); it != internalKeys.constEnd(); ++it)
        EXPECT_FALSE(text.contains(it.key() + QLatin1Char('='))) << qPrintable(it.key());
}

TEST(HelpText, ExamplesAreAcceptedCommandLines)
{
    CCommandLineParser parser(oxutest::cliRISInterface());
    // Examples sit four blanks in (the usage lines further).
    static const QRegularExpression example(QStringLiteral("^    oxu (.*)$"), QRegularExpression::MultilineOption);
    int seen = 0;
    for (auto it = example.globalMatch(helpText()); it.hasNext();) {
        const QString line = it.next().captured(1);
        // These name host paths: checking them would look at (or create) real folders.
        static const QRegularExpression pathCommand(
            QStringLiteral("^/(importconfig|exportconfig|importkeys|addcertificate) "));
        if (line.contains(pathCommand))
            continue;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(parser.parseCommandLine(line)) << qPrintable(line);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << qPrintable(line);
        ++seen;
    }
    EXPECT_GT(seen, 25);
}

}  // namespace
