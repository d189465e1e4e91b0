// The device-side server's command line: fixed words, then key=value words
// for what differs from the server's defaults. The device's shell runs the
// line as text, so every value taken from the options must be a plain word.
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "server.h"
#include "util/log.h"

// Maps the log level to the word the device-side server takes; a level outside the five listed
// yields the text "(unknown)".
static const char* log_level_name(enum vl_log_level level) {
    switch (level) {
        case VL_LOG_LEVEL_VERBOSE: return "verbose";
        case VL_LOG_LEVEL_DEBUG: return "debug";
        case VL_LOG_LEVEL_INFO: return "info";
        case VL_LOG_LEVEL_WARN: return "warn";
        case VL_LOG_LEVEL_ERROR: return "error";
        default: return "(unknown)";
    }
}

// Looks the name up by the enum's numeric value, so the table's order must follow the enum's; a
// value past the seven entries yields "(unknown)".
static const char* codec_name(enum vl_codec codec) {
    static const char* const names[] = {"h264", "h265", "av1", "opus", "aac", "flac", "raw"};
    unsigned index = (unsigned)codec;
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "(unknown)";
}

static const char* camera_facing_name(enum vl_camera_facing facing) {
    switch (facing) {
        case VL_CAMERA_FACING_FRONT: return "front";
        case VL_CAMERA_FACING_BACK: return "back";
        case VL_CAMERA_FACING_EXTERNAL: return "external";
        default: return "(unknown)";
    }
}

// Accepts only ASCII letters, digits and the eight listed punctuation characters, so no space,
// quote, semicolon or dollar sign in these fields reaches the device's shell; an empty value
// passes because the loop never runs.
static bool is_safe_value(const char* value) {
    for (const char* p = value; *p; ++p) {
        char c = *p;
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !strchr("._,:=/+-", c)) {
            return false;
        }
    }
    return true;
}

// Checks every text even after a refusal, so one run logs all bad values at once; a NULL field is
// an unset option and is skipped. Numbers and enum names are formatted by the builder instead of
// being checked here.
bool vl_server_check_params(const struct vl_server_params* params) {
    const struct {
        const char* key;
        const char* value;
    } texts[] = {
            {"crop", params->crop},
            {"video_codec_options", params->video_codec_options},
            {"audio_codec_options", params->audio_codec_options},
            {"video_encoder", params->video_encoder},
            {"audio_encoder", params->audio_encoder},
            {"camera_id", params->camera_id},
            {"camera_size", params->camera_size},
            {"camera_ar", params->camera_ar},
    };
    bool ok = true;
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        if (texts[i].value && !is_safe_value(texts[i].value)) {
            LOGE("Invalid %s \"%s\": only letters, digits and ._,:=/+- are allowed",
                 texts[i].key, texts[i].value);
            ok = false;
        }
    }
    return ok;
}

// Cursor over the command being filled: count is the next argv slot, and failed sticks once any
// word could not be added, after which formatted words are no longer made.
struct word_list {
    struct vl_server_command* command;
    unsigned count;
    bool failed;
};

// Stores the pointer without copying, so fixed words, the adb program and the serial must outlive
// the command. Past 128 words the word is dropped and the build fails.
static void add_fixed(struct word_list* list, const char* word) {
    if (list->count >= VL_SERVER_COMMAND_MAX_WORDS) {
        list->failed = true;
        return;
    }
    list->command->argv[list->count++] = word;
}

static void add_formatted(struct word_list* list, const char* fmt, ...) SDL_PRINTF_VARARG_FUNC(2);

// Formats into a fresh heap string, records it in owned[] so vl_server_command_free can release
// it, then appends it like a fixed word.
static void add_formatted(struct word_list* list, const char* fmt, ...) {
    if (list->failed) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    char* word = NULL;
    int r = vasprintf(&word, fmt, ap);
    va_end(ap);
    if (r < 0) {
        LOG_OOM();
        list->failed = true;
        return;
    }
    struct vl_server_command* command = list->command;
    // Recorded before add_fixed checks for room, so a word dropped for lack of space is still
    // freed.
    command->owned[command->owned_count++] = word;
    add_fixed(list, word);
}

