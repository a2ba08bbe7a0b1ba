// Set-parameter codes: the key tables, the value rules, their messages and the
// two rewrites.
#include "intent/rules/setparameters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Messages are compared whole, so the trailing newline is part of the expected text.
const char* const kRange2to1440 = "Invalid options: Value given is out of range (2-1440)\n";
const char* const kTrueFalse = "Invalid options: Supported values are true or false\n";

// One call of the validator. The value is handed over as a modifiable string, so a row states both
// the verdict and what the string holds afterwards.
struct ValueCase {
    int code;
    const char* value;
    bool accepted;
    const char* after;    // the value afterwards; nullptr: unchanged
    const char* printed;  // console output; "" for none
};

TEST(SetParameters, ValueRulesMessagesAndRewrites)
{
    // The two lengths sit on either side of the limit of 256. Both strings must outlive the table
    // below, which keeps bare pointers from c_str().
    const std::string longMessage(256, 'm');
    const std::string tooLong(257, 'm');
    const ValueCase cases[] = {
        {1, "2", true, nullptr, ""},
        {1, "1440", true, nullptr, ""},
        {1, "1", false, nullptr, kRange2to1440},
        {1, "1441", false, nullptr, kRange2to1440},
        {1, "ten", false, nullptr, kRange2to1440},
        {1, "", false, nullptr, kRange2to1440},
        {2, "autostage", true, nullptr, ""},
        {2, "OnDemand", true, nullptr, ""},
        {2, "AUTODEPLOYREBOOT", true, nullptr, ""},
        {2, "AUTOSTAGEX", false, nullptr,
         "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n"},
        {3, "/no/such/folder", true, nullptr, ""},
        {3, "", false, nullptr, "Invalid options: Staging directory path cannot be empty\n"},
        {4, "firmware,all", true, "ALL", ""},
        {4, "None,SOFTWARE", true, nullptr, ""},
        {4, "downgrade,REWRITE", true, nullptr, ""},
        {4, "ALL,", false, nullptr,
         "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None\n"},
        {4, "FIRMWARE, SOFTWARE", false, nullptr,
         "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None\n"},
        {4, "", false, nullptr,
         "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None\n"},
        {5, "True", true, nullptr, ""},
        {5, "yes", false, nullptr, kTrueFalse},
        {6, "snmp,wbem", true, nullptr, ""},
        {6, "JVR,None", true, nullptr, ""},
        {6, "ALL", false, nullptr, "Invalid options: Supported values are SNMP, JVR, WBEM, or None\n"},
        {7, "yes", true, nullptr, ""},
        {7, "NO", true, nullptr, ""},
        {7, "ifneeded", true, nullptr, ""},
        {7, "Sometimes", false, nullptr,
         "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded\n"},
        {8, "", true, nullptr, ""},
        {8, longMessage.c_str(), true, nullptr, ""},
        {8, tooLong.c_str(), false, nullptr,
         "Invalid options: Maximum allowed length for rebootmessage is 256 characters\n"},
        {9, "59", false, nullptr, "Invalid options: Value given is out of range (60-3600)\n"},
        {9, "60", true, nullptr, ""},
        {9, "3601", false, nullptr, "Invalid options: Value given is out of range (60-3600)\n"},
        {10, "none", true, nullptr, ""},
        {10, "HTTPS://HOST/B.ISO", true, nullptr, ""},
        {10, "http://host/b.iso", true, nullptr, ""},
        {10, "ftp://host/b.iso", false, nullptr,
         "Invalid options: Baselineuri value must start with http/https and end with .iso\n"},
        {10, "https://host/b.iso?x=1", false, nullptr,
         "Invalid options: Baselineuri value must start with http/https and end with .iso\n"},
        {11, "FALSE", true, nullptr, ""},
        {11, "0", false, nullptr, kTrueFalse},
        {12, "x", true, nullptr, ""},  // not a number reads as 0
        {12, "10", true, nullptr, ""},
        {12, "11", false, nullptr, "Invalid options: Value given is out of range (0-10)\n"},
        {13, "true", true, nullptr, ""},
        {21, "", true, nullptr, ""},
        {21, "none", true, nullptr, ""},
        {21, "stagedinautokelqueuedmode", true, nullptr, ""},
        {21, "DeployedInOnDemandMode", true, nullptr, ""},
        {21, "Success", false, nullptr, ""},  // refused without a word
        {23, "yes", true, "True", ""},
        {23, "No", true, "False", ""},
        {23, "true", true, "true", ""},
        {23, "maybe", false, nullptr, kTrueFalse},
        {24, "TRUE", true, nullptr, ""},
        {24, "1", false, nullptr, kTrueFalse},
        {25, "", true, nullptr, ""},
        {26, "", true, nullptr, ""},
        {28, "", true, nullptr, ""},
        {14, "anything", true, nullptr, ""},
        {27, "", true, nullptr, ""},
        {0, "x", true, nullptr, ""},
        {-3, "x", true, nullptr, ""},
        {29, "x", true, nullptr, ""},
    };
    for (const ValueCase& c : cases) {
        // Cutting the value to 40 characters keeps the trace readable for the rows with 256 and
        // 257 characters.
        SCOPED_TRACE(std::to_string(c.code) + " " + std::string(c.value).substr(0, 40));
        // A fresh string is built for each pass because the validator may rewrite it; reusing the
        // first one would feed the second pass "ALL" instead of "firmware,all".
        QString value = QString::fromUtf8(c.value);
        ::testing::internal::CaptureStdout();
        // GoogleTest reports failures on stdout, which is being captured here, so a wrong verdict
        // also makes the output comparison that follows fail and show the report.
        EXPECT_EQ(CSetParameterRules::validateValuesSetCommandParam(c.code, value, false), c.accepted);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.printed));
        // Code 4 turns "firmware,all" into "ALL", and code 23 turns "yes" into "True" but leaves
        // "true" in its own case. Rows with a null "after" must come back exactly as they went in.
        EXPECT_EQ(value, QString::fromUtf8(c.after ? c.after : c.value));

        // quiet: the same result without console output
        value = QString::fromUtf8(c.value);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(CSetParameterRules::validateValuesSetCommandParam(c.code, value, true), c.accepted);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string());
    }
}

