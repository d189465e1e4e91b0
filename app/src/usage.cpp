/*
 * Prints the command-line help to standard output: the shared option table, then the fixed tables
 * of shortcuts, environment variables and exit statuses defined here. Every description goes
 * through vl_str_wrap_lines at one width picked by usage_width, with keys at a 4-space indent and
 * text at 8 (9 for exit statuses). Each helper builds its text, prints it and frees it. An entry
 * whose text cannot be built prints "<ERROR>" instead, and the rest of the help still appears.
 */
#include "usage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cli_table.h"
#include "util/str.h"
#include "util/strbuf.h"
#include "util/term.h"

#define VL_SHORTCUT_MAX_KEYS 4

// One help entry: up to VL_SHORTCUT_MAX_KEYS alternative key combinations, each printed on its own
// line, followed by one description.
struct vl_shortcut {
    const char* shortcuts[VL_SHORTCUT_MAX_KEYS + 1];  // ends at the first null
    const char* text;
};

struct vl_envvar {
    const char* name;
    const char* text;
};

struct vl_exit_status {
    unsigned value;
    const char* text;
};

// Entries with fewer keys leave the remaining slots of shortcuts zero-initialised, which supplies
// the terminating null.
static const struct vl_shortcut shortcuts[] = {
    {{"MOD+f"}, "Switch fullscreen mode"},
    {{"MOD+Left"}, "Rotate display left"},
    {{"MOD+Right"}, "Rotate display right"},
    {{"MOD+Shift+Left", "MOD+Shift+Right"}, "Flip display horizontally"},
    {{"MOD+Shift+Up", "MOD+Shift+Down"}, "Flip display vertically"},
    {{"MOD+g"}, "Resize window to 1:1 (pixel-perfect)"},
    {{"MOD+w", "Double-click on black borders"}, "Resize window to remove black borders"},
    {{"MOD+h", "Middle-click"}, "Click on HOME"},
    {{"MOD+b", "MOD+Backspace", "Right-click (when screen is on)"}, "Click on BACK"},
    {{"MOD+s", "4th-click"}, "Click on APP_SWITCH"},
    {{"MOD+m"}, "Click on MENU"},
    {{"MOD+Up"}, "Click on VOLUME_UP"},
    {{"MOD+Down"}, "Click on VOLUME_DOWN"},
    {{"MOD+p"}, "Click on POWER (turn screen on/off)"},
    {{"Right-click (when screen is off)"}, "Power on"},
    {{"MOD+o"}, "Turn device screen off (keep mirroring)"},
    {{"MOD+Shift+o"}, "Turn device screen on"},
    {{"MOD+r"}, "Rotate device screen"},
    {{"MOD+n", "5th-click"}, "Expand notification panel"},
    {{"MOD+Shift+n"}, "Collapse notification panel"},
    {{"MOD+c"}, "Copy to clipboard (inject COPY keycode, Android >= 7 only)"},
    {{"MOD+x"}, "Cut to clipboard (inject CUT keycode, Android >= 7 only)"},
    {{"MOD+v"},
     "Copy computer clipboard to device, then paste (inject PASTE keycode, Android >= 7 only)"},
    {{"MOD+Shift+v"}, "Inject computer clipboard text as a sequence of key events"},
    {{"MOD+k"}, "Open keyboard settings on the device (for HID keyboard only)"},
    {{"MOD+i"}, "Enable/disable FPS counter (print frames/second in logs)"},
    {{"Ctrl+click-and-move"}, "Pinch-to-zoom and rotate from the center of the screen"},
    {{"Shift+click-and-move"}, "Tilt (slide vertically with two fingers)"},
    {{"Drag & drop APK file"}, "Install APK from computer"},
    {{"Drag & drop non-APK file"}, "Push file to device (see --push-target)"},
};

static const struct vl_envvar envvars[] = {
    {"ADB", "Path to adb executable"},
    {"ANDROID_SERIAL",
     "Device serial to use if no selector (-s, -d, -e or --tcpip=<addr>) is specified"},
    {"VISTLE_ICON_PATH", "Path to the program icon"},
    {"VISTLE_SERVER_PATH", "Path to the server binary"},
};

static const struct vl_exit_status exit_statuses[] = {
    {0, "Normal program termination"},
    {1, "Start failure"},
    {2, "Device disconnected while running"},
};

// Appends the whole NUL-terminated text; the length passed excludes its terminator.
static bool strbuf_append_str(struct vl_strbuf* buf, const char* s) {
    return vl_strbuf_append(buf, s, strlen(s));
}

