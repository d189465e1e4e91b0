#include "Foundation/URL.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using foundation::URL;
using foundation::URLComponents;
using foundation::URLQueryItem;

namespace {

using Items = std::vector<URLQueryItem>;

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    std::optional<Items> items;
    const char* why;
};

}  // namespace

TEST(URLTest, ParseTable) {
    const ParseCase cases[] = {
        {"vistle2://192.168.1.20?max-size=1024&turn-screen-off=true&show-nav-buttons=1", "vistle2",
         "192.168.1.20", std::nullopt, "",
         Items{{"max-size", "1024"}, {"turn-screen-off", "true"}, {"show-nav-buttons", "1"}},
         "a connect URL without port, options as items"},
        {"vistle2://10.0.0.5:5555?max-size=1024&stay-awake=true", "vistle2", "10.0.0.5", 5555, "",
         Items{{"max-size", "1024"}, {"stay-awake", "true"}}, "a connect URL with port"},
        {"vistle2://[fe80::1c2:3ff:fe45:6789]:5555", "vistle2", "fe80::1c2:3ff:fe45:6789", 5555, "", std::nullopt,
         "an IPv6 host loses its brackets; no query, no items"},
        {"vistle2://[::1]", "vistle2", "::1", std::nullopt, "", std::nullopt, "IPv6 loopback, no port"},
        {"vistle2://adb", "vistle2", "adb", std::nullopt, "", std::nullopt, "mode URL"},
        {"vistle2://vnc", "vistle2", "vnc", std::nullopt, "", std::nullopt, "mode URL"},
        {"vistle2://switch?mode=vnc&mode=adb", "vistle2", "switch", std::nullopt, "",
         Items{{"mode", "vnc"}, {"mode", "adb"}}, "repeated items keep their order"},
        {"http://127.0.0.1:25900/vnc.html?host=192.168.0.9&port=6080&autoconnect=1", "http", "127.0.0.1", 25900,
         "/vnc.html", Items{{"host", "192.168.0.9"}, {"port", "6080"}, {"autoconnect", "1"}}, "the VNC page"},
        {"http://h/?password=a%26b%3Dc%2Bd%20e+f&x=%E2%9C%93", "http", "h", std::nullopt, "/",
         Items{{"password", "a&b=c+d e+f"}, {"x", "\xE2\x9C\x93"}},
         "percent-encoded values decode; a plain + stays +"},
        {"x://h?flag&empty=&=v", "x", "h", std::nullopt, "", Items{{"flag", std::nullopt}, {"empty", ""}, {"", "v"}},
         "an item without = has no value, with = an empty one"},
        {"x://h?", "x", "h", std::nullopt, "", Items{}, "a bare ? gives an empty item list"},
        {"x://my%20host/a%2Fb/c%20d", "x", "my host", std::nullopt, "/a/b/c d", std::nullopt,
         "host and path are decoded"},
        {"x://h:0", "x", "h", 0, "", std::nullopt, "port 0"},
        {"x://h:65535", "x", "h", 65535, "", std::nullopt, "highest port"},
        {"x://h:", "x", "h", std::nullopt, "", std::nullopt, "an empty port is no port"},
        {"VISTLE2://Host", "VISTLE2", "Host", std::nullopt, "", std::nullopt, "case is kept"},
        {"vistle2://", "vistle2", "", std::nullopt, "", std::nullopt, "an empty host"},
        {"mailto:a@b", "mailto", "", std::nullopt, "a@b", std::nullopt, "no authority"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + ": " + c.why);
        std::optional<URL> url = URL::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->components().queryItems, c.items);
        EXPECT_EQ(url->queryItems(), c.items.value_or(Items{}));
    }
}

TEST(URLTest, NotURLs) {
    const char* cases[] = {
        "x://h:65536",         // port out of range
        "x://h:99999999999",   // far out of range
        "vistle2://[fe80::1",  // unclosed IPv6 literal
        "vistle2://[zz::1]",   // not an IPv6 address
        "a b",                 // space
        "10.0.0.5:5555",       // a scheme must start with a letter
        "x://h%00x",           // an encoded NUL in the host
        "",                    // nothing at all is a valid empty reference...
    };
    for (const char* text : cases) {
        if (*text == '\0') {
            EXPECT_TRUE(URL::parse(text).has_value()) << "an empty reference";
            continue;
        }
        EXPECT_FALSE(URL::parse(text).has_value()) << text;
    }
}

TEST(URLTest, QueryKeepsItsEncoding) {
    std::optional<URL> url = URL::parse("x://h?a=%26&b");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->query(), "a=%26&b");
    EXPECT_EQ(URL::parse("x://h")->query(), std::nullopt);
}

