/*
 * Table tests for building a vistle2 URL from a host, a port string and an ordered list of option
 * pairs, plus tests of the lenient integer reader. Valid forms give a URL whose options keep their
 * order as percent-encoded query items. An IPv6 host is bracketed. Hosts with a space or slash,
 * malformed IPv6 literals, and ports that are negative or above 65535 give no URL.
 */
#include "URLSchemeWriter.h"

#include <gtest/gtest.h>

TEST(URLSchemeWriterTest, FormsAndTheirURLs) {
    struct Case {
        const char* why;
        URLSchemeForm form;
        std::optional<std::string> expected;
    } const cases[] = {
            {"the example: a text option, then a switch",
             {"10.0.0.5", "5555", {{"max-size", "1024"}, {"stay-awake", "true"}}},
             "vistle2://10.0.0.5:5555?max-size=1024&stay-awake=true"},
            {"nothing set: no question mark", {"10.0.0.5", "5555", {}}, "vistle2://10.0.0.5:5555"},
            {"an empty port: no port", {"phone.local", "", {}}, "vistle2://phone.local"},
            {"items keep their order",
             {"h", "1", {{"video-bit-rate", "8M"}, {"max-fps", "30"}, {"turn-screen-off", "true"},
                         {"power-saving", "true"}}},
             "vistle2://h:1?video-bit-rate=8M&max-fps=30&turn-screen-off=true&power-saving=true"},
            {"values are percent-encoded", {"h", "", {{"video-encoder", "a&b c=d"}}},
             "vistle2://h?video-encoder=a%26b%20c%3Dd"},
            {"an IPv6 literal is bracketed", {"fe80::1", "5555", {}}, "vistle2://[fe80::1]:5555"},
            {"a bracketed literal stays", {"[::1]", "", {}}, "vistle2://[::1]"},
            {"the port is read as an integer", {"h", " 42abc", {}}, "vistle2://h:42"},
            {"a host with a space makes no URL", {"10.0.0.5 ", "5555", {}}, std::nullopt},
            {"a host with a slash makes no URL", {"a/b", "", {}}, std::nullopt},
            {"a malformed IPv6 literal makes no URL", {"fe80::zz", "", {}}, std::nullopt},
            {"a port above 65535 makes no URL", {"h", "70000", {}}, std::nullopt},
            {"a negative port makes no URL", {"h", "-1", {}}, std::nullopt},
    };
    // Each case's why text is printed on a mismatch, naming the rule that broke.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, urlSchemeString(c.form)) << c.why;
    }
}

TEST(URLSchemeWriterTest, IntegerValue) {
    EXPECT_EQ(5555, integerValue("5555"));
    // Leading spaces and a plus sign are accepted, and reading stops at the first non-digit.
    EXPECT_EQ(12, integerValue("  +12x"));
    EXPECT_EQ(-3, integerValue("-3"));
    // Text with no leading digits reads as 0.
    EXPECT_EQ(0, integerValue("abc"));
    EXPECT_EQ(0, integerValue(""));
    // An overflowing number is clamped to the largest signed 64-bit value.
    EXPECT_EQ(9223372036854775807LL, integerValue("99999999999999999999999"));
}
