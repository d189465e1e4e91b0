#pragma once

// The client's log: SDL's log in the application category, with FFmpeg's
// messages routed in through the custom category.

#include <stdarg.h>

#include <SDL_log.h>

enum vl_log_level {
    VL_LOG_LEVEL_VERBOSE,
    VL_LOG_LEVEL_DEBUG,
    VL_LOG_LEVEL_INFO,
    VL_LOG_LEVEL_WARN,
    VL_LOG_LEVEL_ERROR,
};

#define LOGV(...) SDL_LogVerbose(SDL_LOG_CATEGORY_APPLICATION, __VA_ARGS__)
#define LOGD(...) SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, __VA_ARGS__)
#define LOGI(...) SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, __VA_ARGS__)
#define LOGW(...) SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, __VA_ARGS__)
#define LOGE(...) SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, __VA_ARGS__)

// "OOM: <source>:<line> <function>()" at error level.
#define LOG_OOM() vl_log_oom(__FILE__, __LINE__, __func__)

// FFmpeg's messages are logged in this SDL category.
#define VL_LOG_CATEGORY_FFMPEG SDL_LOG_CATEGORY_CUSTOM

void vl_log_set_level(enum vl_log_level level);
enum vl_log_level vl_log_get_level(void);

// For call sites whose level is a variable.
void vl_log(enum vl_log_level level, const char* fmt, ...) SDL_PRINTF_VARARG_FUNC(2);

void vl_log_oom(const char* file, int line, const char* func);

// Installs the output function and FFmpeg's log callback below.
void vl_log_configure(void);

// SDL's output function: "<PRIORITY>: <message>\n", to standard output up to
// info and to standard error from warn on.
void log_output_print(void* userdata, int category, SDL_LogPriority priority, const char* message);

// FFmpeg's log callback: "[FFmpeg] " in front of FFmpeg's format; verbose,
// debug and trace messages are dropped.
void vl_av_log_callback(void* avcl, int level, const char* fmt, va_list vl);

SDL_LogPriority vl_log_level_to_sdl(enum vl_log_level level);
enum vl_log_level vl_log_level_from_sdl(SDL_LogPriority priority);
