// The ESXi installer output parser: one table of console outputs and the
// result code and message id each gives.
#include "src/engine/esxclioutputparser.h"

#include <gtest/gtest.h>

TEST(EsxcliOutputParser, ConsoleOutputsGiveTheirCodesAndMessageIds)
{
    using T = CEsxcliOutputParser::componentType;
    const struct {
        const char* name;
        const char* output;
        int type;
        int processed;
        int code;
        const char* id;
    } cases[] = {
        {"empty", "", 0, 1, 7, "UpdateFailed"},
        {"blank", "  \n \t ", 0, 1, 7, "UpdateFailed"},
        {"extra blanks in header", "  Installation   Result  \n   Message: Operation finished successfully.\n   Reboot Required: TRUE",
         0, 0, 1, "SystemResetRequired"},
        {"header with colon", "Installation Result:\nMessage: Operation finished successfully.\nReboot Required: false", 0, 0,
         0, "Success"},
        {"lower-case header", "installation result\nMessage: Operation finished successfully.", 0, 1, 7, "UpdateFailed"},
        {"no reboot line", "Installation Result\nMessage: Operation finished successfully.", 0, 0, 0, "Success"},
        {"host not changed", "Installation Result\nMessage: Host is not changed.\nReboot Required: false", 0, 0, 2, "Success"},
        {"host not changed, reboot", "Installation Result\nMessage: Host is not changed.\nReboot Required: true", 0, 0, 1,
         "SystemResetRequired"},
        {"update completed", "Installation Result\nMessage: The UPDATE COMPLETED SUCCESSFULLY, but\nReboot Required: yes",
         0, 0, 0, "Success"},
        {"no message", "Installation Result\nReboot Required: true", 0, 0, 7, "UpdateFailed"},
        {"unknown message", "Installation Result\nMessage: something else", 0, 0, 7, "UpdateFailed"},
        {"later line wins", "Installation Result\nMessage: Host is not changed.\nMessage: Operation finished successfully.",
         0, 0, 0, "Success"},
        {"dependency, capitals", "[DependencyError]\nVIB x requires y; please CHANGE THE HOST ACCEPTANCE LEVEL", 0, 0, 6,
         "UpdateDependencyFailure"},
        {"dependency, broken line", "[DependencyError]\nplease change the host\nacceptance level first", 0, 0, 6,
         "UpdateDependencyFailure"},
        {"dependency, other", "[DependencyError]\nmissing y", 0, 0, 7, "UpdateFailed"},
        {"untrusted signer", "[InstallationError]\ncould not find a TRUSTED signer: self-signed", 0, 0, 100,
         "UpdateInvalidFile"},
        {"installation, other", "[InstallationError]\ndisk full", 0, 0, 7, "UpdateFailed"},
        {"exit status 0", "Some text\nExit Status: 0\n", 1, 0, 0, "Success"},
        {"exit status 3", "Exit Status: 3", 1, 0, 3, "AlreadyUpToDate"},
        {"exit status 4", "Exit Status: 4", 1, 0, 4, "UpdateFailed"},
        {"exit status 5", "Exit Status: 5", 1, 0, 5, "UpdateCancelled"},
        {"two digits read as one", "Exit Status: 12", 1, 0, 1, "SystemResetRequired"},
        {"exit status in lower case", "exit status: 0", 1, 0, 7, "UpdateFailed"},
        {"unknown type", "Installation Result\nMessage: Operation finished successfully.", 2, 1, 100, "UpdateFailed"},
    };
    for (const auto& c : cases) {
        CEsxcliOutputParser parser;
        parser.clearResults();
        EXPECT_EQ(parser.process(QString::fromUtf8(c.output), static_cast<T>(c.type)), c.processed) << c.name;
        int code = -1;
        QString id;
        EXPECT_EQ(parser.getDeployResults(code, id), 0) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(id, QLatin1String(c.id)) << c.name;
    }
}

TEST(EsxcliOutputParser, ResultsAreHiddenUntilProcessedAndCodesMapToIds)
{
    CEsxcliOutputParser parser;
    int code = 42;
    QString id = "untouched";
    EXPECT_EQ(parser.getDeployResults(code, id), 1);
    parser.process("Exit Status: 0", CEsxcliOutputParser::EXIT_STATUS_OUTPUT);
    parser.clearResults();
    EXPECT_EQ(parser.getDeployResults(code, id), 1);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(id, "untouched");

    const struct {
        int code;
        const char* id;
    } codes[] = {{0, "Success"}, {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"}, {3, "AlreadyUpToDate"},
                 {4, "UpdateFailed"}, {5, "UpdateCancelled"}, {6, "UpdateDependencyFailure"}, {7, "UpdateFailed"},
                 {100, "InternalError"}, {-1, "UpdateFailed"}};
    for (const auto& c : codes) {
        QString out;
        parser.calculateMessageId(c.code, out);
        EXPECT_EQ(out, QLatin1String(c.id)) << c.code;
    }
}

TEST(EsxcliOutputParser, AttributesKeepColonsAndSurviveWithoutClear)
{
    CEsxcliOutputParser parser;
    // The value keeps its colons; a line without one is skipped.
    ASSERT_EQ(parser.process("Installation Result\nVIBs Installed: a:b  :  c\nno colon here\n"
                             "Message: Operation finished successfully.",
                             CEsxcliOutputParser::COMPONENT_INSTALL_OUTPUT),
              0);
    // Without clearResults the earlier "Reboot Required" is still in force.
    ASSERT_EQ(parser.process("Installation Result\nReboot Required: true", CEsxcliOutputParser::COMPONENT_INSTALL_OUTPUT), 0);
    ASSERT_EQ(parser.process("Installation Result\nMessage: Operation finished successfully.",
                             CEsxcliOutputParser::COMPONENT_INSTALL_OUTPUT),
              0);
    int code = -1;
    QString id;
    parser.getDeployResults(code, id);
    EXPECT_EQ(code, 1);
    parser.clearResults();
    parser.process("Installation Result\nMessage: Operation finished successfully.", CEsxcliOutputParser::COMPONENT_INSTALL_OUTPUT);
    parser.getDeployResults(code, id);
    EXPECT_EQ(code, 0);
}
