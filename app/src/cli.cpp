/*
 * Turns argv into the options of a vl_cli_args. vl_parse_args builds getopt tables from
 * vl_cli_options through the adapter and runs getopt_long under the process-wide getopt lock. Each
 * returned option goes through apply_option, which sets a field or delegates to a parse_ helper,
 * and the first failure stops the scan. Leftover operands are rejected, then check_options
 * enforces rules that span several options and resolves the automatic values. When parsing fails,
 * pause_on_exit is recovered from the raw argv.
 */
#include "cli.h"

#include <getopt.h>
#include <string.h>

#include "cli_table.h"
#include "cli_values.h"
#include "getopt_adapter.h"
#include "getopt_lock.h"
#include "util/log.h"

// The starting values: opts copied from vl_default_options, with no help, no version and no pause
// on exit.
struct vl_cli_args vl_cli_args_default(void) {
    struct vl_cli_args args;
    args.opts = vl_default_options;
    args.help = false;
    args.version = false;
    args.pause_on_exit = VL_PAUSE_ON_EXIT_FALSE;
    return args;
}

// Applies one option returned by getopt_long; false fails the parse.
static bool apply_option(struct vl_cli_args* args, int c, const char* arg) {
    struct vl_options* opts = &args->opts;
    // Options are applied in command-line order, so a later option overwrites a field an earlier
    // one set, and cross-option rules wait for check_options.
    switch (c) {
        case 'b':
            return parse_bit_rate(arg, &opts->video_bit_rate);
        case OPT_AUDIO_BIT_RATE:
            return parse_bit_rate(arg, &opts->audio_bit_rate);
        case OPT_BIT_RATE:
            // Removed options fail the whole parse instead of being silently ignored.
            LOGE("--bit-rate has been removed, use --video-bit-rate or --audio-bit-rate.");
            return false;
        case OPT_CROP:
            opts->crop = arg;
            return true;
        case OPT_DISPLAY:
            LOGW("--display is deprecated, use --display-id instead.");
            return parse_display_id(arg, &opts->display_id);
        case OPT_DISPLAY_ID:
            return parse_display_id(arg, &opts->display_id);
        case 'd':
            // Only recorded here; check_options rejects more than one device selector.
            opts->select_usb = true;
            return true;
        case 'e':
            opts->select_tcpip = true;
            return true;
        case 'f':
            opts->fullscreen = true;
            return true;
        case 'h':
            args->help = true;
            return true;
        case 'K':
            // -K is a shorthand for --keyboard=uhid, just as -M is for --mouse=uhid.
            opts->keyboard_input_mode = VL_KEYBOARD_INPUT_MODE_UHID;
            return true;
        case OPT_KEYBOARD:
            return parse_keyboard(arg, &opts->keyboard_input_mode);
        case OPT_HID_KEYBOARD_DEPRECATED:
            LOGE("--hid-keyboard has been removed, use --keyboard=aoa or --keyboard=uhid "
                 "instead.");
            return false;
        case OPT_MAX_FPS:
            return parse_max_fps(arg, &opts->max_fps);
        case 'm':
            return parse_max_size(arg, &opts->max_size);
        case 'M':
            opts->mouse_input_mode = VL_MOUSE_INPUT_MODE_UHID;
            return true;
        case OPT_MOUSE:
            return parse_mouse(arg, &opts->mouse_input_mode);
        case OPT_HID_MOUSE_DEPRECATED:
            LOGE("--hid-mouse has been removed, use --mouse=aoa or --mouse=uhid instead.");
            return false;
        case OPT_LOCK_VIDEO_ORIENTATION:
            return parse_lock_video_orientation(arg, &opts->lock_video_orientation);
        case OPT_TUNNEL_HOST:
            return parse_tunnel_host(arg, &opts->tunnel_host);
        case OPT_TUNNEL_PORT:
            return parse_tunnel_port(arg, &opts->tunnel_port);
        case 'n':
            opts->control = false;
            return true;
        case OPT_NO_DISPLAY:
            LOGW("--no-display is deprecated, use --no-playback instead.");
            // Same effect as -N: both playbacks off.
            opts->video_playback = false;
            opts->audio_playback = false;
            return true;
        case 'N':
            opts->video_playback = false;
            opts->audio_playback = false;
            return true;
        case 'p':
            return parse_port_range(arg, &opts->port_range);
        case 'r':
            opts->record_filename = arg;
            return true;
        case OPT_RECORD_FORMAT:
            return parse_record_format(arg, &opts->record_format);
        case 's':
            opts->serial = arg;
            return true;
        case 'S':
            opts->turn_screen_off = true;
            return true;
        case 't':
            opts->show_touches = true;
            return true;
        case OPT_ALWAYS_ON_TOP:
            opts->always_on_top = true;
            return true;
        case 'v':
            args->version = true;
            return true;
        case 'V':
            return parse_log_level(arg, &opts->log_level);
        case 'w':
            opts->stay_awake = true;
            return true;
        case OPT_WINDOW_X:
            return parse_window_position(arg, &opts->window_x);
        case OPT_WINDOW_Y:
            return parse_window_position(arg, &opts->window_y);
        case OPT_WINDOW_WIDTH:
            return parse_window_dimension(arg, &opts->window_width);
        case OPT_WINDOW_HEIGHT:
            return parse_window_dimension(arg, &opts->window_height);
        case OPT_WINDOW_BORDERLESS:
            opts->window_borderless = true;
            return true;
        case OPT_WINDOW_TITLE:
            opts->window_title = arg;
            return true;
        case OPT_PUSH_TARGET:
            opts->push_target = arg;
            return true;
        case OPT_ROTATION: {
            LOGW("--rotation is deprecated, use --display-orientation instead.");
            uint8_t rotation;
            if (!parse_rotation(arg, &rotation)) return false;
            // Counter-clockwise quarter turns, as the old option counted.
            opts->display_orientation = (enum vl_orientation)((4 - rotation) % 4);
            return true;
        }
        case OPT_DISPLAY_ORIENTATION:
            return parse_orientation(arg, &opts->display_orientation);
        case OPT_RECORD_ORIENTATION:
            return parse_orientation(arg, &opts->record_orientation);
        case OPT_ORIENTATION: {
            enum vl_orientation orientation;
            if (!parse_orientation(arg, &orientation)) return false;
            // Sets both orientations, so a later --display-orientation or --record-orientation can
            // still override either one.
            opts->display_orientation = orientation;
            opts->record_orientation = orientation;
            return true;
        }
        case OPT_RENDER_DRIVER:
            opts->render_driver = arg;
            return true;
        case OPT_NO_MIPMAPS:
            opts->mipmaps = false;
            return true;
        case OPT_NO_KEY_REPEAT:
            opts->forward_key_repeat = false;
            return true;
        case OPT_CODEC_OPTIONS:
            LOGE("--codec-options has been removed, use --video-codec-options or "
                 "--audio-codec-options.");
            return false;
        case OPT_VIDEO_CODEC_OPTIONS:
            opts->video_codec_options = arg;
            return true;
        case OPT_AUDIO_CODEC_OPTIONS:
            opts->audio_codec_options = arg;
            return true;
        case OPT_ENCODER:
            LOGE("--encoder has been removed, use --video-encoder or --audio-encoder.");
            return false;
        case OPT_VIDEO_ENCODER:
            opts->video_encoder = arg;
            return true;
        case OPT_AUDIO_ENCODER:
            opts->audio_encoder = arg;
            return true;
        case OPT_FORCE_ADB_FORWARD:
            opts->force_adb_forward = true;
            return true;
        case OPT_DISABLE_SCREENSAVER:
            opts->disable_screensaver = true;
            return true;
        case OPT_SHORTCUT_MOD:
            return parse_shortcut_mods(arg, &opts->shortcut_mods);
        case OPT_FORWARD_ALL_CLICKS:
            opts->forward_all_clicks = true;
            return true;
        case OPT_LEGACY_PASTE:
            opts->legacy_paste = true;
            return true;
        case OPT_POWER_OFF_ON_CLOSE:
            opts->power_off_on_close = true;
            return true;
        case OPT_DISPLAY_BUFFER:
            return parse_buffering_time(arg, &opts->display_buffer);
        case OPT_NO_CLIPBOARD_AUTOSYNC:
            opts->clipboard_autosync = false;
            return true;
        case OPT_TCPIP:
            opts->tcpip = true;
            // Without an argument tcpip_dst stays null, and the option then does not count as a
            // device selector in check_options.
            opts->tcpip_dst = arg;
            return true;
        case OPT_NO_DOWNSIZE_ON_ERROR:
            opts->downsize_on_error = false;
            return true;
        case OPT_NO_VIDEO:
            opts->video = false;
            return true;
        case OPT_NO_AUDIO:
            opts->audio = false;
            return true;
        case OPT_REQUIRE_AUDIO:
            opts->require_audio = true;
            return true;
        case OPT_NO_CLEANUP:
            opts->cleanup = false;
            return true;
        case OPT_NO_POWER_ON:
            opts->power_on = false;
            return true;
        case OPT_PRINT_FPS:
            opts->start_fps_counter = true;
            return true;
        case OPT_CODEC:
            LOGE("--codec has been removed, use --video-codec or --audio-codec.");
            return false;
        case OPT_VIDEO_CODEC:
            return parse_video_codec(arg, &opts->video_codec);
        case OPT_AUDIO_CODEC:
            return parse_audio_codec(arg, &opts->audio_codec);
        case OPT_OTG:
            LOGE("OTG mode (--otg) is disabled.");
            return false;
        case OPT_V4L2_SINK:
            LOGE("V4L2 (--v4l2-sink) is disabled (or unsupported on this platform).");
            return false;
        case OPT_V4L2_BUFFER:
            LOGE("V4L2 (--v4l2-buffer) is disabled (or unsupported on this platform).");
            return false;
        case OPT_LIST_ENCODERS:
            // The list flags are bits OR'ed together, so several list options can be combined.
            opts->list |= VL_OPTION_LIST_ENCODERS;
            return true;
        case OPT_LIST_DISPLAYS:
            opts->list |= VL_OPTION_LIST_DISPLAYS;
            return true;
        case OPT_LIST_CAMERAS:
            opts->list |= VL_OPTION_LIST_CAMERAS;
            return true;
        case OPT_LIST_CAMERA_SIZES:
            opts->list |= VL_OPTION_LIST_CAMERA_SIZES;
            return true;
        case OPT_AUDIO_BUFFER:
            return parse_buffering_time(arg, &opts->audio_buffer);
        case OPT_AUDIO_OUTPUT_BUFFER:
            return parse_audio_output_buffer(arg, &opts->audio_output_buffer);
        case OPT_NO_VIDEO_PLAYBACK:
            opts->video_playback = false;
            return true;
        case OPT_NO_AUDIO_PLAYBACK:
            opts->audio_playback = false;
            return true;
        case OPT_VIDEO_SOURCE:
            return parse_video_source(arg, &opts->video_source);
        case OPT_AUDIO_SOURCE:
            return parse_audio_source(arg, &opts->audio_source);
        case OPT_KILL_ADB_ON_CLOSE:
            opts->kill_adb_on_close = true;
            return true;
        case OPT_TIME_LIMIT:
            return parse_time_limit(arg, &opts->time_limit);
        case OPT_PAUSE_ON_EXIT:
            return parse_pause_on_exit(arg, &args->pause_on_exit);
        case OPT_CAMERA_ID:
            opts->camera_id = arg;
            return true;
        case OPT_CAMERA_SIZE:
            opts->camera_size = arg;
            return true;
        case OPT_CAMERA_FACING:
            return parse_camera_facing(arg, &opts->camera_facing);
        case OPT_CAMERA_AR:
            opts->camera_ar = arg;
            return true;
        case OPT_CAMERA_FPS:
            return parse_camera_fps(arg, &opts->camera_fps);
        case OPT_CAMERA_HIGH_SPEED:
            opts->camera_high_speed = true;
            return true;
        case OPT_PREFER_TEXT:
        case OPT_RAW_KEY_EVENTS:
            // Each of these two options applies only while the mode is still mixed, so once either
            // one has set the mode, any further occurrence of either fails the parse.
            if (opts->key_inject_mode != VL_KEY_INJECT_MODE_MIXED) {
                LOGE("--prefer-text is incompatible with --raw-key-events");
                return false;
            }
            opts->key_inject_mode =
                c == OPT_PREFER_TEXT ? VL_KEY_INJECT_MODE_TEXT : VL_KEY_INJECT_MODE_RAW;
            return true;
        default:
            // An unknown option or a missing argument: getopt_long has
            // already said so.
            return false;
    }
}

