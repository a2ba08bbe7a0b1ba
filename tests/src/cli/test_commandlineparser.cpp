// Command-line parser and command record: the line rules, each command's
// parameter checks, the record the later steps read, and what is logged and
// printed on the way.
#include "src/cli/commandlineparser.h"

#include "intent/hintent.h"
#include "tests/src/cli/cli_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/printers.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <string>

namespace {

// The parameter records as "NAME=value#index", in order.
QStringList describe(const QSharedPointer<CHIntent>& parameters)
{
    // Flattens the records to strings so that a whole list can be compared at once and a mismatch
    // prints readably. A container without any "parameter" member gives an empty list.
    QStringList out;
    bool ok = false;
    for (const QSharedPointer<CHIntent>& p : parameters->ghl(QStringLiteral("parameter"), ok)) {
        bool a = false, b = false, c = false;
        // The number after "#" is the set key's code, as in "MODE=autostage#2"; parameters of
        // other commands carry -1.
        out << QStringLiteral("%1=%2#%3")
                   .arg(p->gs(QStringLiteral("parameter_name"), a), p->gs(QStringLiteral("parameter_value"), b))
                   .arg(p->gll(QStringLiteral("parameter_index"), c));
        // The three flags are filled by the getters above, so this has to come after them. A
        // missing member fails the test but the remaining records are still described.
        EXPECT_TRUE(a && b && c) << "a parameter record lacks a member";
    }
    return out;
}

// Turns the plain literals of the case tables into the type that describe() returns.
QStringList list(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

// Each test gets a new parser, but the lines within one test go through the same one, so anything
// left over from an earlier line would show in a later case.
class CommandLine : public oxutest::SandboxTest {
protected:
    // The accepted record's parameters, or an empty list.
    QStringList acceptedParameters() const
    {
        // The parser gives a null record after a refused line, which ends up here as an empty
        // list. A caller that must tell refusal from "no parameters" has to check the record
        // itself.
        QSharedPointer<CHIntent> record = parser.getCommandHIntent();
        if (!record)
            return {};
        bool ok = false;
        QSharedPointer<CHIntent> parameters = record->gh(QStringLiteral("parameters"), ok);
        EXPECT_TRUE(ok);
        return ok ? describe(parameters) : QStringList();
    }
    // "%S" in a case text stands for the sandbox folder.
    QString expand(const char* text) const
    {
        // Applied to the typed line and to the expected parameters alike, since the sandbox path
        // is known only at run time.
        return QString::fromUtf8(text).replace(QStringLiteral("%S"), sandbox->root());
    }

    // Holds the shared interface by reference; that object is never deleted, so it outlives every
    // parser.
    CCommandLineParser parser{oxutest::cliRISInterface()};
};

// One typed line and what must come of it. For refused lines the id, word and parameters are
// fillers that the loops skip.
struct LineCase {
    const char* text;
    bool accepted;
    int id;
    const char* word;
    // Only refers to an array that lives as long as the table it was written in. Loop over the
    // cases by reference, and do not keep a copy of one beyond its table.
    std::initializer_list<const char*> parameters;
};

// Covers the rules shared by all commands, using STATUS, STAGE and HELP because they need no
// files.
TEST_F(CommandLine, PrefixCaseBlanksAndTheNameValueSplit)
{
    // Two traces: "/stage simulate=a=b" breaks into "simulate", "a" and "b", and only the first
    // two are kept; "/stage simulate==b" has nothing between the signs, so the value is empty.
    const LineCase cases[] = {
        // prefix characters: "/" or "-", first character only
        {"/status", true, 2, "STATUS", {}},
        {"-STATUS", true, 2, "STATUS", {}},
        {"status", false, 0, nullptr, {}},
        {" /status", false, 0, nullptr, {}},
        {"//status", false, 0, nullptr, {}},
        {"-/status", false, 0, nullptr, {}},
        {"/ status", false, 0, nullptr, {}},
        {"/?", true, 1, "?", {}},
        {"-help", true, 1, "HELP", {}},
        {"/nosuchcommand", false, 0, nullptr, {}},
        {"", false, 0, nullptr, {}},
        {" ", false, 0, nullptr, {}},
        // case: words and names in any case, stored upper-cased; values as typed
        {"/StAtUs", true, 2, "STATUS", {}},
        {"-Stage Simulate", true, 3, "STAGE", {"SIMULATE=#-1"}},
        {"/status kelUserName=Admin", true, 2, "STATUS", {"KELUSERNAME=Admin#-1"}},
        // single-blank splitting: blanks after the word and at the end vanish
        {"/stage  simulate", true, 3, "STAGE", {"SIMULATE=#-1"}},
        {"/stage simulate   ", true, 3, "STAGE", {"SIMULATE=#-1"}},
        {"/help ", true, 1, "HELP", {}},
        {"/status serversettings kelpassword=p", true, 2, "STATUS",
         {"SERVERSETTINGS=#-1", "KELPASSWORD=p#-1"}},
        {"/status serversettings serversettings", true, 2, "STATUS",
         {"SERVERSETTINGS=#-1", "SERVERSETTINGS=#-1"}},
        // two blanks between parameters refuse the line
        {"/status serversettings  kelusername=a", false, 0, nullptr, {}},
        // name and value split at "=": the value ends at a second "="
        {"/stage simulate=anything", true, 3, "STAGE", {"SIMULATE=anything#-1"}},
        {"/stage simulate=a=b", true, 3, "STAGE", {"SIMULATE=a#-1"}},
        {"/stage simulate==b", true, 3, "STAGE", {"SIMULATE=#-1"}},
        {"/stage simulation", false, 0, nullptr, {}},
        {"/stage =simulate", false, 0, nullptr, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Fatal on purpose: after a wrong result the record could be null, and the checks below
        // dereference it.
        ASSERT_EQ(parser.parseCommandLine(QString::fromUtf8(c.text)), c.accepted);
        QSharedPointer<CHIntent> record = parser.getCommandHIntent();
        // Acceptance and the presence of a record must agree in both directions.
        ASSERT_EQ(!record.isNull(), c.accepted);
        if (!c.accepted)
            continue;
        bool ok = false;
        EXPECT_EQ(record->gs(QStringLiteral("command_name"), ok), QString::fromUtf8(c.word));
        EXPECT_EQ(record->gll(QStringLiteral("command_index"), ok), c.id);
        EXPECT_EQ(acceptedParameters(), list(c.parameters));
    }
}

// Goes through the validators one by one. The same option can be valid for one command and refused
// for another: "force" passes for ACTIVATE and VERIFY but not for STOP.
TEST_F(CommandLine, EachCommandChecksItsOwnParameters)
{
    // Makes "keys" as well as "one", which gives the IMPORTKEYS cases two existing folders.
    ASSERT_TRUE(QDir().mkpath(sandbox->path(QStringLiteral("keys/one"))));
    // The blank in the name shows that a path is taken as the whole rest of the line and not split
    // into tokens. The file may stay empty, as the check only needs it to exist.
    QFile config(sandbox->path(QStringLiteral("my config.dat")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.close();

    // In the SET rows the stored value can differ from the typed one: "Force=firmware,all" is kept
    // as "ALL" with code 4, and "rebootallowed=yes" as "True" with code 23. In the DEPLOYFINISH
    // rows "junk" before the return code is tolerated and left out of the record, while "junk"
    // after it refuses the line.
    const LineCase cases[] = {
        // no parameters at all
        {"/register", true, 9, "REGISTER", {}},
        {"/register now", false, 0, nullptr, {}},
        {"/deregister", true, 10, "DEREGISTER", {}},
        {"/deregister kelusername=a", false, 0, nullptr, {}},
        {"/isselfupdate", true, 19, "ISSELFUPDATE", {}},
        {"/importconfigfromqpk", true, 23, "IMPORTCONFIGFROMQPK", {}},
        {"/clearkelcreds", true, 26, "CLEARKELCREDS", {}},
        {"/clearcertificate x", false, 0, nullptr, {}},
        {"/help me", false, 0, nullptr, {}},
        // optional names from the command's own list
        {"/deploy offlinehighsecurity noautoverify", true, 4, "DEPLOY",
         {"OFFLINEHIGHSECURITY=#-1", "NOAUTOVERIFY=#-1"}},
        {"/deployreboot noautoverify", true, 5, "DEPLOYREBOOT", {"NOAUTOVERIFY=#-1"}},
        {"/deployreboot simulate", false, 0, nullptr, {}},
        {"/clearstaging kelusername=u kelpassword=p", true, 11, "CLEARSTAGING",
         {"KELUSERNAME=u#-1", "KELPASSWORD=p#-1"}},
        {"/clearstaging kelcertificate=c.pem", false, 0, nullptr, {}},
        {"/activate FORCE", true, 12, "ACTIVATE", {"FORCE=#-1"}},
        {"/verify force kelcertificate=c.pem", true, 17, "VERIFY", {"FORCE=#-1", "KELCERTIFICATE=c.pem#-1"}},
        {"/stop force", false, 0, nullptr, {}},
        {"/start kelcertificate", true, 14, "START", {"KELCERTIFICATE=#-1"}},
        {"/status simulate", false, 0, nullptr, {}},
        // VERSION: nothing or "short", recorded as typed
        {"/version", true, 15, "VERSION", {}},
        {"/version Short", true, 15, "VERSION", {"Short=#-1"}},
        {"/version long", false, 0, nullptr, {}},
        {"/version short extra", false, 0, nullptr, {}},
        // paths: the whole parameter text, blanks included
        {"/importconfig %S/my config.dat", true, 7, "IMPORTCONFIG", {"FILENAME=%S/my config.dat#-1"}},
        {"/importconfig %S/keys", true, 7, "IMPORTCONFIG", {"FILENAME=%S/keys#-1"}},
        {"/importconfig %S/missing.dat", false, 0, nullptr, {}},
        {"/importconfig", false, 0, nullptr, {}},
        {"/addcertificate %S/my config.dat", true, 27, "ADDCERTIFICATE", {"FILENAME=%S/my config.dat#-1"}},
        {"/exportconfig", true, 8, "EXPORTCONFIG", {"FILENAME=#-1"}},
        {"/exportconfig %S/keys/out file.dat", true, 8, "EXPORTCONFIG", {"FILENAME=%S/keys/out file.dat#-1"}},
        // IMPORTKEYS: one or more dir=<existing entry>
        {"/importkeys dir=%S/keys dir=%S/keys/one", true, 22, "IMPORTKEYS",
         {"IMPORTKEYS=%S/keys#-1", "IMPORTKEYS=%S/keys/one#-1"}},
        {"/importkeys dir=%S/nothere", false, 0, nullptr, {}},
        {"/importkeys folder=%S/keys", false, 0, nullptr, {}},
        {"/importkeys dir", false, 0, nullptr, {}},
        {"/importkeys", false, 0, nullptr, {}},
        // CONFIGURE: options naming BIOS or LOCALSTORAGE, serversettings, stage
        {"/configure", false, 0, nullptr, {}},
        {"/configure options=bios,LocalStorage serversettings", true, 20, "CONFIGURE",
         {"OPTIONS=bios,LocalStorage#-1", "SERVERSETTINGS=#-1"}},
        {"/configure stage=ignored", true, 20, "CONFIGURE", {"STAGE=#-1"}},
        {"/configure options", false, 0, nullptr, {}},
        {"/configure options=raid", false, 0, nullptr, {}},
        {"/configure stage other", false, 0, nullptr, {}},
        // DEPLOYFINISH: nothing, or oxureturncode with a value; the last token decides
        {"/deployfinish", true, 16, "DEPLOYFINISH", {}},
        {"/deployfinish oxureturncode=3", true, 16, "DEPLOYFINISH", {"OXURETURNCODE=3#-1"}},
        {"/deployfinish OxuReturnCode", false, 0, nullptr, {}},
        {"/deployfinish junk oxureturncode=3", true, 16, "DEPLOYFINISH", {"OXURETURNCODE=3#-1"}},
        {"/deployfinish oxureturncode=3 junk", false, 0, nullptr, {}},
        // SET: set keys with a value that passes its rule, stored with its code
        {"/set mode=autostage", true, 6, "SET", {"MODE=autostage#2"}},
        {"/set Force=firmware,all rebootallowed=yes", true, 6, "SET", {"FORCE=ALL#4", "REBOOTALLOWED=True#23"}},
        {"/set kelusername=admin kelpassword=", true, 6, "SET", {"KELUSERNAME=admin#25", "KELPASSWORD=#26"}},
        {"/set mode", false, 0, nullptr, {}},
        {"/set mode=sometimes", false, 0, nullptr, {}},
        {"/set isselfupdate=true", false, 0, nullptr, {}},
        {"/set nosuchkey=1", false, 0, nullptr, {}},
        {"/set", false, 0, nullptr, {}},
    };
    for (const LineCase& c : cases) {
        const QString text = expand(c.text);
        SCOPED_TRACE(text.toStdString());
        ::testing::internal::CaptureStdout();  // the set value messages are checked elsewhere
        // The result is held in a variable so that the capture ends before any assertion can leave
        // the function. A capture left open would make the next one abort the test program.
        const bool accepted = parser.parseCommandLine(text);
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(accepted, c.accepted);
        if (!c.accepted) {
            // Some validators have already stored parameters when they refuse, yet the parser must
            // still give no record.
            EXPECT_TRUE(parser.getCommandHIntent().isNull());
            continue;
        }
        bool ok = false;
        EXPECT_EQ(parser.getCommandHIntent()->gll(QStringLiteral("command_index"), ok), c.id);
        EXPECT_EQ(parser.getCommandHIntent()->gs(QStringLiteral("command_name"), ok), QString::fromUtf8(c.word));
        QStringList expected;
        for (const char* p : c.parameters)
            expected << expand(p);
        EXPECT_EQ(acceptedParameters(), expected);
    }
}

// Pairs words with their ids, apart from any parameter rule. HELP and "?" share id 1, so the id
// alone does not tell which was typed.
TEST_F(CommandLine, EveryWordOfTheTableReachesItsId)
{
    const struct {
        const char* word;
        int id;
    } words[] = {{"HELP", 1},          {"?", 1},           {"STATUS", 2},         {"STAGE", 3},
                 {"DEPLOY", 4},        {"DEPLOYREBOOT", 5}, {"EXPORTCONFIG", 8},  {"REGISTER", 9},
                 {"DEREGISTER", 10},   {"CLEARSTAGING", 11}, {"ACTIVATE", 12},    {"STOP", 13},
                 {"START", 14},        {"VERSION", 15},    {"DEPLOYFINISH", 16},  {"VERIFY", 17},
                 {"ISSELFUPDATE", 19}, {"IMPORTCONFIGFROMQPK", 23}, {"CLEARKELCREDS", 26},
                 {"CLEARCERTIFICATE", 28}};
    for (const auto& w : words) {
        SCOPED_TRACE(w.word);
        // Every word in this table is accepted without parameters, EXPORTCONFIG included. Lower
        // case and the "-" prefix exercise the other spelling on the way.
        ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("-") + QString::fromLatin1(w.word).toLower()));
        bool ok = false;
        EXPECT_EQ(parser.getCommandHIntent()->gll(QStringLiteral("command_index"), ok), w.id);
    }
    // The words that need parameters are in the table too: refused alone, but
    // for their parameters, not as unknown words.
    oxutest::LogCapture log;
    for (const char* word : {"/set", "/importconfig", "/configure", "/importkeys", "/addcertificate"}) {
        SCOPED_TRACE(word);
        ASSERT_FALSE(parser.parseCommandLine(QString::fromLatin1(word)));
        // An unknown word logs "Command NOSUCH is invalid" at information level, so a count of
        // zero shows that the word was found. The capture is not cleared between words, so one
        // such line would fail the later words too.
        EXPECT_EQ(log.countStarting(CLogger::LOG_INFO, QStringLiteral("Command ")), 0) << qPrintable(log.text());
    }
}

// Follows one parser through accepted and refused lines to pin down when the record is built, who
// shares it and what a new parse throws away.
TEST_F(CommandLine, TheRecordIsCompletedOnceAndCarriesACopyOfTheParameters)
{
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/status")));
    QSharedPointer<CHIntent> record = parser.getCommandHIntent();
    EXPECT_EQ(record->getName(), QStringLiteral("command"));
    HIntentMemberType kind;
    // Must be fatal, because "kind" has no value until this call succeeds.
    ASSERT_TRUE(record->memberKind(QStringLiteral("command_index"), kind));
    // Readers fetch the id with the long-long getter, so the member's stored type is part of the
    // contract.
    EXPECT_EQ(kind, LONGLONG);
    bool ok = false;
    QSharedPointer<CHIntent> parameters = record->gh(QStringLiteral("parameters"), ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(parameters->hasMember(QStringLiteral("parameter")));  // no parameter, no list
    // A shared handle, not a copy.
    EXPECT_EQ(parser.getCommandHIntent().data(), record.data());

    // A parameter added after completion does not reach the record.
    parser.getCommand()->createAndAppendParameters(QStringLiteral("LATE"), QStringLiteral("x"));
    EXPECT_FALSE(record->gh(QStringLiteral("parameters"), ok)->hasMember(QStringLiteral("parameter")));
    // The late parameter does land in the command's own list, which shows that the record holds a
    // separate copy taken at completion.
    EXPECT_EQ(describe(parser.getCommand()->getParametersHIntent()), list({"LATE=x#-1"}));

    // A later parse starts afresh: nothing of the earlier one is carried over.
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/stage simulate")));
    EXPECT_EQ(acceptedParameters(), list({"SIMULATE=#-1"}));
    // MODE is stored with set code 2. If that code survived into the next parse, the STAGE
    // parameter would read "SIMULATE=#2" instead of "#-1".
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/set mode=ondemand")));
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/stage simulate")));
    EXPECT_EQ(acceptedParameters(), list({"SIMULATE=#-1"}));  // the set code is not kept either

    // A refused parse may leave records behind, but gives no record.
    ASSERT_FALSE(parser.parseCommandLine(QStringLiteral("/status serversettings bogus")));
    EXPECT_TRUE(parser.getCommandHIntent().isNull());
    EXPECT_EQ(describe(parser.getCommand()->getParametersHIntent()), list({"SERVERSETTINGS=#-1"}));
    // A line refused for its prefix or word gives no record either, although
    // the command object of the accepted line before it is still there.
    for (const char* refused : {"/bogus", "status", ""}) {
        // An accepted line comes before each refused one, so there is a finished record that the
        // parser could wrongly hand out.
        ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/status")));
        ASSERT_FALSE(parser.parseCommandLine(QString::fromLatin1(refused)));
        EXPECT_TRUE(parser.getCommandHIntent().isNull()) << refused;
    }
}

// Builds commands directly, because no typed word leads to these ids.
TEST_F(CommandLine, IdsWithoutAWordAndIdsWithoutAValidator)
{
    // Id 25 comes with an empty word but has a validator. Its record must still contain the name
    // member, even though the name is empty.
    CCommand queued(25, QStringLiteral(""), QStringLiteral("oxureturncode=7"), oxutest::cliRISInterface());
    ASSERT_TRUE(queued.validateParameterAndValues());
    EXPECT_EQ(describe(queued.getParametersHIntent()), list({"OXURETURNCODE=7#-1"}));
    EXPECT_TRUE(queued.getCommandHIntent()->hasMember(QStringLiteral("command_name")));

    // 18, 21 and 24 are gaps between the ids used in the tables above; 0, -1 and 29 lie just
    // outside them. Each must be refused even with no parameters to object to.
    for (int id : {0, 18, 21, 24, -1, 29}) {
        SCOPED_TRACE(id);
        CCommand command(id, QStringLiteral("X"), QString(), oxutest::cliRISInterface());
        EXPECT_FALSE(command.validateParameterAndValues());
        // Asked directly, a refused command still returns a record, only an incomplete one; the
        // missing name marks it. The parser, in contrast, returns null.
        EXPECT_FALSE(command.getCommandHIntent()->hasMember(QStringLiteral("command_name")));
    }
}

// Standard output is what the user sees, so its exact text is checked. Refusals for other reasons
// must print nothing.
TEST_F(CommandLine, OnlyTheSetValueRulesPrint)
{
    const struct {
        // The complete output, final line feed included; an empty string means that not a byte may
        // be printed. For example, an interval of 1 is below the lower limit of 2 and gives
        // exactly one message, as the valid mode after it adds none.
        const char* text;
        const char* printed;
    } cases[] = {
        {"/set mode=sometimes",
         "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n"},
        {"/set pollingintervalinminutes=1 mode=ondemand", "Invalid options: Value given is out of range (2-1440)\n"},
        // an unknown key is refused silently, and later values are still checked
        {"/set nosuchkey=1 savelogs=maybe", "Invalid options: Supported values are true or false\n"},
        {"/set nosuchkey=1", ""},
        // "=" with nothing after it is a value, and the rule judges it
        {"/set stagingdirectory=", "Invalid options: Staging directory path cannot be empty\n"},
        {"/status bogus", ""},
        {"/bogus", ""},
        {"status", ""},
        {"/importconfig /no/such/file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ::testing::internal::CaptureStdout();
        // Not fatal, so that the capture started above is ended on the next line whatever the
        // result.
        EXPECT_FALSE(parser.parseCommandLine(QString::fromUtf8(c.text)));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.printed));
    }
}

// A password can turn up in the command word, in the rest of the line or in a token without a
// prefix, and each place is logged by a different step. The table has a line for each.
TEST_F(CommandLine, LogLinesNameTheRefusalAndNeverThePassword)
{
    oxutest::LogCapture log;
    // The first entry of each case is a debug line, which would otherwise be missing from the
    // capture.
    log.logger()->setDebugMode(true);
    // In "status KelPassword=s3cret=x" the mask must cover everything after the first "=", not
    // stop at the second. In "-kelpassword=s3cret" the password sits in the command word, which is
    // upper-cased before it is logged.
    const struct {
        const char* text;
        std::initializer_list<const char*> logged;  // entries, in order
    } cases[] = {
        {"", {"[DEBUG] Command without EXE name: ", "[INFO] No command provided"}},
        {"/nosuch kelpassword=s3cret",
         {"[DEBUG] Command without EXE name: /nosuch kelpassword=<********>", "[INFO] Command NOSUCH is invalid",
          "[INFO] at the end of the parseSingleCommand status is false"}},
        {"status KelPassword=s3cret=x",
         {"[DEBUG] Command without EXE name: status KelPassword=<********>",
          "[INFO] Command status KelPassword=<********> is invalid",
          "[INFO] at the end of the parseSingleCommand status is false"}},
        {"-kelpassword=s3cret",
         {"[DEBUG] Command without EXE name: -kelpassword=<********>", "[INFO] Command KELPASSWORD=<********> is invalid",
          "[INFO] at the end of the parseSingleCommand status is false"}},
        {"/status KELPASSWORD=s3cret",
         {"[DEBUG] Command without EXE name: /status KELPASSWORD=<********>",
          "[INFO] Inside the validate parameter check for status"}},
        {"/deployfinish kelpassword=s3cret oxureturncode=0",
         {"[DEBUG] Command without EXE name: /deployfinish kelpassword=<********> oxureturncode=0",
          "[INFO] Inside validateParametersInstallFinishCommand rest of the command kelpassword=<********> "
          "oxureturncode=0",
          "[INFO] Parameter name KELPASSWORD", "[INFO] Parameter name OXURETURNCODE", "[INFO] Parameter value 0"}},
        {"/set kelusername=admin kelpassword=s3cret",
         {"[DEBUG] Command without EXE name: /set kelusername=admin kelpassword=<********>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Drops the entries of the case before, since the whole list is compared below.
        log.clear();
        // The result is ignored: accepted and refused lines are mixed here and only the log
        // matters.
        parser.parseCommandLine(QString::fromUtf8(c.text));
        QStringList expected;  // in the form the logger writes a message
        for (const char* entry : c.logged) {
            const QString e = QString::fromUtf8(entry);
            // Finds the end of the level tag. In "[INFO] No command provided" the "] " is at 5, so
            // the cut is at 7 and only the message goes through the logger's rewriting, not the
            // tag.
            const int cut = e.indexOf(QLatin1String("] ")) + 2;
            expected << e.left(cut) + oxutest::LogCapture::asWritten(e.mid(cut));
        }
        // Compares the full list, so an extra, missing or reordered entry fails as well.
        EXPECT_EQ(log.entries(), expected);
        // Searches for the secret itself, and so holds even if the wording of the expected entries
        // is changed later.
        EXPECT_FALSE(log.anyContains(QStringLiteral("s3cret")));
    }
}

// Checking EXPORTCONFIG has a side effect on disk: the parser makes the target's folder before the
// command is ever run.
TEST_F(CommandLine, ExportFolderIsMadeDuringTheCheck)
{
    oxutest::LogCapture log;
    // Neither "new" nor "deeper" exists yet, so the check has to create two levels.
    const QString target = sandbox->path(QStringLiteral("new/deeper/settings.dat"));
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/exportconfig ") + target));
    EXPECT_TRUE(QFileInfo(sandbox->path(QStringLiteral("new/deeper"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(target));  // the folder only, never the file
    EXPECT_EQ(acceptedParameters(), QStringList{QStringLiteral("FILENAME=") + target + QStringLiteral("#-1")});
    // Despite its wording, the message gives the folder and not the file.
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, QStringLiteral("Absolute path of the file is ") +
                                               sandbox->path(QStringLiteral("new/deeper"))));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, QStringLiteral("Successfully created the location provided")));

    // A file where a folder must go: refused, with the path still recorded.
    QFile blocker(sandbox->path(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = sandbox->path(QStringLiteral("blocker/sub/settings.dat"));
    log.clear();
    ASSERT_FALSE(parser.parseCommandLine(QStringLiteral("/exportconfig ") + blocked));
    EXPECT_TRUE(parser.getCommandHIntent().isNull());
    // The path is stored before the folder is tried, so it is found on the command although the
    // parser gives no record.
    EXPECT_EQ(describe(parser.getCommand()->getParametersHIntent()),
              QStringList{QStringLiteral("FILENAME=") + blocked + QStringLiteral("#-1")});
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, QStringLiteral("Could not create the provided location")));

    // A bare file name lies in the working directory, which exists.
    log.clear();
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/exportconfig settings.dat")));
    // No folder had to be made, so the message must be absent. The clear above is needed, because
    // the earlier parses logged it.
    EXPECT_EQ(log.countStarting(CLogger::LOG_INFO, QStringLiteral("Absolute path")), 0);
}

// Calls the masking function alone, without a parser or a sandbox, as it works on text only.
TEST(CommandText, PasswordValuesAreMaskedTokenByToken)
{
    // A token is masked when its name, with or without the leading "/", is exactly "kelpassword"
    // in any case and an "=" follows. "KELPASSWORD=p=q" is hidden up to the next blank, while
    // "xkelpassword=2" is another name and stays. An empty value is masked too, so the log does
    // not reveal that it was empty.
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"/set kelusername=a KELPASSWORD=p=q savelogs=true", "/set kelusername=a KELPASSWORD=<********> savelogs=true"},
        {"kelpassword=", "kelpassword=<********>"},
        {"/status kelpassword", "/status kelpassword"},  // no value to hide
        {"/status kelpasswordx=1 xkelpassword=2", "/status kelpasswordx=1 xkelpassword=2"},
        {"a  kelpassword=p ", "a  kelpassword=<********> "},  // blanks kept as they were
        {"/KelPassword=p", "/KelPassword=<********>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCommand::maskCommandText(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked)) << c.text;
}

}  // namespace