// "-m, --max-size=value", "--lock-video-orientation[=value]" or "-K";
// null when out of memory.
static char* option_syntax(const struct vl_option* opt) {
    struct vl_strbuf buf;
    if (!vl_strbuf_init(&buf, 64)) return nullptr;
    bool ok = true;
    if (opt->shortopt) {
        // Each append is chained on ok, so after the first failure no further append runs and the
        // partial buffer is freed below.
        ok = ok && vl_strbuf_append_char(&buf, '-') && vl_strbuf_append_char(&buf, opt->shortopt);
        if (opt->longopt) ok = ok && strbuf_append_str(&buf, ", ");
    }
    if (opt->longopt) ok = ok && strbuf_append_str(&buf, "--") && strbuf_append_str(&buf, opt->longopt);
    if (opt->argdesc) {
        // The brackets enclose both the '=' and the description, giving "[=value]" for an optional
        // argument and "=value" for a required one.
        if (opt->optional_arg) ok = ok && vl_strbuf_append_char(&buf, '[');
        ok = ok && vl_strbuf_append_char(&buf, '=') && strbuf_append_str(&buf, opt->argdesc);
        if (opt->optional_arg) ok = ok && vl_strbuf_append_char(&buf, ']');
    }
    if (!ok) {
        free(buf.data);
        return nullptr;
    }
    return buf.data;
}

// Prints `text` wrapped at `cols` with `indent`, in `format` ("%s\n" and
// the like); "<ERROR>" in its place when wrapping fails.
static void print_wrapped(const char* format, const char* text, unsigned cols, unsigned indent) {
    char* wrapped = vl_str_wrap_lines(text, cols, indent);
    if (!wrapped) {
        printf("<ERROR>\n");
        return;
    }
    printf(format, wrapped);
    free(wrapped);
}

// The syntax line sits at a 4-space indent and the wrapped description at 8, beneath it.
static void print_option_usage(const struct vl_option* opt, unsigned cols) {
    char* syntax = option_syntax(opt);
    if (!syntax) {
        printf("<ERROR>\n");
        return;
    }
    printf("\n    %s\n", syntax);
    free(syntax);
    print_wrapped("%s\n", opt->text, cols, 8);
}

static void print_shortcut(const struct vl_shortcut* shortcut, unsigned cols) {
    printf("\n");
    // The array holds one more slot than there are keys, and the loop bound also stops after
    // VL_SHORTCUT_MAX_KEYS, so a full entry is never read past its end.
    for (unsigned i = 0; i < VL_SHORTCUT_MAX_KEYS && shortcut->shortcuts[i]; ++i) {
        printf("    %s\n", shortcut->shortcuts[i]);
    }
    print_wrapped("%s\n", shortcut->text, cols, 8);
}

static void print_exit_status(const struct vl_exit_status* status, unsigned cols) {
    // The indent of 9 matches the first line's prefix: 4 spaces, the code right-aligned in 3
    // columns, then 2 spaces. Status 2 therefore prints as "      2  ", and continuation lines
    // start under the text.
    char* wrapped = vl_str_wrap_lines(status->text, cols, 9);
    if (!wrapped) {
        printf("<ERROR>\n");
        return;
    }
    // The first line follows the code, so its 9-space indent is skipped.
    printf("    %3u  %s\n", status->value, wrapped + 9);
    free(wrapped);
}

// The terminal's columns (at least 20) when standard error is a terminal,
// else 80.
static unsigned usage_width(void) {
    unsigned cols = 80;
    if (isatty(STDERR_FILENO)) {
        unsigned term_cols;
        if (vl_term_get_size(nullptr, &term_cols)) {
            cols = term_cols;
        }
        // A failed size query leaves 80. The floor of 20 applies only to a tiny terminal and keeps
        // room for the 8- and 9-column indents.
        if (cols < 20) cols = 20;
    }
    return cols;
}

void vl_print_usage(const char* arg0) {
    unsigned cols = usage_width();

    printf("Usage: %s [options]\n\nOptions:\n", arg0);
    for (size_t i = 0; i < vl_cli_options_count; ++i) {
        // Options without text are left out of the help.
        if (vl_cli_options[i].text) print_option_usage(&vl_cli_options[i], cols);
    }

    printf("\nShortcuts:\n");
    print_wrapped("\n%s\n",
                  "In the following list, MOD is the shortcut modifier. By default, it's (left) "
                  "Alt or (left) Super, but it can be configured by --shortcut-mod (see above).",
                  cols, 4);
    for (const auto& shortcut : shortcuts) print_shortcut(&shortcut, cols);

    printf("\nEnvironment variables:\n");
    for (const auto& envvar : envvars) {
        printf("\n    %s\n", envvar.name);
        print_wrapped("%s\n", envvar.text, cols, 8);
    }

    printf("\nExit status:\n\n");
    for (const auto& status : exit_statuses) print_exit_status(&status, cols);
}
