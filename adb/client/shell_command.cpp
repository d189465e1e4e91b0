/*
 * Implements the client side of "adb shell". shell_command parses the options and picks pty or raw
 * and the shell protocol from the server's features, then hands the result to run_remote_shell as
 * a service string from build_shell_service. run_remote_shell connects and starts a thread that
 * forwards standard input, framed as shell-protocol packets with window-size updates when that
 * protocol is used and filtered through escape scanning in raw mode. Meanwhile the calling thread
 * reads the device's output through read_and_dump. After the output ends, an eventfd shared with
 * the input thread plus a socket shutdown stop that thread before the terminal mode is restored.
 */
#include "client/shell_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_io.h"
#include "adb_trace.h"
#include "adb_utils.h"
#include "client/adb_client.h"
#include "client/captured_output.h"
#include "client/service_streams.h"
#include "client/terminal_mode.h"
#include "shell_protocol.h"
#include "transport.h"

using android::base::unique_fd;

namespace {

// Longer service strings are refused without the shell protocol; with it any length is sent.
constexpr size_t kMaxLegacyShellServiceLength = 4096;
// Plain-mode read buffer; with the shell protocol the packet's own data area is used instead.
constexpr size_t kPlainStdinBufferSize = 1024;

// What the standard-input thread of one remote shell works with.
struct StdinReadArgs {
    int stdin_fd;
    int write_fd;  // the shell connection, owned by the command
    bool raw_stdin;
    std::unique_ptr<ShellProtocol> protocol;  // present with the shell protocol
    // 0 turns escape scanning off.
    char escape_char;
    // Readable once the command has ended: the thread stops forwarding then,
    // so that it neither outlives the command nor takes later input.
    int command_ended_fd;
    // Installed on the input thread by OutputCaptureScope, so its "[ disconnected ]" message lands
    // where the command's output goes.
    std::shared_ptr<CapturedOutput> output;
};

// Sends rows x columns, then pixel width x height, as text; 24 rows, 80 columns and no pixel sizes
// give "24x80,0x0", a 10-byte packet with the zero. Nothing is sent without the protocol or when
// the ioctl fails, as for a non-terminal.
void send_terminal_size(int stdin_fd, ShellProtocol* protocol) {
    if (protocol == nullptr) return;
    winsize size;
    if (ioctl(stdin_fd, TIOCGWINSZ, &size) == -1) return;
    int written = snprintf(protocol->data(), protocol->data_capacity(), "%dx%d,%dx%d",
                           size.ws_row, size.ws_col, size.ws_xpixel, size.ws_ypixel);
    if (written < 0) return;
    // The device reads the text with its terminating zero.
    protocol->WritePacket(ShellProtocol::kWindowSize, static_cast<size_t>(written) + 1);
}

// An empty handler rather than SIG_IGN keeps SIGWINCH delivered, so it interrupts poll or read
// with EINTR.
void no_op_signal_handler(int) {}

// Lets a window-size change interrupt the standard-input thread's wait
// (no automatic restart) and keeps it away from the command's own thread.
void route_window_change_signal() {
    struct sigaction action = {};
    action.sa_handler = no_op_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGWINCH, &action, nullptr);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGWINCH);
    // Threads created afterwards inherit this mask; stdin_read_thread_loop unblocks SIGWINCH for
    // itself.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

// With the protocol, the bytes must sit in the packet's data area; the copy is skipped when an
// unscanned read already put them there.
bool send_input(StdinReadArgs* args, const char* data, size_t length) {
    if (args->protocol) {
        if (data != args->protocol->data()) memmove(args->protocol->data(), data, length);
        return args->protocol->WritePacket(ShellProtocol::kStdinData, length);
    }
    return writex(args->write_fd, data, length);
}

