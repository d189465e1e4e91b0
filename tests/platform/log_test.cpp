#include "Foundation/Log.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

TEST(LogTest, OneStampedLinePerCall) {
    testing::internal::CaptureStderr();
    foundation::Log("Hello vistle v%s", "2.4");
    foundation::LogText("already ends\n");
    std::string out = testing::internal::GetCapturedStderr();
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[ ]+\[\d+:\d+\] )");
    size_t newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string first = out.substr(0, newline);
    std::string second = out.substr(newline + 1);
    EXPECT_TRUE(std::regex_search(first, line)) << first;
    EXPECT_NE(first.find("] Hello vistle v2.4"), std::string::npos) << first;
    EXPECT_NE(second.find("] already ends\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("\n\n"), std::string::npos) << "no second newline";
}
