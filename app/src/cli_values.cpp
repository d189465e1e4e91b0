/*
 * Turns the text of command-line option values into typed settings. Numeric options go through
 * parse_integer_arg, which parses, range-checks and logs a named error. Small wrappers fix each
 * option's range and label, and the time options scale the number into vl_tick units. Word options
 * are looked up in static named_value tables through find_named_value and parse_named, which casts
 * the matched int to the target enum. Shortcut modifiers are split twice: commas separate
 * alternatives and plus signs join keys inside one. Refusals log and return false, and most
 * parsers write their output only after every check has passed.
 */
#include "cli_values.h"

#include <string.h>

#include "util/log.h"
#include "util/net.h"
#include "util/str.h"

// Parses with the suffix-accepting helper only when accept_suffix is set, then checks min and max
// inclusively. On either failure *out is left untouched, so a caller can keep a default in it.
bool parse_integer_arg(const char* s, long* out, bool accept_suffix, long min, long max,
                       const char* name) {
    long value;
    bool ok = accept_suffix ? vl_str_parse_integer_with_suffix(s, &value)
                            : vl_str_parse_integer(s, &value);
    if (!ok) {
        LOGE("Could not parse %s: %s", name, s);
        return false;
    }
    if (value < min || value > max) {
        LOGE("Could not parse %s: value (%ld) out-of-range (%ld; %ld)", name, value, min, max);
        return false;
    }
    *out = value;
    return true;
}

// Parses up to max_items integers separated by sep straight into out, so out may hold partial
// values even when 0 is returned. One item out of range refuses the whole list: "80:70000" with
// max 0xFFFF fails on 70000.
size_t parse_integers_arg(const char* s, char sep, size_t max_items, long* out, long min, long max,
                          const char* name) {
    size_t count = vl_str_parse_integers(s, sep, max_items, out);
    if (!count) {
        LOGE("Could not parse %s: %s", name, s);
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        long value = out[i];
        if (value < min || value > max) {
            LOGE("Could not parse %s: value (%ld) out-of-range (%ld; %ld)", name, value, min, max);
            return 0;
        }
    }
    return count;
}

// Unlike the other numeric options this one accepts suffixes; the upper bound keeps the value
// within the signed 32-bit range, so the cast to uint32_t is lossless.
bool parse_bit_rate(const char* s, uint32_t* bit_rate) {
    long value;
    if (!parse_integer_arg(s, &value, true, 0, 0x7FFFFFFF, "bit-rate")) return false;
    *bit_rate = (uint32_t) value;
    return true;
}

// Shared by the options whose values must fit an unsigned 16-bit field; the range 0..0xFFFF makes
// the cast lossless.
static bool parse_u16(const char* s, uint16_t* out, const char* name) {
    long value;
    if (!parse_integer_arg(s, &value, false, 0, 0xFFFF, name)) return false;
    *out = (uint16_t) value;
    return true;
}

bool parse_max_size(const char* s, uint16_t* max_size) {
    return parse_u16(s, max_size, "max size");
}

bool parse_max_fps(const char* s, uint16_t* max_fps) {
    return parse_u16(s, max_fps, "max fps");
}

bool parse_camera_fps(const char* s, uint16_t* camera_fps) {
    return parse_u16(s, camera_fps, "camera fps");
}

bool parse_window_dimension(const char* s, uint16_t* dimension) {
    return parse_u16(s, dimension, "window dimension");
}

bool parse_tunnel_port(const char* s, uint16_t* port) {
    return parse_u16(s, port, "port");
}

bool parse_display_id(const char* s, uint32_t* display_id) {
    long value;
    if (!parse_integer_arg(s, &value, false, 0, 0x7FFFFFFF, "display id")) return false;
    *display_id = (uint32_t) value;
    return true;
}

