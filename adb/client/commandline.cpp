/*
 * Runs one adb command line. It strips the global options from the front of the word list, derives
 * the server's socket address from those options and the environment, and selects the transport.
 * It then dispatches the first remaining word to a handler from a fixed table. Server mode, the
 * wait-for- prefix and emu are handled before the table lookup. adb_commandline_with_output wraps
 * the run in a captured text of its own and hands that text back as a malloc'd string. Errors that
 * end the run go through adb_output_fatal, which ends the calling thread instead of returning.
 */
#include "client/commandline.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

#include <android-base/parseint.h>
#include <android-base/stringprintf.h>

#include "adb_version.h"
#include "client/adb_client.h"
#include "client/adb_install.h"
#include "client/bugreport.h"
#include "client/adb_server.h"
#include "client/captured_output.h"
#include "client/command_line_globals.h"
#include "client/device_wait.h"
#include "client/emulator_console.h"
#include "client/file_sync_commands.h"
#include "client/host_commands.h"
#include "client/inc_server_command.h"
#include "client/maintenance_commands.h"
#include "client/root_command.h"
#include "client/shell_command.h"
#include "client/stream_commands.h"
#include "client/usage_text.h"
#include "transport.h"

using android::base::StringPrintf;

namespace {

// Used when neither -P nor ANDROID_ADB_SERVER_PORT gives a non-empty port; with no host either,
// the spec becomes "tcp:5037".
constexpr int kDefaultServerPort = 5037;

using CommandHandler = int (*)(int argc, const char** argv);

// Returns 0 when help is asked for, unlike an empty command line, which prints the same help and
// returns 1.
int help_command(int, const char**) {
    print_adb_help();
    return 0;
}

// Both "root" and "unroot" land here; the word itself goes to switch_root_mode, whose true or
// false becomes exit code 0 or 1.
int root_command(int, const char** argv) {
    return switch_root_mode(argv[0]) ? 0 : 1;
}

// A fresh Bugreport for each run; it cannot be copied and lives only for this call, and Run
// receives the whole word list with "bugreport" as argv[0].
int bugreport_command(int argc, const char** argv) {
    Bugreport bugreport;
    return bugreport.Run(argc, argv);
}

// The install family checks for an argument before its handler runs.
template <CommandHandler handler>
int with_required_argument(int argc, const char** argv) {
    // With only the command word, e.g. "install" alone, argc is 1 and the run ends here through
    // the fatal exit, so the wrapped handler can always read argv[1].
    if (argc < 2) adb_output_fatal("%s requires an argument", argv[0]);
    return handler(argc, argv);
}

// The commands by their word. Commands of areas that are not part of this
// program yet have no row and are answered as unknown commands.
struct CommandEntry {
    const char* word;
    CommandHandler handler;
};

// Searched by exact string comparison, first match wins; several words share one handler, which
// receives the matched word as argv[0].
constexpr CommandEntry kCommands[] = {
        {"devices", devices_command},
        {"transport-id", transport_id_command},
        {"connect", connect_command},
        {"disconnect", disconnect_command},
        {"pair", pair_command},
        {"shell", shell_command},
        {"exec-in", exec_command},
        {"exec-out", exec_command},
        {"kill-server", kill_server_command},
        {"root", root_command},
        {"unroot", root_command},
        {"forward", forward_command},
        {"reverse", forward_command},
        {"mdns", mdns_command},
        {"get-state", device_query_command},
        {"get-serialno", device_query_command},
        {"get-devpath", device_query_command},
        {"start-server", start_server_command},
        {"keygen", keygen_command_line},
        {"pubkey", pubkey_command_line},
        {"jdwp", jdwp_command},
        {"track-jdwp", jdwp_command},
        {"track-app", track_app_command},
        {"track-devices", track_devices_command},
        {"raw", raw_command},
        {"ls", ls_command},
        {"push", push_command},
        {"pull", pull_command},
        {"sync", sync_command},
        {"install", with_required_argument<install_package_command>},
        {"install-multiple", with_required_argument<install_multiple_command>},
        {"install-multi-package", with_required_argument<install_multi_package_command>},
        {"uninstall", with_required_argument<uninstall_package_command>},
        {"abb", abb_command},
        {"sideload", sideload_command},
        {"rescue", rescue_command},
        {"tcpip", tcpip_command},
        {"remount", remount_command},
        {"reboot", reboot_command},
        {"reboot-bootloader", reboot_command},
        {"reboot-fastboot", reboot_command},
        {"usb", reboot_command},
        {"disable-verity", reboot_command},
        {"enable-verity", reboot_command},
        {"bugreport", bugreport_command},
        {"logcat", logcat_command},
        {"lolcat", logcat_command},
        {"longcat", logcat_command},
        {"ppp", ppp_command},
        {"backup", backup_command},
        {"restore", restore_command},
        {"--help", help_command},
        {"help", help_command},
        {"/?", help_command},
        {"--version", version_command},
        {"version", version_command},
        {"features", features_command},
        {"host-features", host_features_command},
        {"reconnect", reconnect_command},
        {"inc-server", inc_server_command},
        {"attach", attach_command},
        {"detach", attach_command},
};

// The words of the global options, read from the front of the command line.
struct GlobalOptions {
    bool is_server = false;
    bool no_daemon = false;
    bool is_daemon = false;
    // -1 means no --reply-fd was given; after a successful parse, a given value is always above 2.
    int ack_reply_fd = -1;
    // Set by -s, or later from ANDROID_SERIAL when neither -s, -d nor -e was given.
    std::optional<std::string> serial;
    uint64_t transport_id = 0;
    TransportType transport_type = kAnyTransport;
    std::optional<std::string> server_host;
    std::optional<std::string> server_port;
    std::optional<std::string> server_socket_spec;
};

// Tells an unset variable (nullopt) apart from a set but empty one (an empty string);
// server_socket_spec keeps the default port for the empty case.
std::optional<std::string> environment_value(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The value of an option given as "-XVALUE" or as "-X" and the next word.
// Advances past the words used.
// Decimal digits only: the number parser alone would also take blanks,
// a sign and hexadecimal.
bool is_decimal_number(const char* text) {
    // An empty text is rejected here, so "-t" followed by an empty word ends the run.
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (!isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

// Example: "-Hhost1" yields "host1" without moving; "-H" "host1" steps argv onto "host1" and
// returns it, and the caller's loop then steps past that word. A trailing lone "-H" ends the run
// with missing_message.
std::string joined_or_next_value(int* argc, const char*** argv, const char* missing_message) {
    const char* word = (*argv)[0];
    if (word[2] != '\0') return word + 2;
    if (*argc < 2) adb_output_fatal("%s", missing_message);
    --*argc;
    ++*argv;
    return (*argv)[0];
}

// Reads the global options. Returns false (after printing why) when the
// command line is to end with exit code 1.
bool parse_global_options(int* argc, const char*** argv, GlobalOptions* options) {
    // Stops at the first word that is not a global option; that word becomes argv[0] for dispatch.
    // Options may repeat, and a later one overwrites an earlier value.
    while (*argc > 0) {
        const char* word = (*argv)[0];
        if (strcmp(word, "server") == 0) {
            options->is_server = true;
        } else if (strcmp(word, "nodaemon") == 0) {
            options->no_daemon = true;
        } else if (strcmp(word, "fork-server") == 0) {
            options->is_daemon = true;
        } else if (strcmp(word, "--reply-fd") == 0) {
            if (*argc < 2) adb_output_fatal("--reply-fd requires an argument");
            --*argc;
            ++*argv;
            const char* value = (*argv)[0];
            // strtol gives 0 for a word without digits, so "--reply-fd abc" is caught by the check
            // below; 0, 1 and 2 are the standard streams and are refused too.
            options->ack_reply_fd = static_cast<int>(strtol(value, nullptr, 10));
            if (options->ack_reply_fd <= 2) {
                adb_output_printf("adb: invalid reply fd \"%s\"\n", value);
                return false;
            }
        } else if (strncmp(word, "-s", 2) == 0) {
            // A digit right after -s means the serial is joined, e.g. "-s1234" gives "1234"; a
            // joined serial starting with a non-digit ends the run, and only a bare "-s" takes the
            // next word.
            if (isdigit(static_cast<unsigned char>(word[2]))) {
                options->serial = word + 2;
            } else {
                if (*argc < 2 || word[2] != '\0') adb_output_fatal("-s requires an argument");
                --*argc;
                ++*argv;
                options->serial = (*argv)[0];
            }
        } else if (strncmp(word, "-t", 2) == 0) {
            const char* id_text;
            // Same joined-or-next split as -s: "-t3" reads "3", while "-t" takes the next word.
            if (isdigit(static_cast<unsigned char>(word[2]))) {
                id_text = word + 2;
            } else {
                if (*argc < 2) adb_output_fatal("invalid transport id");
                --*argc;
                ++*argv;
                id_text = (*argv)[0];
            }
            // For example, "12" passes, while " 12", "+12", "0x1f" and a number beyond the
            // uint64_t range end the run.
            if (!is_decimal_number(id_text) ||
                !android::base::ParseUint(id_text, &options->transport_id)) {
                adb_output_fatal("invalid transport id");
            }
        } else if (strcmp(word, "-d") == 0) {
            options->transport_type = kUsbTransport;
        } else if (strcmp(word, "-e") == 0) {
            options->transport_type = kLocalTransport;
        } else if (strcmp(word, "-a") == 0) {
            // A process-wide global, not a field of options: it is set as soon as "-a" is read,
            // even if a later option ends the run.
            listen_all_interfaces = 1;
        } else if (strncmp(word, "-H", 2) == 0) {
            options->server_host = joined_or_next_value(argc, argv, "-H requires an argument");
        } else if (strncmp(word, "-P", 2) == 0) {
            options->server_port = joined_or_next_value(argc, argv, "-P requires an argument");
        } else if (strcmp(word, "-L") == 0) {
            // Only a bare "-L" is recognised; a joined "-Ltcp:..." stops option parsing and is
            // then taken as the command word.
            if (*argc < 2) adb_output_fatal("-L requires an argument");
            --*argc;
            ++*argv;
            options->server_socket_spec = (*argv)[0];
        } else {
            break;
        }
        // Consumes the option word itself; options with a separate value have already stepped onto
        // it, so this also steps past the value.
        --*argc;
        ++*argv;
    }
    return true;
}

// The server's socket address from the options and the environment.
std::string server_socket_spec(const GlobalOptions& options) {
    // Giving -L together with -H or -P ends the run instead of choosing one of them.
    if ((options.server_host || options.server_port) && options.server_socket_spec) {
        adb_output_fatal("-L is incompatible with -H or -P");
    }
    if (options.server_socket_spec) return *options.server_socket_spec;
    // ADB_SERVER_SOCKET is consulted only when neither -H nor -P was given; -L has already
    // returned above.
    if (!options.server_host && !options.server_port) {
        if (std::optional<std::string> spec = environment_value("ADB_SERVER_SOCKET")) return *spec;
    }

    // Host and port each fall back to their own variable separately, so -P together with
    // ANDROID_ADB_SERVER_ADDRESS combines the two.
    std::optional<std::string> host = options.server_host;
    if (!host) host = environment_value("ANDROID_ADB_SERVER_ADDRESS");
    std::optional<std::string> port_text = options.server_port;
    if (!port_text) port_text = environment_value("ANDROID_ADB_SERVER_PORT");

    int port = kDefaultServerPort;
    // An empty port text keeps 5037; anything else must parse within 1 to 65535. Example:
    // ANDROID_ADB_SERVER_PORT=6000 with no host gives "tcp:6000"; adding -H host1 gives
    // "tcp:host1:6000".
    if (port_text && !port_text->empty() && !android::base::ParseInt(port_text->c_str(), &port, 1, 65535)) {
        adb_output_fatal(
                "$ANDROID_ADB_SERVER_PORT must be a positive number less than 65535: got \"%s\"",
                port_text->c_str());
    }
    if (host) return StringPrintf("tcp:%s:%d", host->c_str(), port);
    return StringPrintf("tcp:%d", port);
}

// With nodaemon or fork-server, the server runs through adb_server_main in this call; otherwise
// the spec goes to launch_server. fork-server also needs --reply-fd.
int run_server_mode(const GlobalOptions& options, const std::string& spec) {
    int result;
    if (options.no_daemon || options.is_daemon) {
        if (options.is_daemon && options.ack_reply_fd == -1) {
            adb_output_printf("reply fd for adb server to client communication not specified.\n");
            return 1;
        }
        result = adb_server_main(options.is_daemon, spec, options.ack_reply_fd);
    } else {
        result = launch_server(spec);
    }
    // Any nonzero result appends the same line, and the code itself is returned unchanged.
    if (result != 0) adb_output_printf("* could not start server *\n");
    return result;
}

}  // namespace

int adb_commandline_with_output(int argc, const char* const* argv, char** output) {
    // Started first, so every print of this run lands in this text, both on this thread and on
    // helper threads that take current_captured_output.
    CapturedOutput* captured = begin_command_line_output();

    std::string check_error;
    // A failed version check returns -1 with the check's message as the output, without running
    // the command line; the capture is closed first so this thread keeps no target.
    if (!adb_recheck_server_version(&check_error)) {
        end_command_line_output();
        *output = strdup(check_error.c_str());
        return -1;
    }

    // Only read, never written.
    int code = adb_commandline(argc, const_cast<const char**>(argv));

    // The text is copied before the capture ends.
    std::string text = captured->Text();
    end_command_line_output();
    // A failure with no printed text still gets a message, so a nonzero code never comes with an
    // empty output; the strdup'd result is the caller's to free.
    if (code != 0 && text.empty()) text = "adb_commandline failed";
    *output = strdup(text.c_str());
    return code;
}

int adb_commandline(int argc, const char** argv) {
    // Done first, so no write to a closed peer during this run ends the process.
    adb_ignore_sigpipe();

    GlobalOptions options;
    if (!parse_global_options(&argc, &argv, &options)) return 1;

    // Derived and installed before the transport is selected or any handler talks to the server;
    // an -L/-H/-P conflict or a bad port ends the run here.
    const std::string spec = server_socket_spec(options);
    adb_set_server_spec(spec);

    // ANDROID_SERIAL applies only when neither -d, -e nor -s chose a device; -t does not block it.
    if (options.transport_type == kAnyTransport && !options.serial) {
        options.serial = environment_value("ANDROID_SERIAL");
    }
    adb_select_transport(options.transport_type,
                         options.serial ? options.serial->c_str() : nullptr,
                         options.transport_id);

    // Checked before the empty case, so "adb server" alone runs the server rather than printing
    // help.
    if (options.is_server) return run_server_mode(options, spec);

    // Only global options, or nothing at all: help is printed and the run counts as failed.
    if (argc == 0) {
        print_adb_help();
        return 1;
    }

    // For example, "wait-for-device shell ls" waits, then runs "shell ls"; "wait-for-device" alone
    // returns 0 once the state is reached.
    if (strncmp(argv[0], "wait-for-", strlen("wait-for-")) == 0) {
        if (!wait_for_state(argv[0])) return 1;
        if (argc == 1) return 0;
        --argc;
        ++argv;
    }

    // The emulator console is found through the selected serial.
    if (strcmp(argv[0], "emu") == 0) {
        // emu has no table row because its handler also needs the selected serial.
        return emulator_command(argc, argv, options.serial ? options.serial->c_str() : nullptr);
    }
    for (const CommandEntry& entry : kCommands) {
        if (strcmp(argv[0], entry.word) == 0) return entry.handler(argc, argv);
    }
    // Never returns: the fatal exit ends the thread, and the message becomes the run's text.
    adb_output_fatal("unknown command %s", argv[0]);
}

void print_adb_help() {
    // The version line comes first, then the usage text, both into the captured text.
    adb_output_printf("%s\n", adb_version_text().c_str());
    adb_output_printf("%s", kAdbUsageText);
}

int adb_query_and_print(const std::string& service) {
    std::string result;
    std::string error;
    if (!adb_query(service, &result, &error)) {
        // The stream argument is ignored, so the error lands in the same text as any result,
        // prefixed with "error: ".
        adb_output_fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    adb_output_printf("%s\n", result.c_str());
    return 0;
}