// owned_count is reset first, so the early refusal below leaves nothing to free.
bool vl_server_command_build(struct vl_server_command* command,
                             const struct vl_server_params* params, const char* adb_program,
                             const char* serial, bool tunnel_forward) {
    command->owned_count = 0;
    if (!vl_server_check_params(params)) {
        return false;
    }

    struct word_list list = {command, 0, false};
    add_fixed(&list, adb_program);
    add_fixed(&list, "-s");
    add_fixed(&list, serial);
    add_fixed(&list, "shell");
    add_fixed(&list, "CLASSPATH=" VL_SERVER_DEVICE_PATH);
    add_fixed(&list, "app_process");
    add_fixed(&list, "/");
    add_fixed(&list, VL_SERVER_CLASS);
    add_fixed(&list, VL_SERVER_VERSION);

    // Eight hex digits, zero-padded: scid 26 becomes "scid=0000001a". This word and the log level
    // are always sent.
    add_formatted(&list, "scid=%08x", params->scid);
    add_formatted(&list, "log_level=%s", log_level_name(params->log_level));

    // From here only values that differ from the server's defaults are passed: booleans that
    // default to true appear as "=false", and zero numbers and NULL texts are left out, so
    // video_bit_rate 8000000 adds "video_bit_rate=8000000" while 0 adds nothing.
    if (!params->video) add_fixed(&list, "video=false");
    if (params->video_bit_rate) add_formatted(&list, "video_bit_rate=%" PRIu32, params->video_bit_rate);
    if (!params->audio) add_fixed(&list, "audio=false");
    if (params->audio_bit_rate) add_formatted(&list, "audio_bit_rate=%" PRIu32, params->audio_bit_rate);
    if (params->video_codec != VL_CODEC_H264) {
        add_formatted(&list, "video_codec=%s", codec_name(params->video_codec));
    }
    if (params->audio_codec != VL_CODEC_OPUS) {
        add_formatted(&list, "audio_codec=%s", codec_name(params->audio_codec));
    }
    // Any video source other than the display is sent as the camera; for audio only the microphone
    // is written, and every other source leaves the server's default.
    if (params->video_source != VL_VIDEO_SOURCE_DISPLAY) add_fixed(&list, "video_source=camera");
    if (params->audio_source == VL_AUDIO_SOURCE_MIC) add_fixed(&list, "audio_source=mic");
    if (params->max_size) add_formatted(&list, "max_size=%hu", params->max_size);
    if (params->max_fps) add_formatted(&list, "max_fps=%hu", params->max_fps);
    // -1 means unlocked and is omitted; any other value, 0 included, is written, and %hhi prints
    // the int8_t as a signed decimal.
    if (params->lock_video_orientation != -1) {
        add_formatted(&list, "lock_video_orientation=%hhi", params->lock_video_orientation);
    }
    // Whether the forward tunnel is used comes from the caller's argument, not from the params.
    if (tunnel_forward) add_fixed(&list, "tunnel_forward=true");
    if (params->crop) add_formatted(&list, "crop=%s", params->crop);
    if (!params->control) add_fixed(&list, "control=false");
    if (params->display_id) add_formatted(&list, "display_id=%" PRIu32, params->display_id);
    if (params->camera_id) add_formatted(&list, "camera_id=%s", params->camera_id);
    if (params->camera_size) add_formatted(&list, "camera_size=%s", params->camera_size);
    if (params->camera_facing != VL_CAMERA_FACING_ANY) {
        add_formatted(&list, "camera_facing=%s", camera_facing_name(params->camera_facing));
    }
    if (params->camera_ar) add_formatted(&list, "camera_ar=%s", params->camera_ar);
    if (params->camera_fps) add_formatted(&list, "camera_fps=%hu", params->camera_fps);
    if (params->camera_high_speed) add_fixed(&list, "camera_high_speed=true");
    if (params->show_touches) add_fixed(&list, "show_touches=true");
    if (params->stay_awake) add_fixed(&list, "stay_awake=true");
    if (params->video_codec_options) {
        add_formatted(&list, "video_codec_options=%s", params->video_codec_options);
    }
    if (params->audio_codec_options) {
        add_formatted(&list, "audio_codec_options=%s", params->audio_codec_options);
    }
    if (params->video_encoder) add_formatted(&list, "video_encoder=%s", params->video_encoder);
    if (params->audio_encoder) add_formatted(&list, "audio_encoder=%s", params->audio_encoder);
    if (params->power_off_on_close) add_fixed(&list, "power_off_on_close=true");
    if (!params->clipboard_autosync) add_fixed(&list, "clipboard_autosync=false");
    if (!params->downsize_on_error) add_fixed(&list, "downsize_on_error=false");
    if (!params->cleanup) add_fixed(&list, "cleanup=false");
    if (!params->power_on) add_fixed(&list, "power_on=false");
    if (params->list & VL_OPTION_LIST_ENCODERS) add_fixed(&list, "list_encoders=true");
    if (params->list & VL_OPTION_LIST_DISPLAYS) add_fixed(&list, "list_displays=true");
    if (params->list & VL_OPTION_LIST_CAMERAS) add_fixed(&list, "list_cameras=true");
    if (params->list & VL_OPTION_LIST_CAMERA_SIZES) add_fixed(&list, "list_camera_sizes=true");

    // One failed word fails the whole build: the words made so far are freed and argv has no NULL
    // terminator, so it must not be used.
    if (list.failed) {
        vl_server_command_free(command);
        return false;
    }
    // count is at most 128 here and argv has 129 slots, so the terminator always fits.
    command->argv[list.count] = NULL;
    return true;
}

// Frees only the formatted words, since the fixed ones are borrowed; resetting owned_count makes a
// second call harmless.
void vl_server_command_free(struct vl_server_command* command) {
    for (unsigned i = 0; i < command->owned_count; ++i) {
        free(command->owned[i]);
    }
    command->owned_count = 0;
}