// The checks and adjustments that need the whole command line.
static bool check_options(struct vl_options* opts) {
    // The !! turns each pointer into 0 or 1, so -s with -d counts 2 and is rejected.
    int selectors = !!opts->serial + !!opts->tcpip_dst + opts->select_tcpip + opts->select_usb;
    if (selectors > 1) {
        LOGE("At most one device selector option may be passed, among:\n"
             "  --serial (-s)\n"
             "  --select-usb (-d)\n"
             "  --select-tcpip (-e)\n"
             "  --tcpip=<addr> (with an argument)");
        return false;
    }

    // Playback is forced off for a disabled stream before the checks below read the playback
    // flags.
    if (!opts->video) {
        opts->video_playback = false;
        // Without video nothing asks for the device to be on.
        opts->power_on = false;
    }
    if (!opts->audio) opts->audio_playback = false;

    // A stream is kept only when it is played or recorded.
    if (opts->video && !opts->video_playback && !opts->record_filename) {
        LOGI("No video playback, no recording, no V4L2 sink: video disabled");
        opts->video = false;
    }
    if (opts->audio && !opts->audio_playback && !opts->record_filename) {
        LOGI("No audio playback, no recording: audio disabled");
        opts->audio = false;
    }

    // This test runs after both streams may have been dropped just above.
    if (!opts->video && !opts->audio) {
        LOGE("No video, no audio, no OTG: nothing to do");
        return false;
    }
    if (!opts->video) {
        // Audio is then the only stream: mirroring without it makes no sense.
        opts->require_audio = true;
    }

    // The values share the unit of the 120 ms message, so 120000 is 120 ms and 50000 is 50 ms.
    if (opts->audio_playback && opts->audio_buffer == VL_AUDIO_BUFFER_AUTO) {
        if (opts->audio_codec == VL_CODEC_FLAC) {
            // FLAC frames are long; a shorter buffer would underrun.
            opts->audio_buffer = 120000;
            LOGI("FLAC audio: audio buffer increased to 120 ms (use --audio-buffer to set a custom "
                 "value)");
        } else {
            opts->audio_buffer = 50000;
        }
    }

    // Automatic input modes resolve to SDK here, before the SDK-only checks below, so an automatic
    // keyboard passes them.
    if (opts->keyboard_input_mode == VL_KEYBOARD_INPUT_MODE_AUTO) {
        opts->keyboard_input_mode = VL_KEYBOARD_INPUT_MODE_SDK;
    }
    if (opts->mouse_input_mode == VL_MOUSE_INPUT_MODE_AUTO) {
        opts->mouse_input_mode = VL_MOUSE_INPUT_MODE_SDK;
    }

    // Key injection mode and key repeat are settings of the SDK keyboard alone.
    if (opts->keyboard_input_mode != VL_KEYBOARD_INPUT_MODE_SDK) {
        if (opts->key_inject_mode == VL_KEY_INJECT_MODE_TEXT) {
            LOGE("--prefer-text is specific to --keyboard=sdk");
            return false;
        }
        if (opts->key_inject_mode == VL_KEY_INJECT_MODE_RAW) {
            LOGE("--raw-key-events is specific to --keyboard=sdk");
            return false;
        }
        if (!opts->forward_key_repeat) {
            LOGE("--no-key-repeat is specific to --keyboard=sdk");
            return false;
        }
    }

    // A tunnel host or port only takes effect through adb forward, so it is switched on here.
    if ((opts->tunnel_host || opts->tunnel_port) && !opts->force_adb_forward) {
        LOGI("Tunnel host/port is set, --force-adb-forward automatically enabled.");
        opts->force_adb_forward = true;
    }

    // A camera source rejects display options and contradictory camera options; any other source
    // rejects every camera option.
    if (opts->video_source == VL_VIDEO_SOURCE_CAMERA) {
        if (opts->display_id) {
            LOGE("--display-id is only available with --video-source=display");
            return false;
        }
        if (opts->camera_id && opts->camera_facing != VL_CAMERA_FACING_ANY) {
            LOGE("Could not specify both --camera-id and --camera-facing");
            return false;
        }
        if (opts->camera_size) {
            if (opts->max_size) {
                LOGE("Could not specify both --camera-size and -m/--max-size");
                return false;
            }
            if (opts->camera_ar) {
                LOGE("Could not specify both --camera-size and --camera-ar");
                return false;
            }
        }
        if (opts->camera_high_speed && !opts->camera_fps) {
            LOGE("--camera-high-speed requires an explicit --camera-fps value");
            return false;
        }
        // The control-dependent checks further down run after this, so a camera source combined
        // with, for example, -S fails there.
        if (opts->control) {
            LOGI("Camera video source: control disabled");
            opts->control = false;
        }
    } else if (opts->camera_id || opts->camera_ar || opts->camera_facing != VL_CAMERA_FACING_ANY ||
               opts->camera_fps || opts->camera_high_speed || opts->camera_size) {
        LOGE("Camera options are only available with --video-source=camera");
        return false;
    }

    // An automatic audio source becomes the microphone with a camera and the device output
    // otherwise.
    if (opts->audio && opts->audio_source == VL_AUDIO_SOURCE_AUTO) {
        if (opts->video_source == VL_VIDEO_SOURCE_CAMERA) {
            opts->audio_source = VL_AUDIO_SOURCE_MIC;
            LOGI("Camera video source: microphone audio source selected");
        } else {
            opts->audio_source = VL_AUDIO_SOURCE_OUTPUT;
        }
    }

    if (opts->record_format && !opts->record_filename) {
        LOGE("Record format specified without recording");
        return false;
    }
    if (opts->record_filename) {
        if (!opts->record_format) {
            // A zero result means the extension gave no known format.
            opts->record_format = vl_record_format_from_filename(opts->record_filename);
            if (!opts->record_format) {
                LOGE("No format specified for \"%s\" (try with --record-format=mkv)",
                     opts->record_filename);
                return false;
            }
        }
        if (vl_orientation_is_mirror(opts->record_orientation)) {
            LOGE("Record orientation only supports rotation, not flipping: %s",
                 vl_orientation_get_name(opts->record_orientation));
            return false;
        }
        enum vl_record_format format = opts->record_format;
        // These formats carry audio alone, so they need video to be disabled.
        bool audio_container = format == VL_RECORD_FORMAT_M4A || format == VL_RECORD_FORMAT_MKA ||
                               format == VL_RECORD_FORMAT_OPUS ||
                               format == VL_RECORD_FORMAT_AAC ||
                               format == VL_RECORD_FORMAT_FLAC || format == VL_RECORD_FORMAT_WAV;
        if (opts->video && audio_container) {
            LOGE("Audio container does not support video stream");
            return false;
        }
        if (format == VL_RECORD_FORMAT_OPUS && opts->audio_codec != VL_CODEC_OPUS) {
            LOGE("Recording to OPUS file requires an OPUS audio stream (try with "
                 "--audio-codec=opus)");
            return false;
        }
        if (format == VL_RECORD_FORMAT_AAC && opts->audio_codec != VL_CODEC_AAC) {
            LOGE("Recording to AAC file requires an AAC audio stream (try with --audio-codec=aac)");
            return false;
        }
        if (format == VL_RECORD_FORMAT_FLAC && opts->audio_codec != VL_CODEC_FLAC) {
            LOGE("Recording to FLAC file requires a FLAC audio stream (try with "
                 "--audio-codec=flac)");
            return false;
        }
        if (format == VL_RECORD_FORMAT_WAV && opts->audio_codec != VL_CODEC_RAW) {
            LOGE("Recording to WAV file requires a RAW audio stream (try with --audio-codec=raw)");
            return false;
        }
        // MP4 and M4A cannot hold raw audio.
        if ((format == VL_RECORD_FORMAT_MP4 || format == VL_RECORD_FORMAT_M4A) &&
            opts->audio_codec == VL_CODEC_RAW) {
            LOGE("Recording to MP4 container does not support RAW audio");
            return false;
        }
    }

    // These are warnings only; the parse still succeeds.
    if (opts->audio_codec == VL_CODEC_FLAC && opts->audio_bit_rate) {
        LOGW("--audio-bit-rate is ignored for FLAC audio codec");
    }
    if (opts->audio_codec == VL_CODEC_RAW) {
        if (opts->audio_bit_rate) LOGW("--audio-bit-rate is ignored for raw audio codec");
        if (opts->audio_codec_options) LOGW("--audio-codec-options is ignored for raw audio codec");
        if (opts->audio_encoder) LOGW("--audio-encoder is ignored for raw audio codec");
    }

    // Every request below needs to send commands to the device, which is impossible without
    // control.
    if (!opts->control) {
        if (opts->turn_screen_off) {
            LOGE("Could not request to turn screen off if control is disabled");
            return false;
        }
        if (opts->stay_awake) {
            LOGE("Could not request to stay awake if control is disabled");
            return false;
        }
        if (opts->show_touches) {
            LOGE("Could not request to show touches if control is disabled");
            return false;
        }
        if (opts->power_off_on_close) {
            LOGE("Could not request power off on close if control is disabled");
            return false;
        }
    }
    return true;
}

