/*
 * Bridges the client's log levels, SDL's log priorities and FFmpeg's log levels. Client messages
 * go to SDL's application category, and FFmpeg messages are translated and logged in their own
 * category; one output function prints both. vl_log_configure must run for the custom output and
 * the FFmpeg routing to take effect.
 */
#include "util/log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavutil/log.h>
}

SDL_LogPriority vl_log_level_to_sdl(enum vl_log_level level) {
    switch (level) {
        case VL_LOG_LEVEL_VERBOSE:
            return SDL_LOG_PRIORITY_VERBOSE;
        case VL_LOG_LEVEL_DEBUG:
            return SDL_LOG_PRIORITY_DEBUG;
        case VL_LOG_LEVEL_INFO:
            return SDL_LOG_PRIORITY_INFO;
        case VL_LOG_LEVEL_WARN:
            return SDL_LOG_PRIORITY_WARN;
        case VL_LOG_LEVEL_ERROR:
            return SDL_LOG_PRIORITY_ERROR;
        default:
            return SDL_LOG_PRIORITY_INFO;
    }
}

enum vl_log_level vl_log_level_from_sdl(SDL_LogPriority priority) {
    switch (priority) {
        case SDL_LOG_PRIORITY_VERBOSE:
            return VL_LOG_LEVEL_VERBOSE;
        case SDL_LOG_PRIORITY_DEBUG:
            return VL_LOG_LEVEL_DEBUG;
        case SDL_LOG_PRIORITY_WARN:
            return VL_LOG_LEVEL_WARN;
        case SDL_LOG_PRIORITY_ERROR:
            return VL_LOG_LEVEL_ERROR;
        // Info, critical and any other priority map to info, so a category set to critical reads
        // back as info.
        default:
            return VL_LOG_LEVEL_INFO;
    }
}

void vl_log_set_level(enum vl_log_level level) {
    SDL_LogPriority priority = vl_log_level_to_sdl(level);
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, priority);
    // Both categories get the same priority, so FFmpeg messages are filtered at the client's level
    // too.
    SDL_LogSetPriority(VL_LOG_CATEGORY_FFMPEG, priority);
}

enum vl_log_level vl_log_get_level(void) {
    return vl_log_level_from_sdl(SDL_LogGetPriority(SDL_LOG_CATEGORY_APPLICATION));
}

void vl_log(enum vl_log_level level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, vl_log_level_to_sdl(level), fmt, ap);
    va_end(ap);
}

void vl_log_oom(const char* file, int line, const char* func) {
    // Name the source by its place in the tree ("app/src/util/strbuf").
    const char* start = strstr(file, "app/src/");
    const char* name = start ? start : file;
    size_t len = strlen(name);
    const char* dot = strrchr(name, '.');
    // The extension is cut only when the last dot comes after the last slash:
    // ".../app/src/util/strbuf.cpp" gives "app/src/util/strbuf", while a dot that appears only in
    // a folder name leaves the whole name.
    if (dot && !strchr(dot, '/')) {
        len = (size_t)(dot - name);
    }
    LOGE("OOM: %.*s:%d %s()", (int)len, name, line, func);
}

static const char* const priority_names[] = {
    nullptr, "VERBOSE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL",
};

void log_output_print(void* userdata, int category, SDL_LogPriority priority, const char* message) {
    (void)userdata;
    (void)category;
    int index = (int)priority;
    // Index 0, and anything past critical, has no name here and prints as INFO.
    const char* name =
        index >= 1 && index <= (int)SDL_LOG_PRIORITY_CRITICAL ? priority_names[index] : "INFO";
    FILE* out = priority <= SDL_LOG_PRIORITY_INFO ? stdout : stderr;
    fprintf(out, "%s: %s\n", name, message);
}

static SDL_LogPriority ffmpeg_to_sdl_priority(int level) {
    switch (level) {
        case AV_LOG_PANIC:
        case AV_LOG_FATAL:
            return SDL_LOG_PRIORITY_CRITICAL;
        case AV_LOG_ERROR:
            return SDL_LOG_PRIORITY_ERROR;
        case AV_LOG_WARNING:
            return SDL_LOG_PRIORITY_WARN;
        case AV_LOG_INFO:
            return SDL_LOG_PRIORITY_INFO;
        default:
            return (SDL_LogPriority)0;
    }
}

void vl_av_log_callback(void* avcl, int level, const char* fmt, va_list vl) {
    (void)avcl;
    SDL_LogPriority priority = ffmpeg_to_sdl_priority(level);
    // Zero is the answer for every FFmpeg level not listed, so those messages are dropped.
    if (priority == 0) {
        return;
    }
    static const char prefix[] = "[FFmpeg] ";
    size_t fmt_len = strlen(fmt);
    // sizeof(prefix) counts its terminator, giving 10 bytes for the 9 prefix characters, plus the
    // format and its own terminator; a 5-character format needs 15 bytes.
    char* local_fmt = (char*)malloc(sizeof(prefix) + fmt_len);
    if (!local_fmt) {
        LOG_OOM();
        return;
    }
    memcpy(local_fmt, prefix, sizeof(prefix) - 1);
    memcpy(local_fmt + sizeof(prefix) - 1, fmt, fmt_len + 1);
    // The prefix becomes part of the format string, so FFmpeg's arguments still line up with the
    // original conversions.
    SDL_LogMessageV(VL_LOG_CATEGORY_FFMPEG, priority, local_fmt, vl);
    free(local_fmt);
}

void vl_log_configure(void) {
    SDL_LogSetOutputFunction(log_output_print, nullptr);
    av_log_set_callback(vl_av_log_callback);
}
