#ifndef VL_OPTIONS_H
#define VL_OPTIONS_H

#include <stdint.h>

#include "orientation.h"
#include "util/log.h"
#include "util/tick.h"

// The values of the codec enumerations are the indexes of the codec names
// that the device-side server's command line uses.
enum vl_codec {
    VL_CODEC_H264 = 0,
    VL_CODEC_H265 = 1,
    VL_CODEC_AV1 = 2,
    VL_CODEC_OPUS = 3,
    VL_CODEC_AAC = 4,
    VL_CODEC_FLAC = 5,
    VL_CODEC_RAW = 6,
};

enum vl_video_source {
    VL_VIDEO_SOURCE_DISPLAY = 0,
    VL_VIDEO_SOURCE_CAMERA = 1,
};

enum vl_audio_source {
    VL_AUDIO_SOURCE_AUTO = 0,  // resolved after parsing: output, or mic with a camera
    VL_AUDIO_SOURCE_OUTPUT = 1,
    VL_AUDIO_SOURCE_MIC = 2,
};

enum vl_record_format {
    VL_RECORD_FORMAT_AUTO = 0,  // resolved after parsing from the file name
    VL_RECORD_FORMAT_MP4 = 1,
    VL_RECORD_FORMAT_MKV = 2,
    VL_RECORD_FORMAT_M4A = 3,
    VL_RECORD_FORMAT_MKA = 4,
    VL_RECORD_FORMAT_OPUS = 5,
    VL_RECORD_FORMAT_AAC = 6,
    VL_RECORD_FORMAT_FLAC = 7,
    VL_RECORD_FORMAT_WAV = 8,
};

// Only the SDK mode gets an input processor in a run; AOA is refused.
enum vl_keyboard_input_mode {
    VL_KEYBOARD_INPUT_MODE_AUTO = 0,  // resolved after parsing to SDK
    VL_KEYBOARD_INPUT_MODE_DISABLED = 1,
    VL_KEYBOARD_INPUT_MODE_SDK = 2,
    VL_KEYBOARD_INPUT_MODE_UHID = 3,
    VL_KEYBOARD_INPUT_MODE_AOA = 4,
};

enum vl_mouse_input_mode {
    VL_MOUSE_INPUT_MODE_AUTO = 0,  // resolved after parsing to SDK
    VL_MOUSE_INPUT_MODE_DISABLED = 1,
    VL_MOUSE_INPUT_MODE_SDK = 2,
    VL_MOUSE_INPUT_MODE_UHID = 3,
    VL_MOUSE_INPUT_MODE_AOA = 4,
};

enum vl_key_inject_mode {
    VL_KEY_INJECT_MODE_MIXED = 0,  // text as text events, the rest as key events
    VL_KEY_INJECT_MODE_TEXT = 1,   // --prefer-text
    VL_KEY_INJECT_MODE_RAW = 2,    // --raw-key-events
};

enum vl_camera_facing {
    VL_CAMERA_FACING_ANY = 0,
    VL_CAMERA_FACING_FRONT = 1,
    VL_CAMERA_FACING_BACK = 2,
    VL_CAMERA_FACING_EXTERNAL = 3,
};

// Capture orientation lock; 0 to 3 are counter-clockwise quarter turns as
// the device-side server counts them.
enum vl_lock_video_orientation {
    VL_LOCK_VIDEO_ORIENTATION_UNLOCKED = -1,
    VL_LOCK_VIDEO_ORIENTATION_INITIAL = -2,
    VL_LOCK_VIDEO_ORIENTATION_0 = 0,
    VL_LOCK_VIDEO_ORIENTATION_1 = 1,
    VL_LOCK_VIDEO_ORIENTATION_2 = 2,
    VL_LOCK_VIDEO_ORIENTATION_3 = 3,
};