TEST(SetParameters, KeyTables)
{
    // Both tables start with entries in them to show how they are filled. The set table is
    // replaced, so STALE disappears. The internal table is added to, so KEPT stays, while VERIFY
    // goes from 1 to 22.
    QHash<QString, int> setKeys{{QStringLiteral("STALE"), 99}};
    QHash<QString, int> internalKeys{{QStringLiteral("KEPT"), 98}, {QStringLiteral("VERIFY"), 1}};
    CSetParameterRules::initSetCommandParamHash(setKeys, internalKeys);
    // The 28 codes split into 19 set keys and 9 internal ones. The internal table then holds 10
    // entries because KEPT is still there.
    EXPECT_EQ(setKeys.size(), 19);
    EXPECT_FALSE(setKeys.contains(QStringLiteral("STALE")));
    EXPECT_EQ(internalKeys.size(), 10);
    EXPECT_EQ(internalKeys.value(QStringLiteral("KEPT")), 98);
    EXPECT_EQ(internalKeys.value(QStringLiteral("VERIFY")), 22);

    // The position gives the code: the word for code n is at index n - 1, so "VERIFY" at index 21
    // is code 22. A word inserted in the middle would shift the codes after it.
    const char* const words[] = {
        "POLLINGINTERVALINMINUTES", "MODE", "STAGINGDIRECTORY", "FORCE", "IGNOREWARNINGS", "OPTIONALCOMPONENTS",
        "ACTION", "REBOOTMESSAGE", "REBOOTDELAY", "BASELINEURI", "SAVELOGS", "STAGERETRYCOUNT", "TPMBYPASSFLAG",
        "OPERATIONREQUESTOR", "ISSELFUPDATE", "SELFUPDATESTATUS", "OXUCOMPNAME", "ZQPUXPID", "REQUESTSTATUS",
        "BASELINEVERSION", "INSTALLSTAGEOCCURREDMODE", "VERIFY", "REBOOTALLOWED", "ENABLEKELQUEUEDUPDATES",
        "KELUSERNAME", "KELPASSWORD", "DIRECTDEPLOY", "KELCERTIFICATE",
    };
    for (int code = 1; code <= 28; ++code) {
        SCOPED_TRACE(code);
        const QString word = QString::fromLatin1(words[code - 1]);
        // Internal codes are 14 to 20, 22 and 27; code 21 lies between them but is a set key.
        const bool internal = (code >= 14 && code <= 20) || code == 22 || code == 27;
        // QHash::value() gives 0 for a key that is not there. Codes start at 1, so a word absent
        // from its table fails this check.
        EXPECT_EQ(internal ? internalKeys.value(word) : setKeys.value(word), code);
        EXPECT_EQ(internal ? setKeys.contains(word) : internalKeys.contains(word), false);
    }
}

TEST(SetParameters, SpecialCodesAndHelpers)
{
    QString value = QStringLiteral("x");
    // The outcome follows the third argument for these codes: accepted with true, refused with
    // false. Code 27 is also an internal key but is refused even with true, as the next loop
    // shows.
    for (int code : {14, 15, 16, 17, 18, 19, 20, 22}) {
        EXPECT_TRUE(CSetParameterRules::validateValuesSpecialSetCommandParam(code, value, true, false));
        EXPECT_FALSE(CSetParameterRules::validateValuesSpecialSetCommandParam(code, value, false, false));
    }
    for (int code : {1, 13, 21, 23, 27, 28, 0})
        EXPECT_FALSE(CSetParameterRules::validateValuesSpecialSetCommandParam(code, value, true, false));

    // One bad word refuses the list although ALL is in it, and the rewrite to "ALL" must not
    // happen on refusal.
    QString force = QStringLiteral("BAD,ALL");
    EXPECT_FALSE(CSetParameterRules::validateForceValues(force));
    EXPECT_EQ(force, QStringLiteral("BAD,ALL"));
    // Optional components are matched without regard to case but, unlike a force list with ALL in
    // it, are left as typed.
    QString components = QStringLiteral("Snmp");
    EXPECT_TRUE(CSetParameterRules::validateOptionalComponents(components));
    EXPECT_EQ(components, QStringLiteral("Snmp"));

    ::testing::internal::CaptureStdout();
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and "e" is one. The text must come out as UTF-8 with a newline added, and the second call,
    // with true, must print nothing.
    CSetParameterRules::printAndLogMessage(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"), false);
    CSetParameterRules::printAndLogMessage(QStringLiteral("hidden"), true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Gr\xc3\xbc\xc3\x9f" "e\n");
}

}  // namespace
