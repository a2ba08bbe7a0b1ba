// URL parsing, rebuilding and percent-encoding of the network transport.
#include "zqsrv/net/url.h"

#include <gtest/gtest.h>

using zqsrv::URL;

TEST(NetUrl, AllEightPartsParseAndRoundTrip)
{
    URL url;
    const char text[] = "https://admin:secret@kel.example:8443/redfish/v1/Systems?$expand=.#frag";
    ASSERT_TRUE(url.Parse(text));
    EXPECT_EQ("https", url.Scheme);
    EXPECT_EQ("admin", url.UserName);
    EXPECT_EQ("secret", url.Password);
    EXPECT_EQ("kel.example", url.Host);
    EXPECT_EQ(8443, url.Port);
    EXPECT_EQ("/redfish/v1/Systems", url.Path);
    EXPECT_EQ("?$expand=.", url.Query);
    EXPECT_EQ("#frag", url.Fragment);
    EXPECT_EQ(text, url.ToString());
    EXPECT_EQ("/redfish/v1/Systems?$expand=.", url.GetRequestPath());
}

TEST(NetUrl, PartialFormsRoundTrip)
{
    // text, scheme, user, password, host, port, path, query, fragment
    struct Case {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        int port;
        const char* path;
        const char* query;
        const char* fragment;
    };
    const Case cases[] = {
        {"https://10.0.0.1", "https", "", "", "10.0.0.1", 0, "", "", ""},
        {"http://u@h/p", "http", "u", "", "h", 0, "/p", "", ""},
        {"//h:1/", "", "", "", "h", 1, "/", "", ""},
        {"https://h:65535?q", "https", "", "", "h", 65535, "", "?q", ""},
    };
    for (const Case& c : cases) {
        URL url;
        ASSERT_TRUE(url.Parse(c.text)) << c.text;
        EXPECT_EQ(c.scheme, url.Scheme) << c.text;
        EXPECT_EQ(c.user, url.UserName) << c.text;
        EXPECT_EQ(c.password, url.Password) << c.text;
        EXPECT_EQ(c.host, url.Host) << c.text;
        EXPECT_EQ(c.port, url.Port) << c.text;
        EXPECT_EQ(c.path, url.Path) << c.text;
        EXPECT_EQ(c.query, url.Query) << c.text;
        EXPECT_EQ(c.fragment, url.Fragment) << c.text;
        EXPECT_EQ(c.text, url.ToString()) << c.text;
    }
}

TEST(NetUrl, HostWithPortIsNotAScheme)
{
    URL url;
    ASSERT_TRUE(url.Parse("kel.local:443/redfish"));
    EXPECT_EQ("", url.Scheme);
    EXPECT_EQ("kel.local", url.Host);
    EXPECT_EQ(443, url.Port);
    EXPECT_EQ("/redfish", url.Path);
    EXPECT_EQ("//kel.local:443/redfish", url.ToString());

    ASSERT_TRUE(url.Parse("https:"));
    EXPECT_EQ("https", url.Scheme);
    EXPECT_EQ("", url.ToString());  // nothing but a scheme
    EXPECT_EQ("/", url.GetRequestPath());
}

TEST(NetUrl, BadPortsAndLeadingColonFail)
{
    for (const char* text : {"https://h:0/", "https://h:65536/", "https://h:44x/", "https://h:/", ":8080/x",
                             "https://h:99999999999/"}) {
        URL url;
        EXPECT_FALSE(url.Parse(text)) << text;
    }
    URL url;
    ASSERT_TRUE(url.Parse("https://a:b@h:5/p?q#f"));
    EXPECT_FALSE(url.Parse(":x"));
    EXPECT_EQ("", url.Host) << "a failed parse leaves the fields cleared";
    EXPECT_EQ(0, url.Port);
}

TEST(NetUrl, SetPartsRebuildWithSeparators)
{
    URL url;
    url.Host = "h";
    url.Query = "a=1";
    url.Fragment = "top";
    EXPECT_EQ("//h?a=1#top", url.ToString());
    EXPECT_EQ("/", url.GetRequestPath());
    url.Path = "/x";
    EXPECT_EQ("/x?a=1", url.GetRequestPath());
}

TEST(NetUrl, EncodingOfReservedAndOutsideBytes)
{
    EXPECT_EQ("%20", URL::Encode(" "));
    EXPECT_EQ("%C3", URL::Encode("\xC3"));
    EXPECT_EQ("%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D", URL::Encode("!*'();:@&=+$,/?%#[]"));
    EXPECT_EQ("a-b_c.d~%0A", URL::Encode("a-b_c.d~\n"));
    EXPECT_FALSE(URL::NeedsEncoding("plain-Text_1.2~"));
    EXPECT_TRUE(URL::NeedsEncoding("a b"));
    EXPECT_TRUE(URL::NeedsEncoding("\xFF"));
    EXPECT_EQ("%41%20", URL::Decode("%41%20")) << "decoding leaves the text as it is";
}

TEST(NetUrl, NumericAddresses)
{
    EXPECT_TRUE(zqsrv::IsNumericIPv4Address("127.0.0.1"));
    EXPECT_FALSE(zqsrv::IsNumericIPv4Address("127"));
    EXPECT_FALSE(zqsrv::IsNumericIPv4Address("kel.local"));
    EXPECT_TRUE(zqsrv::IsNumericIPv6Address("[fe80::1%2]"));
    EXPECT_FALSE(zqsrv::IsNumericIPv6Address("fe80"));
    EXPECT_FALSE(zqsrv::IsNumericIPAddress("localhost"));
    EXPECT_TRUE(zqsrv::IsNumericIPAddress("::1"));
}