// Modifier bits of a shortcut alternative (an alternative is their OR).
enum vl_shortcut_mod {
    VL_SHORTCUT_MOD_LCTRL = 1 << 0,
    VL_SHORTCUT_MOD_RCTRL = 1 << 1,
    VL_SHORTCUT_MOD_LALT = 1 << 2,
    VL_SHORTCUT_MOD_RALT = 1 << 3,
    VL_SHORTCUT_MOD_LSUPER = 1 << 4,
    VL_SHORTCUT_MOD_RSUPER = 1 << 5,
};

#define VL_MAX_SHORTCUT_MODS 8

struct vl_shortcut_mods {
    uint32_t data[VL_MAX_SHORTCUT_MODS];
    unsigned count;
};

struct vl_port_range {
    uint16_t first;
    uint16_t last;
};

// Bits of `list`: what the device-side server is asked to list instead of
// mirroring.
#define VL_OPTION_LIST_ENCODERS 0x1
#define VL_OPTION_LIST_DISPLAYS 0x2
#define VL_OPTION_LIST_CAMERAS 0x4
#define VL_OPTION_LIST_CAMERA_SIZES 0x8

#define VL_WINDOW_POSITION_UNDEFINED (-0x8000)

// Audio buffering chosen after parsing from the codec.
#define VL_AUDIO_BUFFER_AUTO (-1)

// The mirroring client's options. Texts point into the argument vector
// that was parsed (they are not copied), so that vector must outlive the
// record. Start every record from a copy of vl_default_options: several
// fields have non-zero defaults.
struct vl_options {
    const char* serial;
    const char* crop;
    const char* record_filename;
    const char* window_title;
    const char* push_target;
    const char* render_driver;
    const char* video_codec_options;
    const char* audio_codec_options;
    const char* video_encoder;
    const char* audio_encoder;
    const char* camera_id;
    const char* camera_size;
    const char* camera_ar;
    uint16_t camera_fps;
    enum vl_log_level log_level;
    enum vl_codec video_codec;
    enum vl_codec audio_codec;
    enum vl_video_source video_source;
    enum vl_audio_source audio_source;
    enum vl_record_format record_format;
    enum vl_keyboard_input_mode keyboard_input_mode;
    enum vl_mouse_input_mode mouse_input_mode;
    enum vl_camera_facing camera_facing;
    struct vl_port_range port_range;
    uint32_t tunnel_host;  // IPv4, host order; 0 = none
    uint16_t tunnel_port;  // 0 = none
    struct vl_shortcut_mods shortcut_mods;
    uint16_t max_size;
    uint32_t video_bit_rate;
    uint32_t audio_bit_rate;
    uint16_t max_fps;
    enum vl_lock_video_orientation lock_video_orientation;
    enum vl_orientation display_orientation;
    enum vl_orientation record_orientation;
    int16_t window_x;  // VL_WINDOW_POSITION_UNDEFINED = automatic
    int16_t window_y;
    uint16_t window_width;  // 0 = automatic
    uint16_t window_height;
    uint32_t display_id;
    vl_tick display_buffer;
    vl_tick audio_buffer;  // VL_AUDIO_BUFFER_AUTO until parsing resolves it
    vl_tick audio_output_buffer;
    vl_tick time_limit;  // 0 = none
    bool show_touches;
    bool fullscreen;
    bool always_on_top;
    bool control;
    bool video_playback;
    bool audio_playback;
    bool turn_screen_off;
    enum vl_key_inject_mode key_inject_mode;
    bool window_borderless;
    bool mipmaps;
    bool stay_awake;
    bool force_adb_forward;
    bool disable_screensaver;
    bool forward_key_repeat;
    bool forward_all_clicks;
    bool legacy_paste;
    bool power_off_on_close;
    bool clipboard_autosync;
    bool downsize_on_error;
    bool tcpip;
    const char* tcpip_dst;
    bool select_usb;
    bool select_tcpip;
    bool cleanup;
    bool start_fps_counter;
    bool power_on;
    bool video;
    bool audio;
    bool require_audio;
    bool kill_adb_on_close;
    bool camera_high_speed;
    uint8_t list;  // VL_OPTION_LIST_* bits
};

extern const struct vl_options vl_default_options;

#endif
