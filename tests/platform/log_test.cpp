/*
 * Checks that foundation::Log formats a printf-style message and LogText writes text as given,
 * each as a single stamped stderr line. Control characters inside a message must be escaped so
 * that one call never spans several lines.
 */
#include "Foundation/Log.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

TEST(LogTest, OneStampedLinePerCall) {
    testing::internal::CaptureStderr();
    foundation::Log("Hello vistle v%s", "2.4");
    foundation::LogText("already ends\n");
    std::string out = testing::internal::GetCapturedStderr();
    // The expected prefix is a date, a time with milliseconds, a name without spaces or brackets,
    // then two bracketed numbers and a space.
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[ ]+\[\d+:\d+\] )");
    size_t newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string first = out.substr(0, newline);
    std::string second = out.substr(newline + 1);
    EXPECT_TRUE(std::regex_search(first, line)) << first;
    EXPECT_NE(first.find("] Hello vistle v2.4"), std::string::npos) << first;
    EXPECT_NE(second.find("] already ends\n"), std::string::npos) << second;
    // The text already ends in a newline, and LogText must not add a second one.
    EXPECT_EQ(second.find("\n\n"), std::string::npos) << "no second newline";
}

TEST(LogTest, ControlCharactersAreEscaped) {
    testing::internal::CaptureStderr();
    foundation::Log("-> Not supported: %s", "x\nreboot\r\t\x1b[2J\x7f\x01");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("] -> Not supported: x\\nreboot\\r\\t\\x1b[2J\\x7f\\x01\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
    // Only control bytes are escaped. Multibyte UTF-8 sequences pass through unchanged.
    EXPECT_EQ(foundation::EscapeControlCharacters("caf\xc3\xa9 \xe2\x9c\x85"), "caf\xc3\xa9 \xe2\x9c\x85")
            << "text beyond ASCII stays as it is";
}