bool parse_window_position(const char* s, int16_t* position) {
    // "auto" is matched before number parsing, so it never reaches the integer parser. Numbers are
    // limited to plus or minus 0x7FFF, which leaves out the lowest int16_t value.
    if (!strcmp(s, "auto")) {
        *position = VL_WINDOW_POSITION_UNDEFINED;
        return true;
    }
    long value;
    if (!parse_integer_arg(s, &value, false, -0x7FFF, 0x7FFF, "window position")) return false;
    *position = (int16_t) value;
    return true;
}

// Converts milliseconds to ticks at 1000 ticks per millisecond, so "250" gives 250000. The cast
// comes before the multiply, so the product is computed in vl_tick width rather than long.
static bool parse_milliseconds(const char* s, vl_tick* tick, long max, const char* name) {
    long ms;
    if (!parse_integer_arg(s, &ms, false, 0, max, name)) return false;
    *tick = (vl_tick) ms * 1000;
    return true;
}

// Upper bound is 3600000 ms here and 1000 ms for the audio output buffer below.
bool parse_buffering_time(const char* s, vl_tick* tick) {
    return parse_milliseconds(s, tick, 3600000, "buffering time");
}

bool parse_audio_output_buffer(const char* s, vl_tick* tick) {
    return parse_milliseconds(s, tick, 1000, "audio output buffer");
}

// Takes seconds, not milliseconds, at 1000000 ticks each, so "30" gives 30000000.
bool parse_time_limit(const char* s, vl_tick* tick) {
    long seconds;
    if (!parse_integer_arg(s, &seconds, false, 0, 0x7FFFFFFF, "time limit")) return false;
    *tick = (vl_tick) seconds * 1000000;
    return true;
}

// Delegates entirely to vl_net_parse_ipv4; no error is logged here.
bool parse_tunnel_host(const char* s, uint32_t* host) {
    return vl_net_parse_ipv4(s, host);
}

// A single port gives a one-port range. Two ports separated by ':' are ordered so that first is at
// most last: "27199:27183" yields first 27183 and last 27199. parse_integers_arg has already
// bounded each value to 0..0xFFFF.
bool parse_port_range(const char* s, struct vl_port_range* port_range) {
    long values[2];
    size_t count = parse_integers_arg(s, ':', 2, values, 0, 0xFFFF, "port");
    if (!count) return false;
    if (count == 1) {
        port_range->first = (uint16_t) values[0];
        port_range->last = (uint16_t) values[0];
        return true;
    }
    long lo = values[0] < values[1] ? values[0] : values[1];
    long hi = values[0] < values[1] ? values[1] : values[0];
    port_range->first = (uint16_t) lo;
    port_range->last = (uint16_t) hi;
    return true;
}

bool parse_rotation(const char* s, uint8_t* rotation) {
    long value;
    if (!parse_integer_arg(s, &value, false, 0, 3, "rotation")) return false;
    *rotation = (uint8_t) value;
    return true;
}

// Looks `s` up in a table of names.
struct named_value {
    const char* name;
    int value;
};