namespace {

struct BuildCase {
    URLComponents parts;
    std::optional<std::string> text;
    const char* why;
};

URLComponents parts(std::string scheme, std::optional<std::string> host, std::optional<int> port,
                    std::string path = "", std::optional<Items> items = std::nullopt) {
    URLComponents c;
    c.scheme = std::move(scheme);
    c.host = std::move(host);
    c.port = port;
    c.path = std::move(path);
    c.queryItems = std::move(items);
    return c;
}

}  // namespace

TEST(URLTest, BuildTable) {
    const BuildCase cases[] = {
        {parts("vistle2", "10.0.0.5", 5555, "", Items{{"max-size", "1024"}, {"stay-awake", "true"}}),
         "vistle2://10.0.0.5:5555?max-size=1024&stay-awake=true", "the copied connect URL"},
        {parts("vistle2", "10.0.0.5", std::nullopt), "vistle2://10.0.0.5", "no port, no items: no ?"},
        {parts("vistle2", "10.0.0.5", std::nullopt, "", Items{}), "vistle2://10.0.0.5?", "an empty item list"},
        {parts("vistle2", "fe80::1", 5555), "vistle2://[fe80::1]:5555", "IPv6 gains brackets"},
        {parts("vistle2", "[fe80::1]", std::nullopt), "vistle2://[fe80::1]", "given brackets are kept"},
        {parts("vistle2", "vnc", std::nullopt), "vistle2://vnc", "mode URL"},
        {parts("vistle2", "switch", std::nullopt, "", Items{{"mode", "adb"}}), "vistle2://switch?mode=adb",
         "mode switch URL"},
        {parts("http", "127.0.0.1", 25900, "/vnc.html",
               Items{{"host", "192.168.0.9"}, {"port", "6080"}, {"autoconnect", "1"}}),
         "http://127.0.0.1:25900/vnc.html?host=192.168.0.9&port=6080&autoconnect=1", "the VNC page"},
        {parts("http", "127.0.0.1", 25900, "/vnc.html", Items{{"password", "p&ss=w+rd #1"}}),
         "http://127.0.0.1:25900/vnc.html?password=p%26ss%3Dw%2Brd%20%231", "query values are encoded"},
        {parts("x", "h", std::nullopt, "", Items{{"flag", std::nullopt}, {"e", ""}}), "x://h?flag&e=",
         "no value and an empty value"},
        {parts("x", "my host", std::nullopt, "/a b/c"), "x://my%20host/a%20b/c", "host and path segments"},
        {parts("x", "h", 65536), std::nullopt, "port out of range"},
        {parts("x", "h", -1), std::nullopt, "negative port"},
        {parts("x", std::nullopt, 80), std::nullopt, "a port needs a host"},
        {parts("x", "h", std::nullopt, "relative"), std::nullopt, "a path after a host starts with /"},
        {parts("1x", "h", std::nullopt), std::nullopt, "a scheme starts with a letter"},
        {parts("x", "zz::1", std::nullopt), std::nullopt, "not an IPv6 address"},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.parts.string(), c.text);
        std::optional<URL> url = c.parts.url();
        EXPECT_EQ(url.has_value(), c.text.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.text);
        }
    }
}

TEST(URLTest, BuiltURLsParseBackToTheirParts) {
    URLComponents c = parts("vistle2", "::1", 5555, "",
                            Items{{"video-encoder", "OMX.qcom/video encoder"},
                                  {"a&b", "c=d"},
                                  {"mode", "vnc"},
                                  {"mode", "adb"},
                                  {"utf8", "\xC3\xA9t\xC3\xA9"}});
    std::optional<URL> url = c.url();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "::1");
    EXPECT_EQ(url->port(), 5555);
    EXPECT_EQ(url->components().queryItems, c.queryItems);
    std::optional<URLComponents> again = URLComponents::parse(url->absoluteString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string(), url->absoluteString());
}

TEST(URLTest, PercentEncodingBothWays) {
    EXPECT_EQ(foundation::percentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(foundation::percentEncode("a b&c=d+e/f?#%"), "a%20b%26c%3Dd%2Be%2Ff%3F%23%25");
    EXPECT_EQ(foundation::percentEncode(std::string("x\0y", 3)), "x%00y");
    EXPECT_EQ(foundation::percentDecode("a%20b%2b%2B+"), "a b+++");
    EXPECT_EQ(foundation::percentDecode("100%"), "100%");
    EXPECT_EQ(foundation::percentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(foundation::percentDecode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(foundation::percentDecode(std::string("a\0%20", 5)), std::string("a\0 ", 3));
    EXPECT_EQ(foundation::percentDecode(foundation::percentEncode("\x01\xff x")), "\x01\xff x");
}
