// The request log's redaction, looked at byte for byte: what the control face
// shows of a request must be the request with only the secrets replaced.
#include "sim/kelsim/redact.h"

#include <gtest/gtest.h>

namespace {

TEST(KelsimRedactTest, SecretNames)
{
    const struct {
        const char* name;
        bool secret;
    } cases[] = {
        {"X-Auth-Token", true},     {" x-auth-token\t", true}, {"Token", true},
        {"Password", true},         {"OldPassword", true},      {"PassPhrase", true},
        {"SessionKey", true},       {"AccessToken", false},     {"X-Auth-Tokens", false},
        {"Accept", false},          {"", false},                {"Passwor", false},
        {"\xC3\x80password", true}, {"p\xC4ssword", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.secret, kelsim::isSecretName(c.name)) << c.name;
}

TEST(KelsimRedactTest, RequestText)
{
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\nX-Auth-Token: abc\r\nAccept: */*\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: a\r\nX-Auth-Token: <redacted>\r\nAccept: */*\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
        // Lines ended by LF alone, and a secret line without its CR.
        {"GET / HTTP/1.1\nPassword: x\nHost: a", "GET / HTTP/1.1\nPassword: <redacted>\nHost: a"},
        {"GET / HTTP/1.1\r\nHost: a\n", "GET / HTTP/1.1\r\nHost: a\n"},
        {"", ""},
        // The body's secret members too; an LF in the body is not a header line.
        {"POST / HTTP/1.1\r\nToken:t\r\n\r\n{\"Password\":\"p\",\n\"UserName\":\"u\"}",
         "POST / HTTP/1.1\r\nToken: <redacted>\r\n\r\n{\"Password\":\"<redacted>\",\"UserName\":\"u\"}"},
        {"POST / HTTP/1.1\r\n\r\nnot json\nX-Auth-Token: b", "POST / HTTP/1.1\r\n\r\nnot json\nX-Auth-Token: b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QByteArray(c.shown), kelsim::redactedRequest(c.raw)) << c.raw;
}

}  // namespace
