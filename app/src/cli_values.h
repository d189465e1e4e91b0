#ifndef VL_CLI_VALUES_H
#define VL_CLI_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "cli.h"
#include "options.h"

// Parsers of option values. Each logs its own error and returns false on
// refusal; the output is written only on success.

bool parse_integer_arg(const char* s, long* out, bool accept_suffix, long min, long max,
                       const char* name);
// Returns the number of integers parsed (0 on refusal).
size_t parse_integers_arg(const char* s, char sep, size_t max_items, long* out, long min, long max,
                          const char* name);

bool parse_bit_rate(const char* s, uint32_t* bit_rate);
bool parse_max_size(const char* s, uint16_t* max_size);
bool parse_max_fps(const char* s, uint16_t* max_fps);
bool parse_camera_fps(const char* s, uint16_t* camera_fps);
bool parse_window_dimension(const char* s, uint16_t* dimension);
bool parse_display_id(const char* s, uint32_t* display_id);
bool parse_window_position(const char* s, int16_t* position);
bool parse_buffering_time(const char* s, vl_tick* tick);
bool parse_audio_output_buffer(const char* s, vl_tick* tick);
bool parse_time_limit(const char* s, vl_tick* tick);
bool parse_tunnel_port(const char* s, uint16_t* port);
bool parse_tunnel_host(const char* s, uint32_t* host);
bool parse_port_range(const char* s, struct vl_port_range* port_range);
bool parse_rotation(const char* s, uint8_t* rotation);
bool parse_log_level(const char* s, enum vl_log_level* log_level);
bool parse_video_codec(const char* s, enum vl_codec* codec);
bool parse_audio_codec(const char* s, enum vl_codec* codec);
bool parse_video_source(const char* s, enum vl_video_source* source);
bool parse_audio_source(const char* s, enum vl_audio_source* source);
bool parse_camera_facing(const char* s, enum vl_camera_facing* facing);
bool parse_keyboard(const char* s, enum vl_keyboard_input_mode* mode);
bool parse_mouse(const char* s, enum vl_mouse_input_mode* mode);
bool parse_orientation(const char* s, enum vl_orientation* orientation);
// `s` may be null (the option given without a value).
bool parse_lock_video_orientation(const char* s, enum vl_lock_video_orientation* lock);
// `s` may be null (the option given without a value).
bool parse_pause_on_exit(const char* s, enum vl_pause_on_exit* mode);
bool parse_record_format(const char* s, enum vl_record_format* format);
bool parse_shortcut_mods(const char* s, struct vl_shortcut_mods* mods);

// The record format named by the file name's extension, or AUTO (no error
// logged).
enum vl_record_format vl_record_format_from_filename(const char* filename);

#endif