static bool parse_args_with_getopt(struct vl_cli_args* args, int argc, char* argv[],
                                   const char* optstring, const struct option* longopts) {
    // getopt keeps its scan state in globals shared with every other parser
    // of the process: hold the process-wide lock for the whole scan.
    getopt_lock();
    // 0 (not 1) makes glibc forget the state of an earlier, possibly failed
    // scan, including its position inside a group of short options.
    optind = 0;
    bool ok = true;
    int c;
    // The null longindex means only the returned option code is used; the loop stops at the first
    // option apply_option rejects.
    while ((c = getopt_long(argc, argv, optstring, longopts, nullptr)) != -1) {
        if (!apply_option(args, c, optarg)) {
            ok = false;
            break;
        }
    }
    // optind is read before unlocking because another parser may reset it once the lock is
    // released.
    int first_operand = optind;
    getopt_unlock();
    if (!ok) return false;

    // Any non-option argument that is left is an error, reported by its first occurrence.
    if (first_operand < argc) {
        LOGE("Unexpected additional argument: %s", argv[first_operand]);
        return false;
    }
    // Cross-option checks run only after a full, successful scan.
    return check_options(&args->opts);
}

static enum vl_pause_on_exit guess_pause_on_exit(int argc, char* argv[]) {
    static const char prefix[] = "--pause-on-exit";
    const size_t prefix_len = sizeof(prefix) - 1;
    // Scanning backwards finds the last occurrence first, so the last value wins as it would under
    // getopt; index 0, the program name, is skipped.
    for (int i = argc - 1; i > 0; --i) {
        const char* arg = argv[i];
        if (strncmp(arg, prefix, prefix_len)) continue;
        const char* rest = arg + prefix_len;
        // A bare flag means true; "=if-error" gives IF_ERROR, and any other suffix gives false.
        if (!*rest) return VL_PAUSE_ON_EXIT_TRUE;
        if (!strcmp(rest, "=true")) return VL_PAUSE_ON_EXIT_TRUE;
        if (!strcmp(rest, "=if-error")) return VL_PAUSE_ON_EXIT_IF_ERROR;
        return VL_PAUSE_ON_EXIT_FALSE;
    }
    return VL_PAUSE_ON_EXIT_FALSE;
}

bool vl_parse_args(struct vl_cli_args* args, int argc, char* argv[]) {
    struct vl_getopt_adapter adapter;
    // The adapter owns the generated optstring and longopts, and it is destroyed right after the
    // scan.
    if (!vl_getopt_adapter_init(&adapter, vl_cli_options, vl_cli_options_count)) {
        LOGW("Could not create getopt adapter");
        return false;
    }
    bool ok = parse_args_with_getopt(args, argc, argv, adapter.optstring, adapter.longopts);
    vl_getopt_adapter_destroy(&adapter);

    // A failed scan may stop before it reaches --pause-on-exit, so the value is recovered from the
    // raw arguments unless the parser already set it.
    if (!ok && args->pause_on_exit == VL_PAUSE_ON_EXIT_FALSE) {
        args->pause_on_exit = guess_pause_on_exit(argc, argv);
    }
    return ok;
}
