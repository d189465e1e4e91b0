/*
 * Defines the constant table of command-line option rows for the mirroring client; the file holds
 * no code that reads it. Each row names an option by a short letter or a long name, or both, and
 * carries the argument label shown in the usage text, whether that argument may be left out, and
 * the help paragraph. A row with a letter has longopt_id 0, and a row without one carries an OPT_
 * id, so one of the two fields is always nonzero. The 'K' and 'M' rows have no long name, and only
 * three rows take an optional argument: lock-video-orientation, pause-on-exit and tcpip.
 */
#include "cli_table.h"

// The rows in the order of the usage text. Rows without a help text stay
// hidden: they are removed or deprecated spellings kept for their messages.
const struct vl_option vl_cli_options[] = {
    {
        .shortopt = 0,
        .longopt_id = OPT_ALWAYS_ON_TOP,
        .longopt = "always-on-top",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Keep the vistle window above all other windows.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_BIT_RATE,
        .longopt = "audio-bit-rate",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Encode the audio at the given bit rate, expressed in bits/s. Unit suffixes are "
                "supported: 'K' (x1000) and 'M' (x1000000).\n"
                "Default is 128K (128000).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_BUFFER,
        .longopt = "audio-buffer",
        .argdesc = "ms",
        .optional_arg = false,
        .text = "Configure the audio buffering delay (in milliseconds).\n"
                "Lower values decrease the latency, but increase the likelyhood of buffer "
                "underrun (causing audio glitches).\n"
                "Default is 50.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_CODEC,
        .longopt = "audio-codec",
        .argdesc = "name",
        .optional_arg = false,
        .text = "Select an audio codec (opus, aac, flac or raw).\n"
                "Default is opus.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_CODEC_OPTIONS,
        .longopt = "audio-codec-options",
        .argdesc = "key[:type]=value[,...]",
        .optional_arg = false,
        .text = "Pass options to the device's audio encoder, as a comma-separated list of "
                "key[:type]=value entries.\n"
                "The type is one of int (the default), long, float and string.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_ENCODER,
        .longopt = "audio-encoder",
        .argdesc = "name",
        .optional_arg = false,
        .text = "Use a specific MediaCodec audio encoder (depending on the codec provided by "
                "--audio-codec).\n"
                "The available encoders can be listed by --list-encoders.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_SOURCE,
        .longopt = "audio-source",
        .argdesc = "source",
        .optional_arg = false,
        .text = "Choose what the device records as audio: \"output\" (the sound the device "
                "plays) or \"mic\" (its microphone).\n"
                "Default is output, or mic when the video source is the camera.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_AUDIO_OUTPUT_BUFFER,
        .longopt = "audio-output-buffer",
        .argdesc = "ms",
        .optional_arg = false,
        .text = "Configure the size of the audio output buffer handed to the sound card (in "
                "milliseconds). Change it only if the sound crackles even with a larger "
                "--audio-buffer.\n"
                "Default is 5.",
    },
    {
        .shortopt = 'b',
        .longopt_id = 0,
        .longopt = "video-bit-rate",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Encode the video at the given bit rate, expressed in bits/s. Unit suffixes are "
                "supported: 'K' (x1000) and 'M' (x1000000).\n"
                "Default is 8M (8000000).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_BIT_RATE,
        .longopt = "bit-rate",
        .argdesc = "value",
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CAMERA_AR,
        .longopt = "camera-ar",
        .argdesc = "ar",
        .optional_arg = false,
        .text = "Pick the camera capture size by its aspect ratio, given as width:height or as a "
                "decimal number.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CAMERA_ID,
        .longopt = "camera-id",
        .argdesc = "id",
        .optional_arg = false,
        .text = "Specify the device camera id to mirror.\n"
                "The available camera ids can be listed by:\n"
                "    vistle --list-cameras",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CAMERA_FACING,
        .longopt = "camera-facing",
        .argdesc = "facing",
        .optional_arg = false,
        .text = "Pick the device camera by the direction it faces: \"front\", \"back\" or "
                "\"external\".",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CAMERA_HIGH_SPEED,
        .longopt = "camera-high-speed",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Capture the camera in its high-speed mode (needs an explicit --camera-fps).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CAMERA_SIZE,
        .longopt = "camera-size",
        .argdesc = "<width>x<height>",
        .optional_arg = false,
        .text = "Capture the camera at this exact size.\n"
                "The available sizes can be listed by --list-camera-sizes.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CAMERA_FPS,
        .longopt = "camera-fps",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Capture the camera at this frame rate.\n"
                "Default is the camera's own rate.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CODEC,
        .longopt = "codec",
        .argdesc = "value",
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CODEC_OPTIONS,
        .longopt = "codec-options",
        .argdesc = "key[:type]=value[,...]",
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_CROP,
        .longopt = "crop",
        .argdesc = "width:height:x:y",
        .optional_arg = false,
        .text = "Mirror only a rectangle of the device screen. The values are in device pixels, "
                "in the device's natural orientation.",
    },
    {
        .shortopt = 'd',
        .longopt_id = 0,
        .longopt = "select-usb",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Use the device connected over USB (there must be exactly one).\n"
                "Also see -e (--select-tcpip).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_DISABLE_SCREENSAVER,
        .longopt = "disable-screensaver",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Disable screensaver while vistle is running.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_DISPLAY,
        .longopt = "display",
        .argdesc = "id",
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_DISPLAY_BUFFER,
        .longopt = "display-buffer",
        .argdesc = "ms",
        .optional_arg = false,
        .text = "Add a buffering delay (in milliseconds) before displaying. This increases "
                "latency to compensate for jitter.\n"
                "Default is 0 (no buffering).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_DISPLAY_ID,
        .longopt = "display-id",
        .argdesc = "id",
        .optional_arg = false,
        .text = "Specify the device display id to mirror.\n"
                "The available display ids can be listed by:\n"
                "    vistle --list-displays\n"
                "Default is 0.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_DISPLAY_ORIENTATION,
        .longopt = "display-orientation",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the initial orientation of the display on the computer.\n"
                "Possible values are 0, 90, 180, 270, flip0, flip90, flip180 and flip270: the "
                "number is the clockwise rotation in degrees, and \"flip\" mirrors the image "
                "horizontally first.\n"
                "Default is 0.",
    },
    {
        .shortopt = 'e',
        .longopt_id = 0,
        .longopt = "select-tcpip",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Use the device connected over TCP/IP (there must be exactly one).\n"
                "Also see -d (--select-usb).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_ENCODER,
        .longopt = "encoder",
        .argdesc = "name",
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 'f',
        .longopt_id = 0,
        .longopt = "fullscreen",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Start in fullscreen.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_FORCE_ADB_FORWARD,
        .longopt = "force-adb-forward",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not attempt to use \"adb reverse\" to connect to the device.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_FORWARD_ALL_CLICKS,
        .longopt = "forward-all-clicks",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Send every mouse button to the device, instead of using the middle button for "
                "HOME and the right button for BACK (or power on).",
    },
    {
        .shortopt = 'h',
        .longopt_id = 0,
        .longopt = "help",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Print this help.",
    },
    {
        .shortopt = 'K',
        .longopt_id = 0,
        .longopt = nullptr,
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Same as --keyboard=uhid.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_KEYBOARD,
        .longopt = "keyboard",
        .argdesc = "mode",
        .optional_arg = false,
        .text = "Choose how keyboard input reaches the device: \"disabled\", \"sdk\" (key and "
                "text events injected through the Android API) or \"uhid\" (a simulated "
                "physical keyboard). \"aoa\" is not available.\n"
                "Default is sdk.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_KILL_ADB_ON_CLOSE,
        .longopt = "kill-adb-on-close",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Stop the adb server when vistle ends.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_HID_KEYBOARD_DEPRECATED,
        .longopt = "hid-keyboard",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_LEGACY_PASTE,
        .longopt = "legacy-paste",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Make MOD+v type the computer clipboard as key events (like MOD+Shift+v), for "
                "devices on which setting the clipboard and pasting does not work.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_LIST_CAMERAS,
        .longopt = "list-cameras",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "List the device cameras.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_LIST_CAMERA_SIZES,
        .longopt = "list-camera-sizes",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "List the capture sizes that the device cameras support.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_LIST_DISPLAYS,
        .longopt = "list-displays",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "List the device displays.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_LIST_ENCODERS,
        .longopt = "list-encoders",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "List the video and audio encoders of the device.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_LOCK_VIDEO_ORIENTATION,
        .longopt = "lock-video-orientation",
        .argdesc = "value",
        .optional_arg = true,
        .text = "Lock capture video orientation to value.\n"
                "Possible values are \"unlocked\", \"initial\" (locked to the initial "
                "orientation), 0, 90, 180 and 270. The values represent the clockwise rotation "
                "from the natural device orientation, in degrees.\n"
                "Default is \"unlocked\".\n"
                "Passing the option without argument is equivalent to passing \"initial\".",
    },
    {
        .shortopt = 'm',
        .longopt_id = 0,
        .longopt = "max-size",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Limit both the width and height of the video to value. The other dimension is "
                "computed so that the device aspect-ratio is preserved.\n"
                "Default is 0 (unlimited).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_HID_MOUSE_DEPRECATED,
        .longopt = "hid-mouse",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 'M',
        .longopt_id = 0,
        .longopt = nullptr,
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Same as --mouse=uhid.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_MAX_FPS,
        .longopt = "max-fps",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Limit the frame rate of screen capture (officially supported since Android 10, "
                "but may work on earlier versions).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_MOUSE,
        .longopt = "mouse",
        .argdesc = "mode",
        .optional_arg = false,
        .text = "Choose how mouse input reaches the device: \"disabled\", \"sdk\" (events "
                "injected through the Android API) or \"uhid\" (a simulated physical mouse). "
                "\"aoa\" is not available.\n"
                "Default is sdk.",
    },
    {
        .shortopt = 'n',
        .longopt_id = 0,
        .longopt = "no-control",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Only show the device: send it no input and no clipboard.",
    },
    {
        .shortopt = 'N',
        .longopt_id = 0,
        .longopt = "no-playback",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Neither show the video nor play the audio on the computer (same as "
                "--no-video-playback --no-audio-playback).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_AUDIO,
        .longopt = "no-audio",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Disable audio forwarding.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_AUDIO_PLAYBACK,
        .longopt = "no-audio-playback",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not play the audio on the computer.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_CLEANUP,
        .longopt = "no-cleanup",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Leave the server file on the device, and the device settings that vistle "
                "changed as they are, when vistle ends.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_CLIPBOARD_AUTOSYNC,
        .longopt = "no-clipboard-autosync",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not keep the computer and device clipboards in step automatically; MOD+c, "
                "MOD+x and MOD+v still work.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_DOWNSIZE_ON_ERROR,
        .longopt = "no-downsize-on-error",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not retry at a smaller video size when the device's encoder fails.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_DISPLAY,
        .longopt = "no-display",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_KEY_REPEAT,
        .longopt = "no-key-repeat",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not forward the repeated key events of a key held down.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_MIPMAPS,
        .longopt = "no-mipmaps",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not build mipmaps of the video (they make a downscaled window look "
                "smoother with OpenGL renderers).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_POWER_ON,
        .longopt = "no-power-on",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not switch the device on when vistle starts.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_VIDEO,
        .longopt = "no-video",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Disable video forwarding.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_NO_VIDEO_PLAYBACK,
        .longopt = "no-video-playback",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Do not show the video on the computer.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_ORIENTATION,
        .longopt = "orientation",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Same as --display-orientation=value --record-orientation=value.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_OTG,
        .longopt = "otg",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Control the device as a USB keyboard and mouse, without mirroring (not "
                "available in this build).",
    },
    {
        .shortopt = 'p',
        .longopt_id = 0,
        .longopt = "port",
        .argdesc = "port[:port]",
        .optional_arg = false,
        .text = "Set the TCP port (range) used by the client to listen.\n"
                "Default is 27183:27199.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_PAUSE_ON_EXIT,
        .longopt = "pause-on-exit",
        .argdesc = "mode",
        .optional_arg = true,
        .text = "Configure pause on exit. Possible values are \"true\" (always pause on exit), "
                "\"false\" (never pause on exit) and \"if-error\" (pause only if an error "
                "occured).\n"
                "This is useful to prevent the terminal window from automatically closing, so "
                "that error messages can be read.\n"
                "Default is \"false\".\n"
                "Passing the option without argument is equivalent to passing \"true\".",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_POWER_OFF_ON_CLOSE,
        .longopt = "power-off-on-close",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Turn the device screen off when closing vistle.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_PREFER_TEXT,
        .longopt = "prefer-text",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Send letters, digits and spaces as text rather than as key events: typing "
                "works with more keyboard layouts, but key combinations with them do not.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_PRINT_FPS,
        .longopt = "print-fps",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Start FPS counter, to print framerate logs to the console. It can be started "
                "or stopped at any time with MOD+i.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_PUSH_TARGET,
        .longopt = "push-target",
        .argdesc = "path",
        .optional_arg = false,
        .text = "Set the device folder that receives the files dropped on the window.\n"
                "Default is \"/sdcard/Download/\".",
    },
    {
        .shortopt = 'r',
        .longopt_id = 0,
        .longopt = "record",
        .argdesc = "file.mp4",
        .optional_arg = false,
        .text = "Record the video and audio to a file, in the format given by --record-format, "
                "else by the file name's extension.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_RAW_KEY_EVENTS,
        .longopt = "raw-key-events",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Send every key as a key event, never as text.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_RECORD_FORMAT,
        .longopt = "record-format",
        .argdesc = "format",
        .optional_arg = false,
        .text = "Set the recording's format (mp4, mkv, m4a, mka, opus, aac, flac or wav), "
                "whatever the file name.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_RECORD_ORIENTATION,
        .longopt = "record-orientation",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the orientation stored in the recording: 0, 90, 180 or 270 (clockwise, in "
                "degrees; flipping is not possible).\n"
                "Default is 0.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_RENDER_DRIVER,
        .longopt = "render-driver",
        .argdesc = "name",
        .optional_arg = false,
        .text = "Ask SDL for a render driver, for example \"opengl\", \"opengles2\" or "
                "\"software\". SDL may still choose another one.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_REQUIRE_AUDIO,
        .longopt = "require-audio",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "End with an error when the device cannot capture audio, instead of mirroring "
                "without sound.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_ROTATION,
        .longopt = "rotation",
        .argdesc = "value",
        .optional_arg = false,
        .text = nullptr,
    },
    {
        .shortopt = 's',
        .longopt_id = 0,
        .longopt = "serial",
        .argdesc = "serial",
        .optional_arg = false,
        .text = "Use the device with this serial (as \"adb devices\" lists it). Needed only when "
                "several devices are connected.",
    },
    {
        .shortopt = 'S',
        .longopt_id = 0,
        .longopt = "turn-screen-off",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Turn the device screen off immediately.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_SHORTCUT_MOD,
        .longopt = "shortcut-mod",
        .argdesc = "key[+...][,...]",
        .optional_arg = false,
        .text = "Specify the modifiers to use for vistle shortcuts.\n"
                "Possible keys are \"lctrl\", \"rctrl\", \"lalt\", \"ralt\", \"lsuper\" and "
                "\"rsuper\".\n"
                "A shortcut can consist in several keys, separated by '+'. Several shortcuts "
                "can be specified, separated by ','.\n"
                "For example, to use either LCtrl+LAlt or LSuper for vistle shortcuts, pass "
                "\"lctrl+lalt,lsuper\".\n"
                "Default is \"lalt,lsuper\" (left-Alt or left-Super).",
    },
    {
        .shortopt = 't',
        .longopt_id = 0,
        .longopt = "show-touches",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Enable \"show touches\" on start, restore the initial value on exit.\n"
                "It only shows physical touches (not clicks from vistle).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_TCPIP,
        .longopt = "tcpip",
        .argdesc = "ip[:port]",
        .optional_arg = true,
        .text = "Configure and reconnect the device over TCP/IP.\n"
                "If a destination address is provided, then vistle connects to this address "
                "before starting. The device must listen on the given TCP port (default is "
                "5555).\n"
                "If no destination address is provided, then vistle attempts to find the IP "
                "address of the current device (typically connected over USB), enables TCP/IP "
                "mode, then connects to this address before starting.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_TIME_LIMIT,
        .longopt = "time-limit",
        .argdesc = "seconds",
        .optional_arg = false,
        .text = "End mirroring after this many seconds.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_TUNNEL_HOST,
        .longopt = "tunnel-host",
        .argdesc = "ip",
        .optional_arg = false,
        .text = "Connect to the device-side server at this IPv4 address instead of the local "
                "end of \"adb forward\" (implies --force-adb-forward).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_TUNNEL_PORT,
        .longopt = "tunnel-port",
        .argdesc = "port",
        .optional_arg = false,
        .text = "Use this local port for \"adb forward\" instead of one of the --port range "
                "(implies --force-adb-forward).",
    },
    {
        .shortopt = 'v',
        .longopt_id = 0,
        .longopt = "version",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Print the version of vistle and of the libraries it uses.",
    },
    {
        .shortopt = 'V',
        .longopt_id = 0,
        .longopt = "verbosity",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the log level (verbose, debug, info, warn or error).\n"
                "Default is info.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_V4L2_SINK,
        .longopt = "v4l2-sink",
        .argdesc = "/dev/videoN",
        .optional_arg = false,
        .text = "Send the video to a V4L2 loopback device (not available in this build).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_V4L2_BUFFER,
        .longopt = "v4l2-buffer",
        .argdesc = "ms",
        .optional_arg = false,
        .text = "Delay the video sent to the V4L2 device (not available in this build).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_VIDEO_CODEC,
        .longopt = "video-codec",
        .argdesc = "name",
        .optional_arg = false,
        .text = "Select a video codec (h264, h265 or av1).\n"
                "Default is h264.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_VIDEO_CODEC_OPTIONS,
        .longopt = "video-codec-options",
        .argdesc = "key[:type]=value[,...]",
        .optional_arg = false,
        .text = "Pass options to the device's video encoder, as a comma-separated list of "
                "key[:type]=value entries.\n"
                "The type is one of int (the default), long, float and string.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_VIDEO_ENCODER,
        .longopt = "video-encoder",
        .argdesc = "name",
        .optional_arg = false,
        .text = "Use a specific MediaCodec video encoder (depending on the codec provided by "
                "--video-codec).\n"
                "The available encoders can be listed by --list-encoders.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_VIDEO_SOURCE,
        .longopt = "video-source",
        .argdesc = "source",
        .optional_arg = false,
        .text = "Choose what the device sends as video: \"display\" (its screen) or \"camera\".\n"
                "Default is display.",
    },
    {
        .shortopt = 'w',
        .longopt_id = 0,
        .longopt = "stay-awake",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Keep the device on while vistle is running, when the device is plugged in.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_WINDOW_BORDERLESS,
        .longopt = "window-borderless",
        .argdesc = nullptr,
        .optional_arg = false,
        .text = "Show the window without decorations.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_WINDOW_TITLE,
        .longopt = "window-title",
        .argdesc = "text",
        .optional_arg = false,
        .text = "Set the window title.\n"
                "Default is the device name.",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_WINDOW_X,
        .longopt = "window-x",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the initial horizontal position of the window.\n"
                "Default is \"auto\".",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_WINDOW_Y,
        .longopt = "window-y",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the initial vertical position of the window.\n"
                "Default is \"auto\".",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_WINDOW_WIDTH,
        .longopt = "window-width",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the initial width of the window.\n"
                "Default is 0 (automatic).",
    },
    {
        .shortopt = 0,
        .longopt_id = OPT_WINDOW_HEIGHT,
        .longopt = "window-height",
        .argdesc = "value",
        .optional_arg = false,
        .text = "Set the initial height of the window.\n"
                "Default is 0 (automatic).",
    },
};

// The row count comes from dividing the array's total size by the size of one row. This works only
// here, where the array's full length is known. Code elsewhere that sees the table only by name
// cannot compute its length, so it has to use this constant. Counted by hand, the table has 97
// rows, 9 of which are hidden because their help text is null. Adding or removing a row in the
// initializer changes the count automatically, so nothing needs to be edited by hand.
const size_t vl_cli_options_count = sizeof(vl_cli_options) / sizeof(vl_cli_options[0]);