void stdin_read_thread_loop(std::unique_ptr<StdinReadArgs> args) {
    OutputCaptureScope capture(args->output);

    // With SIGTTIN blocked, reading the terminal from the background fails instead of stopping the
    // process, and that failure ends forwarding below.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    sigemptyset(&mask);
    sigaddset(&mask, SIGWINCH);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);

    ShellProtocol* protocol = args->protocol.get();
    // The initial size goes out before any input; later sizes follow each EINTR.
    send_terminal_size(args->stdin_fd, protocol);

    std::vector<char> plain_buffer;
    char* buffer;
    size_t capacity;
    if (protocol != nullptr) {
        buffer = protocol->data();
        capacity = protocol->data_capacity();
    } else {
        plain_buffer.resize(kPlainStdinBufferSize);
        buffer = plain_buffer.data();
        capacity = plain_buffer.size();
    }
    // Escape scanning reads one byte at a time, so each byte passes through scan_escape_byte with
    // the current state; otherwise a read may fill the whole buffer.
    const bool scan_escapes = args->raw_stdin && args->escape_char != 0;
    const size_t read_size = scan_escapes ? 1 : capacity;
    // An escape character as the very first input byte counts as being at the start of a line.
    EscapeScanState state = line_start;

    for (;;) {
        pollfd fds[2] = {{args->stdin_fd, POLLIN, 0}, {args->command_ended_fd, POLLIN, 0}};
        // Waits without a timeout on input and the end signal; EINTR, as from SIGWINCH, resends
        // the terminal size and waits again.
        int ready = poll(fds, 2, -1);
        if (ready == -1) {
            if (errno == EINTR) {
                send_terminal_size(args->stdin_fd, protocol);
                continue;
            }
            break;
        }
        // Any event on the eventfd stops forwarding, even when input is ready too.
        if (fds[1].revents != 0) break;

        ssize_t count = read(args->stdin_fd, buffer, read_size);
        if (count == -1 && errno == EINTR) {
            send_terminal_size(args->stdin_fd, protocol);
            continue;
        }
        // On end of input or a read error, the shell protocol tells the device with an empty
        // kStdinClosed packet; in plain mode the connection stays open for the output.
        if (count <= 0) {
            if (protocol != nullptr) protocol->WritePacket(ShellProtocol::kStdinClosed, 0);
            break;
        }

        const char* data = buffer;
        size_t length = static_cast<size_t>(count);
        std::string scanned;
        if (scan_escapes) {
            // True for the escape and then '.' at a line start; the terminal is restored here,
            // before the output side finishes.
            if (scan_escape_byte(&state, args->escape_char, buffer[0], &scanned)) {
                adb_output_printf("\r\n[ disconnected ]\r\n");
                restore_stdin_mode();
                // Ends the remote command: its reader sees the stream end.
                shutdown(args->write_fd, SHUT_RDWR);
                break;
            }
            // scanned may be empty (escape held back) or hold two bytes (the held escape plus this
            // byte); length 0 sends nothing.
            data = scanned.data();
            length = scanned.size();
        }
        // A failed send ends forwarding but not the command.
        if (length != 0 && !send_input(args.get(), data, length)) break;
    }
}

}  // namespace

// Tracks three states: line_start after '\n' or '\r' (and at first), after_escape after an escape
// at a line start, and mid_line otherwise. With '~', "~." at a line start returns true and "~x"
// sends "~x". "~~" sends a single "~": the second byte takes the branch below and is sent once.
// "a~." sends every byte, because a mid-line escape passes straight through.
bool scan_escape_byte(EscapeScanState* state, char escape_char, char byte, std::string* send) {
    if (byte == escape_char && *state == line_start) {
        *state = after_escape;
        return false;
    }
    if (byte == escape_char) {
        send->push_back(byte);
        *state = mid_line;
        return false;
    }
    if (*state == after_escape) {
        if (byte == '.') return true;
        send->push_back(escape_char);
    }
    send->push_back(byte);
    *state = (byte == '\n' || byte == '\r') ? line_start : mid_line;
    return false;
}

// Given TERM=xterm, (true, "pty", "ls") gives "shell,v2,TERM=xterm,pty:ls", and (false, "", "ls")
// gives "shell:ls".
std::string build_shell_service(bool use_shell_protocol, const std::string& type_arg,
                                const std::string& command) {
    std::vector<std::string> args;
    if (use_shell_protocol) {
        args.push_back("v2");
        if (const char* term = getenv("TERM")) args.push_back(std::string("TERM=") + term);
    }
    if (!type_arg.empty()) args.push_back(type_arg);

    std::string service = "shell";
    if (!args.empty()) service += "," + android::base::Join(args, ",");
    return service + ":" + command;
}

