/*
 * Checks the client logger: its two-way mapping between levels and SDL priorities, the split of
 * output between stdout and stderr by level, the format of out-of-memory reports, and how FFmpeg's
 * av_log messages are forwarded. The level is global, so each test that changes it sets it back to
 * INFO at the end. Tests that capture output call vl_log_configure first.
 */
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "util/log.h"

namespace {

TEST(ClientLog, LevelMapping) {
    const struct {
        vl_log_level level;
        SDL_LogPriority priority;
    } cases[] = {
        {VL_LOG_LEVEL_VERBOSE, SDL_LOG_PRIORITY_VERBOSE}, {VL_LOG_LEVEL_DEBUG, SDL_LOG_PRIORITY_DEBUG},
        {VL_LOG_LEVEL_INFO, SDL_LOG_PRIORITY_INFO},       {VL_LOG_LEVEL_WARN, SDL_LOG_PRIORITY_WARN},
        {VL_LOG_LEVEL_ERROR, SDL_LOG_PRIORITY_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.priority, vl_log_level_to_sdl(c.level));
        EXPECT_EQ(c.level, vl_log_level_from_sdl(c.priority));
        vl_log_set_level(c.level);
        EXPECT_EQ(c.level, vl_log_get_level());
        // Setting the level also sets the SDL priority of the FFmpeg category, so FFmpeg messages
        // are filtered at the same threshold.
        EXPECT_EQ(c.priority, SDL_LogGetPriority(VL_LOG_CATEGORY_FFMPEG));
    }
    // An out-of-range level falls back to INFO, and CRITICAL, which has no level of its own, maps
    // back to INFO.
    EXPECT_EQ(SDL_LOG_PRIORITY_INFO, vl_log_level_to_sdl((vl_log_level)42));
    EXPECT_EQ(VL_LOG_LEVEL_INFO, vl_log_level_from_sdl(SDL_LOG_PRIORITY_CRITICAL));
    vl_log_set_level(VL_LOG_LEVEL_INFO);
}

TEST(ClientLog, OutputGoesToStdoutUpToInfoAndStderrAbove) {
    vl_log_configure();
    vl_log_set_level(VL_LOG_LEVEL_DEBUG);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LOGD("debug %d", 1);
    LOGI("info");
    LOGW("warn");
    vl_log(VL_LOG_LEVEL_ERROR, "error %s", "x");
    // VERBOSE is below the DEBUG threshold, so nothing is printed and stdout holds only the DEBUG
    // and INFO lines.
    LOGV("hidden");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("DEBUG: debug 1\nINFO: info\n", out);
    EXPECT_EQ("WARN: warn\nERROR: error x\n", err);
    vl_log_set_level(VL_LOG_LEVEL_INFO);
}

TEST(ClientLog, OomNamesTheSourceInTheTree) {
    vl_log_configure();
    testing::internal::CaptureStderr();
    // The path is cut to begin at "app/" and loses its extension, giving "app/src/util/strbuf:12
    // vl_strbuf_init()".
    vl_log_oom("/work/x/app/src/util/strbuf.cpp", 12, "vl_strbuf_init");
    EXPECT_EQ("ERROR: OOM: app/src/util/strbuf:12 vl_strbuf_init()\n",
              testing::internal::GetCapturedStderr());
}

TEST(ClientLog, FfmpegMessagesArePrefixedAndMapped) {
    vl_log_configure();
    vl_log_set_level(VL_LOG_LEVEL_VERBOSE);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "bad %d", 3);
    // FFmpeg's fatal level comes out with a CRITICAL prefix on stderr.
    av_log(nullptr, AV_LOG_FATAL, "fatal");
    av_log(nullptr, AV_LOG_WARNING, "careful");
    av_log(nullptr, AV_LOG_INFO, "note");
    // These FFmpeg debug and verbose messages are dropped even though the client level is VERBOSE.
    av_log(nullptr, AV_LOG_DEBUG, "dropped");
    av_log(nullptr, AV_LOG_VERBOSE, "dropped");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("INFO: [FFmpeg] note\n", out);
    EXPECT_EQ("ERROR: [FFmpeg] bad 3\nCRITICAL: [FFmpeg] fatal\nWARN: [FFmpeg] careful\n", err);
    vl_log_set_level(VL_LOG_LEVEL_INFO);
}

}  // namespace
