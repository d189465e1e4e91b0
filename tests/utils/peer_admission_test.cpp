#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/sysdeps/peer_admission.h"

namespace {

// The first refusals are written as they come; the rest are summed up, and
// what is held back is written when flushed (or with the log's end).
TEST(RefusalLog, WritesTheFirstRefusalsThenSumsUpTheRest) {
    std::vector<std::string> lines;
    {
        RefusalLog log("tcp:5037", [&](const std::string& line) { lines.push_back(line); });
        for (int i = 0; i < RefusalLog::kLinesBeforeSummary + 1000; ++i) {
            log.refused("reason " + std::to_string(i));
        }
        ASSERT_EQ(static_cast<size_t>(RefusalLog::kLinesBeforeSummary), lines.size());
        EXPECT_EQ("refused a connection on tcp:5037: reason 0", lines.front());
        EXPECT_TRUE(log.has_unreported());
        log.flush();
        ASSERT_EQ(RefusalLog::kLinesBeforeSummary + 1u, lines.size());
        EXPECT_NE(std::string::npos, lines.back().find("refused 1000 more connections on tcp:5037"))
                << lines.back();
        EXPECT_NE(std::string::npos, lines.back().find("(last reason: reason 1004)")) << lines.back();
        EXPECT_FALSE(log.has_unreported());
        log.flush();
        log.refused("one more");
    }
    ASSERT_EQ(RefusalLog::kLinesBeforeSummary + 2u, lines.size());
    EXPECT_NE(std::string::npos, lines.back().find("refused 1 more connection on tcp:5037")) << lines.back();
}

}  // namespace
