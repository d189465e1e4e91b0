/*
 * Renders a parsed command-line record as text, one "name=value" line per field. Two records can
 * then be compared with a single string comparison, and a mismatch names the field that differs.
 * Text fields print quoted, or as null when unset. Every other field prints as a decimal number.
 * The three flags kept outside the options record come last.
 */
#include "parse_support.h"

#include <sstream>

namespace {

// The quotes tell an empty text apart from a null pointer, which prints as the bare word null.
std::string Text(const char* s) {
    return s ? std::string("\"") + s + "\"" : "null";
}

}  // namespace

std::string Describe(const vl_cli_args& args) {
    const vl_options& o = args.opts;
    std::ostringstream out;
// Stringizing the macro argument prints the field expression itself, so nested fields appear as
// "port_range.first=...".
#define TEXT(field) out << #field "=" << Text(o.field) << "\n"
// The cast makes bool, enum and narrow integer fields all print as plain decimal digits.
#define NUM(field) out << #field "=" << static_cast<long long>(o.field) << "\n"
    TEXT(serial);
    TEXT(crop);
    TEXT(record_filename);
    TEXT(window_title);
    TEXT(push_target);
    TEXT(render_driver);
    TEXT(video_codec_options);
    TEXT(audio_codec_options);
    TEXT(video_encoder);
    TEXT(audio_encoder);
    TEXT(camera_id);
    TEXT(camera_size);
    TEXT(camera_ar);
    NUM(camera_fps);
    NUM(log_level);
    NUM(video_codec);
    NUM(audio_codec);
    NUM(video_source);
    NUM(audio_source);
    NUM(record_format);
    NUM(keyboard_input_mode);
    NUM(mouse_input_mode);
    NUM(camera_facing);
    NUM(port_range.first);
    NUM(port_range.last);
    NUM(tunnel_host);
    NUM(tunnel_port);
    NUM(shortcut_mods.count);
    // Only entries in use are printed, and the loop also stops at VL_MAX_SHORTCUT_MODS so an
    // oversized count cannot read past the array.
    for (unsigned i = 0; i < o.shortcut_mods.count && i < VL_MAX_SHORTCUT_MODS; ++i) {
        out << "shortcut_mods.data[" << i << "]=" << o.shortcut_mods.data[i] << "\n";
    }
    NUM(max_size);
    NUM(video_bit_rate);
    NUM(audio_bit_rate);
    NUM(max_fps);
    NUM(lock_video_orientation);
    NUM(display_orientation);
    NUM(record_orientation);
    NUM(window_x);
    NUM(window_y);
    NUM(window_width);
    NUM(window_height);
    NUM(display_id);
    NUM(display_buffer);
    NUM(audio_buffer);
    NUM(audio_output_buffer);
    NUM(time_limit);
    NUM(show_touches);
    NUM(fullscreen);
    NUM(always_on_top);
    NUM(control);
    NUM(video_playback);
    NUM(audio_playback);
    NUM(turn_screen_off);
    NUM(key_inject_mode);
    NUM(window_borderless);
    NUM(mipmaps);
    NUM(stay_awake);
    NUM(force_adb_forward);
    NUM(disable_screensaver);
    NUM(forward_key_repeat);
    NUM(forward_all_clicks);
    NUM(legacy_paste);
    NUM(power_off_on_close);
    NUM(clipboard_autosync);
    NUM(downsize_on_error);
    NUM(tcpip);
    TEXT(tcpip_dst);
    NUM(select_usb);
    NUM(select_tcpip);
    NUM(cleanup);
    NUM(start_fps_counter);
    NUM(power_on);
    NUM(video);
    NUM(audio);
    NUM(require_audio);
    NUM(kill_adb_on_close);
    NUM(camera_high_speed);
    NUM(list);
#undef TEXT
#undef NUM
    // These flags belong to the outer record rather than to opts, so the macros above cannot reach
    // them.
    out << "help=" << args.help << "\n";
    out << "version=" << args.version << "\n";
    out << "pause_on_exit=" << args.pause_on_exit << "\n";
    return out.str();
}