int run_remote_shell(bool use_shell_protocol, const std::string& type_arg, char escape_char,
                     bool empty_command, const std::string& service) {
    // The limit counts the whole service string, prefix included.
    if (service.size() > kMaxLegacyShellServiceLength && !use_shell_protocol) {
        adb_output_fprintf(stderr, "error: shell command too long\n");
        return 1;
    }
    // Raw stdin (terminal in raw mode, escape scanning) is used for a pty, or for an interactive
    // session with an empty type. For example, "adb shell -x" with no command has an empty type
    // and empty_command true.
    const bool raw_stdin = type_arg == "pty" || (type_arg.empty() && empty_command);

    std::string error;
    int fd = adb_connect(service, &error);
    if (fd < 0) {
        adb_output_fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    unique_fd connection(fd);
    // If eventfd fails this holds -1, and the command then runs without input forwarding below.
    unique_fd command_ended(eventfd(0, EFD_CLOEXEC));

    auto args = std::make_unique<StdinReadArgs>();
    args->stdin_fd = STDIN_FILENO;
    args->write_fd = connection.get();
    args->raw_stdin = raw_stdin;
    if (use_shell_protocol) args->protocol = std::make_unique<ShellProtocol>(connection.get());
    args->escape_char = escape_char;
    args->command_ended_fd = command_ended.get();
    // Taken on this thread and handed over, so the input thread can install the same capture.
    args->output = current_captured_output();

    // Both are set before the thread starts, so it inherits the SIGWINCH block and reads raw bytes
    // from the first read.
    if (raw_stdin) enter_raw_stdin();
    route_window_change_signal();

    std::thread stdin_thread;
    if (command_ended.get() != -1) {
        stdin_thread = std::thread(stdin_read_thread_loop, std::move(args));
    } else {
        PLOG(ERROR) << "no event descriptor for the input thread; input is not forwarded";
    }

    // The device's output is handled on this thread until its stream ends; the exit code comes
    // from the shell protocol, or is 0.
    int exit_code = read_and_dump(connection.get(), use_shell_protocol, &kDefaultStreamCallback);

    if (stdin_thread.joinable()) {
        uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which ends the input thread's poll.
        if (write(command_ended.get(), &one, sizeof(one)) != sizeof(one)) {
            PLOG(ERROR) << "cannot stop the input thread";
        }
        // A forwarding write that the device no longer takes ends too.
        shutdown(connection.get(), SHUT_RDWR);
        // Joining before restore_stdin_mode means the terminal leaves raw mode only once nothing
        // reads input any more.
        stdin_thread.join();
    }
    if (raw_stdin) restore_stdin_mode();
    return exit_code;
}

int shell_command(int argc, const char** argv) {
    std::string error;
    std::optional<FeatureList> features = adb_server_features(&error);
    if (!features) adb_output_fatal("%s", error.c_str());

    // -e changes the escape, -e none turns scanning off, and -x sets '~' again.
    char escape_char = '~';
    const bool device_has_shell_protocol = feature_usable(*features, "shell_v2");
    bool use_shell_protocol = device_has_shell_protocol;
    // Devices without shell_v2 start at kPtyForced; with it the pty choice depends on the terminal
    // and command below.
    PtyRequest request = use_shell_protocol ? kPtyAuto : kPtyForced;

    // Options end at the first word that is not one; their letters may be
    // grouped ("-nT") and -e takes the rest of its word or the next word.
    int next = 1;
    while (next < argc) {
        const char* word = argv[next];
        // A word not starting with '-', or "-" alone, ends the options; "--" is consumed and ends
        // them too.
        if (word[0] != '-' || word[1] == '\0') break;
        ++next;
        if (strcmp(word, "--") == 0) break;
        bool word_done = false;
        for (const char* letter = word + 1; *letter != '\0' && !word_done; ++letter) {
            switch (*letter) {
                case 'e': {
                    const char* value;
                    // "-e^", "-e ^" and "-ne^" all give '^'; an 'e' consumes the rest of its word
                    // through word_done.
                    if (letter[1] != '\0') {
                        value = letter + 1;
                    } else if (next < argc) {
                        value = argv[next++];
                    } else {
                        fprintf(stderr, "adb shell: option requires an argument -- 'e'\n");
                        return 1;
                    }
                    if (strcmp(value, "none") == 0) {
                        escape_char = 0;
                    } else if (strlen(value) == 1) {
                        escape_char = value[0];
                    } else {
                        adb_output_fatal("-e requires a single-character argument or 'none'");
                    }
                    word_done = true;
                    break;
                }
                case 'n':
                    // Takes effect at once, during parsing.
                    redirect_stdin_to_null();
                    break;
                case 't':
                    // A first -t gives kPtyRequested; a second one, or one after -x or on a device
                    // without shell_v2, gives kPtyForced.
                    request = (request == kPtyRequested || request == kPtyForced) ? kPtyForced
                                                                                  : kPtyRequested;
                    break;
                case 'T':
                    // A later -t turns kPtyNever back into kPtyRequested, so the last of -t and -T
                    // decides.
                    request = kPtyNever;
                    break;
                case 'x':
                    // Later letters can still change the request or the escape.
                    use_shell_protocol = false;
                    request = kPtyForced;
                    escape_char = '~';
                    break;
                default:
                    fprintf(stderr, "adb shell: invalid option -- '%c'\n", *letter);
                    return 1;
            }
        }
    }

    // Interactive means no command words follow the options.
    const bool interactive = next == argc;
    std::string type_arg = "pty";
    // kPtyNever gives raw; kPtyAuto gives a pty only for interactive use with a terminal as stdin;
    // kPtyRequested gives raw when stdin is not a terminal; kPtyForced keeps the pty.
    if (request == kPtyNever) {
        type_arg = "raw";
    } else if (request == kPtyAuto) {
        if (!isatty(STDIN_FILENO) || !interactive) type_arg = "raw";
    } else if (request == kPtyRequested && !isatty(STDIN_FILENO)) {
        adb_output_fprintf(stderr,
                           "Remote PTY will not be allocated because stdin is not a terminal.\n"
                           "Use multiple -t options to force remote PTY allocation.\n");
        type_arg = "raw";
    }

    // Without the protocol the service carries no type, so a raw choice is refused; the message
    // names -x when the device supports the protocol and -x turned it off.
    if (!use_shell_protocol) {
        if (type_arg != "pty") {
            adb_output_fprintf(stderr, "error: %s only supports allocating a pty\n",
                               device_has_shell_protocol ? "-x" : "device");
            return 1;
        }
        type_arg.clear();
    }

    std::vector<std::string> words(argv + next, argv + argc);
    // Words are joined with single spaces and no quoting, so the arguments "echo" and "a  b" send
    // "echo a  b", which the device shell splits again.
    std::string command = android::base::Join(words, " ");

    D_TRACE(ADB) << android::base::StringPrintf(
            "shell -e 0x%x t=%d use_shell_protocol=%s shell_type_arg=%s\n",
            static_cast<unsigned char>(escape_char), request, use_shell_protocol ? "true" : "false",
            type_arg == "pty" ? "pty" : "raw");

    std::string service = build_shell_service(use_shell_protocol, type_arg, command);
    // command.empty() lets run_remote_shell tell interactive sessions apart.
    return run_remote_shell(use_shell_protocol, type_arg, escape_char, command.empty(), service);
}

int shell_command_without_input(int argc, const char** argv) {
    unique_fd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // If open returned 0 itself, dup2 would do nothing and the reset below would close standard
    // input.
    CHECK_NE(null_fd.get(), STDIN_FILENO);
    dup2(null_fd.get(), STDIN_FILENO);
    // Descriptor 0 keeps /dev/null open after the original is closed.
    null_fd.reset();
    return shell_command(argc, argv);
}