// Linear scan of a fixed-size array. Taking the array by reference lets the loop know N without a
// separate count. The first matching name wins, and *value is written only on a match.
template <size_t N>
static bool find_named_value(const struct named_value (&table)[N], const char* s, int* value) {
    for (const auto& entry : table) {
        if (!strcmp(s, entry.name)) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// The value named by `s`, or the error `unsupported` (a format with one
// "%s" for `s`).
template <typename E, size_t N>
static bool parse_named(const char* s, const struct named_value (&table)[N],
                        const char* unsupported, E* out) {
    int value;
    // The matched int is cast to E only after a hit, so *out keeps its previous value when the
    // name is unknown.
    if (!find_named_value(table, s, &value)) {
        LOGE(unsupported, s);
        return false;
    }
    *out = (E) value;
    return true;
}

bool parse_log_level(const char* s, enum vl_log_level* log_level) {
    static const struct named_value levels[] = {
        {"verbose", VL_LOG_LEVEL_VERBOSE}, {"debug", VL_LOG_LEVEL_DEBUG},
        {"info", VL_LOG_LEVEL_INFO},       {"warn", VL_LOG_LEVEL_WARN},
        {"error", VL_LOG_LEVEL_ERROR},
    };
    return parse_named(s, levels, "Could not parse log level: %s", log_level);
}

bool parse_video_codec(const char* s, enum vl_codec* codec) {
    static const struct named_value codecs[] = {
        {"h264", VL_CODEC_H264}, {"h265", VL_CODEC_H265}, {"av1", VL_CODEC_AV1},
    };
    return parse_named(s, codecs, "Unsupported video codec: %s (expected h264, h265 or av1)", codec);
}

bool parse_audio_codec(const char* s, enum vl_codec* codec) {
    static const struct named_value codecs[] = {
        {"opus", VL_CODEC_OPUS}, {"aac", VL_CODEC_AAC}, {"flac", VL_CODEC_FLAC},
        {"raw", VL_CODEC_RAW},
    };
    return parse_named(s, codecs, "Unsupported audio codec: %s (expected opus, aac, flac or raw)",
                       codec);
}

bool parse_video_source(const char* s, enum vl_video_source* source) {
    static const struct named_value sources[] = {
        {"display", VL_VIDEO_SOURCE_DISPLAY}, {"camera", VL_VIDEO_SOURCE_CAMERA},
    };
    return parse_named(s, sources, "Unsupported video source: %s (expected display or camera)",
                       source);
}

bool parse_audio_source(const char* s, enum vl_audio_source* source) {
    static const struct named_value sources[] = {
        {"mic", VL_AUDIO_SOURCE_MIC}, {"output", VL_AUDIO_SOURCE_OUTPUT},
    };
    return parse_named(s, sources, "Unsupported audio source: %s (expected output or mic)", source);
}

bool parse_camera_facing(const char* s, enum vl_camera_facing* facing) {
    static const struct named_value facings[] = {
        {"front", VL_CAMERA_FACING_FRONT},
        {"back", VL_CAMERA_FACING_BACK},
        {"external", VL_CAMERA_FACING_EXTERNAL},
        {"", VL_CAMERA_FACING_ANY},
    };
    return parse_named(s, facings,
                       "Unsupported camera facing: %s (expected front, back or external)", facing);
}

// Keyboard and mouse share their mode values; "aoa" is refused with its
// own message.
static const struct named_value input_modes[] = {
    {"disabled", 1},
    {"sdk", 2},
    {"uhid", 3},
};

// "aoa" is refused before the table lookup with its own message, so it never reaches the generic
// unsupported-value error. The values shared in input_modes are cast to the keyboard enum by
// parse_named.
bool parse_keyboard(const char* s, enum vl_keyboard_input_mode* mode) {
    if (!strcmp(s, "aoa")) {
        LOGE("--keyboard=aoa is disabled.");
        return false;
    }
    return parse_named(s, input_modes,
                       "Unsupported keyboard: %s (expected disabled, sdk, uhid and aoa)", mode);
}

bool parse_mouse(const char* s, enum vl_mouse_input_mode* mode) {
    if (!strcmp(s, "aoa")) {
        LOGE("--mouse=aoa is disabled.");
        return false;
    }
    return parse_named(s, input_modes, "Unsupported mouse: %s (expected disabled, sdk, uhid or aoa)",
                       mode);
}

bool parse_orientation(const char* s, enum vl_orientation* orientation) {
    // Tries every integer from VL_ORIENTATION_0 through VL_ORIENTATION_FLIP_270 and compares it
    // with vl_orientation_get_name, so the accepted spellings come from that function rather than
    // from a local table.
    for (int value = VL_ORIENTATION_0; value <= VL_ORIENTATION_FLIP_270; ++value) {
        enum vl_orientation candidate = (enum vl_orientation) value;
        if (!strcmp(s, vl_orientation_get_name(candidate))) {
            *orientation = candidate;
            return true;
        }
    }
    LOGE("Unsupported orientation: %s (expected 0, 90, 180, 270, flip0, flip90, flip180 or "
         "flip270)",
         s);
    return false;
}

bool parse_lock_video_orientation(const char* s, enum vl_lock_video_orientation* lock) {
    // The device counts quarter turns counter-clockwise, the option's
    // degrees are clockwise.
    static const struct named_value values[] = {
        {"initial", VL_LOCK_VIDEO_ORIENTATION_INITIAL},
        {"unlocked", VL_LOCK_VIDEO_ORIENTATION_UNLOCKED},
        {"0", VL_LOCK_VIDEO_ORIENTATION_0},
        {"90", VL_LOCK_VIDEO_ORIENTATION_3},
        {"180", VL_LOCK_VIDEO_ORIENTATION_2},
        {"270", VL_LOCK_VIDEO_ORIENTATION_1},
    };
    // The raw quarter-turn numbers of earlier versions.
    static const struct {
        const char* number;
        enum vl_lock_video_orientation value;
        const char* degrees;
    } deprecated[] = {
        {"1", VL_LOCK_VIDEO_ORIENTATION_1, "270"},
        {"2", VL_LOCK_VIDEO_ORIENTATION_2, "180"},
        {"3", VL_LOCK_VIDEO_ORIENTATION_3, "90"},
    };
    // A null s means the option was given without a value, which selects INITIAL. Current
    // spellings are tried first. "1", "2" and "3" are still accepted, but they log a warning
    // naming the degree spelling to use: "1" maps to the same value as "270".
    if (!s) {
        *lock = VL_LOCK_VIDEO_ORIENTATION_INITIAL;
        return true;
    }
    int value;
    if (find_named_value(values, s, &value)) {
        *lock = (enum vl_lock_video_orientation) value;
        return true;
    }
    for (const auto& old : deprecated) {
        if (!strcmp(s, old.number)) {
            LOGW("--lock-video-orientation=%s is deprecated, use --lock-video-orientation=%s "
                 "instead.",
                 old.number, old.degrees);
            *lock = old.value;
            return true;
        }
    }
    LOGE("Unsupported --lock-video-orientation value: %s (expected initial, unlocked, 0, 90, 180 "
         "or 270).",
         s);
    return false;
}

bool parse_pause_on_exit(const char* s, enum vl_pause_on_exit* mode) {
    static const struct named_value modes[] = {
        {"true", VL_PAUSE_ON_EXIT_TRUE},
        {"false", VL_PAUSE_ON_EXIT_FALSE},
        {"if-error", VL_PAUSE_ON_EXIT_IF_ERROR},
    };
    // A null s (the flag given without a value) means true; otherwise one of the three names is
    // required.
    if (!s) {
        *mode = VL_PAUSE_ON_EXIT_TRUE;
        return true;
    }
    return parse_named(s, modes,
                       "Unsupported pause on exit mode: %s (expected true, false or if-error)", mode);
}

static const struct named_value record_formats[] = {
    {"mp4", VL_RECORD_FORMAT_MP4},   {"mkv", VL_RECORD_FORMAT_MKV},
    {"m4a", VL_RECORD_FORMAT_M4A},   {"mka", VL_RECORD_FORMAT_MKA},
    {"opus", VL_RECORD_FORMAT_OPUS}, {"aac", VL_RECORD_FORMAT_AAC},
    {"flac", VL_RECORD_FORMAT_FLAC}, {"wav", VL_RECORD_FORMAT_WAV},
};

bool parse_record_format(const char* s, enum vl_record_format* format) {
    return parse_named(
        s, record_formats,
        "Unsupported record format: %s (expected mp4, mkv, m4a, mka, opus, aac, flac or wav)", format);
}

enum vl_record_format vl_record_format_from_filename(const char* filename) {
    // Uses the text after the last dot, so "clip.backup.mkv" gives MKV. No dot, a trailing dot, or
    // an extension missing from record_formats gives AUTO without logging. Matching is
    // case-sensitive, so "a.MP4" gives AUTO too.
    const char* dot = strrchr(filename, '.');
    int value;
    if (!dot || !find_named_value(record_formats, dot + 1, &value)) return VL_RECORD_FORMAT_AUTO;
    return (enum vl_record_format) value;
}

// The mask of one modifier key given by its `len` first characters.
static uint32_t parse_shortcut_mod_key(const char* key, size_t len) {
    static const struct {
        const char* name;
        uint32_t mask;
    } keys[] = {
        {"lctrl", VL_SHORTCUT_MOD_LCTRL}, {"rctrl", VL_SHORTCUT_MOD_RCTRL},
        {"lalt", VL_SHORTCUT_MOD_LALT},   {"ralt", VL_SHORTCUT_MOD_RALT},
        {"lsuper", VL_SHORTCUT_MOD_LSUPER}, {"rsuper", VL_SHORTCUT_MOD_RSUPER},
    };
    // key is not NUL-terminated at len because it points into the full argument, so strcmp cannot
    // be used. The length check makes strncmp an exact match and rejects prefixes such as "lctr".
    // Returns 0 for an unknown key.
    for (const auto& k : keys) {
        if (strlen(k.name) == len && !strncmp(key, k.name, len)) return k.mask;
    }
    return 0;
}

// One alternative ("lctrl+lalt") of `len` characters; 0 when a key is
// unknown (or empty).
static uint32_t parse_shortcut_mod_alternative(const char* s, size_t len) {
    uint32_t mask = 0;
    const char* end = s + len;
    const char* key = s;
    for (;;) {
        // memchr is bounded by end, so a '+' beyond this alternative (after the next comma) is not
        // seen. An empty key, as in "lctrl+" or "+lalt", matches no name and refuses the whole
        // alternative. "lctrl+lalt" ORs LCTRL and LALT.
        const char* plus = (const char*) memchr(key, '+', end - key);
        size_t key_len = plus ? (size_t)(plus - key) : (size_t)(end - key);
        uint32_t key_mask = parse_shortcut_mod_key(key, key_len);
        if (!key_mask) {
            LOGE("Unknown modifier key: %.*s (must be one of: lctrl, rctrl, lalt, ralt, lsuper, "
                 "rsuper)",
                 (int) key_len, key);
            return 0;
        }
        mask |= key_mask;
        if (!plus) return mask;
        key = plus + 1;
    }
}

bool parse_shortcut_mods(const char* s, struct vl_shortcut_mods* mods) {
    uint32_t masks[VL_MAX_SHORTCUT_MODS];
    unsigned count = 0;
    const char* item = s;
    for (;;) {
        const char* comma = strchr(item, ',');
        size_t len = comma ? (size_t)(comma - item) : strlen(item);
        // The limit is checked before each item is parsed, so a list with one alternative more
        // than VL_MAX_SHORTCUT_MODS fails even if every alternative is valid.
        if (count == VL_MAX_SHORTCUT_MODS) {
            LOGW("Too many shortcut modifiers alternatives");
            return false;
        }
        uint32_t mask = parse_shortcut_mod_alternative(item, len);
        if (!mask) {
            LOGE("Invalid modifier keys: %.*s", (int) len, item);
            return false;
        }
        masks[count++] = mask;
        if (!comma) break;
        item = comma + 1;
    }
    // Masks are gathered in a local array and copied only after every alternative has parsed, so
    // mods is unchanged on refusal. "lctrl,lalt+lsuper" yields count 2.
    memcpy(mods->data, masks, count * sizeof(masks[0]));
    mods->count = count;
    return true;
}
