/*
 * Prints, for SDL and for each FFmpeg library, the version from the headers at build time beside
 * the one the library reports at run time.
 */
#include "version.h"

#include <stdio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#include <SDL_version.h>

// An FFmpeg runtime version packs major, minor and micro into one number.
static void print_ffmpeg_version(const char* name, unsigned major, unsigned minor,
                                 unsigned micro, unsigned linked) {
    // The packed value holds major from bit 16 up, minor in bits 8 to 15 and micro in bits 0 to 7,
    // so (61 << 16) | (3 << 8) | 100 prints 61.3.100.
    printf(" - %s: %u.%u.%u / %u.%u.%u\n", name, major, minor, micro, linked >> 16,
           (linked >> 8) & 0xFF, linked & 0xFF);
}

void vl_print_version(void) {
    printf("\nDependencies (compiled / linked):\n");

    SDL_version compiled;
    SDL_version linked;
    // SDL_VERSION fills from the headers, and SDL_GetVersion from the loaded library.
    SDL_VERSION(&compiled);
    SDL_GetVersion(&linked);
    printf(" - SDL: %u.%u.%u / %u.%u.%u\n", compiled.major, compiled.minor, compiled.patch,
           linked.major, linked.minor, linked.patch);

    print_ffmpeg_version("libavcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR,
                         LIBAVCODEC_VERSION_MICRO, avcodec_version());
    print_ffmpeg_version("libavformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR,
                         LIBAVFORMAT_VERSION_MICRO, avformat_version());
    print_ffmpeg_version("libavutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR,
                         LIBAVUTIL_VERSION_MICRO, avutil_version());
}
