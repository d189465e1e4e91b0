/*
 * Runs host services that a client opens. Device tracking goes to create_device_tracker, while
 * wait-for-, connect: and pair: each run on a detached thread. start_service_thread joins the two
 * sides with a Unix socketpair: the thread's function owns one end, and the returned end is
 * wrapped in a local socket for the event loop. The wait-for- service checks the transports every
 * 100 ms until a requested state is reached. The connect and pair services reply once with a
 * length-prefixed text.
 */
#include "adb/services.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb/adb_io.h"
#include "adb/adb_trace.h"
#include "adb/client/adb_wifi.h"
#include "adb/client/transport_local.h"
#include "adb/transport.h"
#include "adb/transport_select.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

bool consume_prefix(std::string_view* text, std::string_view prefix) {
    if (text->substr(0, prefix.size()) != prefix) return false;
    text->remove_prefix(prefix.size());
    return true;
}

// One state word of a "wait-for-" request.
struct WaitedState {
    // kind decides how the entry is checked. state is only compared for kState; the kOffline
    // placeholders in the table are never read.
    enum Kind { kState, kAnyState, kDisconnect } kind;
    ConnectionState state;
};

// Exact, case-sensitive match against the table. An unknown word returns false and leaves *out
// unchanged.
bool parse_wait_state(const std::string& word, WaitedState* out) {
    static const struct {
        const char* word;
        WaitedState state;
    } kWords[] = {
            {"device", {WaitedState::kState, kCsDevice}},
            {"recovery", {WaitedState::kState, kCsRecovery}},
            {"rescue", {WaitedState::kState, kCsRescue}},
            {"sideload", {WaitedState::kState, kCsSideload}},
            {"bootloader", {WaitedState::kState, kCsBootloader}},
            {"any", {WaitedState::kAnyState, kCsOffline}},
            {"disconnect", {WaitedState::kDisconnect, kCsOffline}},
    };
    for (const auto& entry : kWords) {
        if (word == entry.word) {
            *out = entry.state;
            return true;
        }
    }
    return false;
}

bool parse_wait_transport(const std::string& word, TransportType* type) {
    if (word == "local") {
        *type = kLocalTransport;
    } else if (word == "usb") {
        *type = kUsbTransport;
    } else if (word == "any") {
        *type = kAnyTransport;
    } else {
        return false;
    }
    return true;
}

// strtol in base 0, as a signed 32-bit number; anything unparsable is 0.
int parse_port_number(const std::string& text) {
    // errno is cleared so that an ERANGE can be seen afterwards. With base 0, "0x15b3" gives 5555
    // and "010" gives 8. "5555x" gives 5555, since trailing text is ignored, and "abc" gives 0.
    errno = 0;
    long value = strtol(text.c_str(), nullptr, 0);
    if (errno != 0 || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

// Retries only when a signal interrupts the poll. It returns the ready count, 0 on timeout or -1
// on any other error.
int poll_retrying(pollfd* fds, nfds_t count, int timeout_ms) {
    int rc;
    do {
        rc = ::poll(fds, count, timeout_ms);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// For example, "connect" with fd 12 gives "connect svc 12" (14 characters), while fd 1234 would be
// cut to "connect svc 123".
std::string service_thread_name(std::string_view name, int fd) {
    // Thread names hold at most 15 characters.
    std::string text = StringPrintf("%.*s svc %d", static_cast<int>(name.size()), name.data(), fd);
    if (text.size() > 15) text.resize(15);
    return text;
}

// Runs on the new thread. It names the thread, then hands fd to function, which owns it from then
// on.
void service_thread_main(const std::string& name, const ServiceFunction& function, unique_fd fd) {
    std::string thread_name = service_thread_name(name, fd.get());
    pthread_setname_np(pthread_self(), thread_name.c_str());
    function(std::move(fd));
}

// Returns the loop's end of the pair, or an empty fd when the pair or the thread cannot be
// created. In that case loop_end is closed on return. The thread's end moves into the thread,
// which is detached, so nothing ever waits for it.
unique_fd start_service_thread(std::string_view name, ServiceFunction function) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        printf("cannot create service socket pair\n");
        fflush(stdout);
        return unique_fd();
    }
    unique_fd loop_end(fds[0]);
    unique_fd thread_end(fds[1]);
    D_TRACE(SERVICES) << StringPrintf("socketpair: (%d,%d)", fds[0], fds[1]);

    try {
        std::thread(service_thread_main, std::string(name), std::move(function),
                    std::move(thread_end))
                .detach();
    } catch (const std::system_error& e) {
        LOG(ERROR) << "cannot start service thread '" << name << "': " << e.what();
        return unique_fd();
    }

    D_TRACE(SERVICES) << StringPrintf("service thread started, %d:%d", fds[0], fds[1]);
    return loop_end;
}

// spec is "TRANSPORT-STATE[-STATE...]". For example, "usb-device" waits for a USB transport in
// device state, and "any-recovery-sideload" is met by either state.
void run_wait_for_service(unique_fd fd, const std::string& serial, uint64_t transport_id,
                          const std::string& spec) {
    // A spec with a single word, such as "device", names no state and fails.
    std::vector<std::string> words = android::base::Split(spec, "-");
    if (words.size() < 2) {
        send_fail_status(fd, "short wait-for-: " + spec);
        return;
    }

    TransportType type;
    if (!parse_wait_transport(words[0], &type)) {
        send_fail_status(fd, "bad wait-for- transport: " + spec);
        return;
    }

    std::vector<WaitedState> states;
    for (size_t i = 1; i < words.size(); ++i) {
        WaitedState state;
        if (!parse_wait_state(words[i], &state)) {
            send_fail_status(fd, "bad wait-for- state: " + spec);
            return;
        }
        states.push_back(state);
    }

    while (true) {
        std::string error = "unknown error";
        bool is_ambiguous = false;
        bool reached = false;
        {
            // The transport is only valid under the lock.
            std::lock_guard<std::recursive_mutex> lock(transport_lock);
            atransport* t =
                    acquire_one_transport(type, serial.empty() ? nullptr : serial.c_str(),
                                          transport_id, &is_ambiguous, &error, false);
            for (const WaitedState& state : states) {
                // Disconnect counts as reached when no transport matches or the match has no USB
                // handle.
                if (state.kind == WaitedState::kDisconnect) {
                    // Transports without a USB handle count as gone at once.
                    reached = t == nullptr || t->GetUsbHandle() == nullptr;
                } else {
                    reached = t != nullptr && (state.kind == WaitedState::kAnyState ||
                                               t->connection_state() == state.state);
                }
                // The first requested state that holds wins; the rest are not checked.
                if (reached) break;
            }
        }
        if (reached) {
            send_okay_status(fd);
            return;
        }
        // An ambiguous selection fails at once with the lookup's error instead of waiting.
        if (is_ambiguous) {
            send_fail_status(fd, error);
            return;
        }

        // The client sending data or going away ends the wait.
        pollfd pfd = {};
        pfd.fd = fd.get();
        pfd.events = POLLIN;
        // 0 means the 100 ms timeout passed with the client silent, so the loop checks again.
        // Data, hangup or a poll error all end the wait with the last lookup's error ("unknown
        // error" if none was set).
        if (poll_retrying(&pfd, 1, 100) != 0) {
            send_fail_status(fd, error);
            return;
        }
    }
}

// "5554,5555" gives console port 5554 and adb port 5555. Any other piece count, or a non-positive
// or unparsable port, fails. *response is set on every path.
void connect_emulator_ports(std::string_view spec, std::string* response) {
    std::string text(spec);
    std::vector<std::string> pieces = android::base::Split(text, ",");
    if (pieces.size() != 2) {
        *response = StringPrintf("unable to parse '%s' as <console port>,<adb port>",
                                 text.c_str());
        return;
    }
    int console_port = parse_port_number(pieces[0]);
    int adb_port = parse_port_number(pieces[1]);
    if (console_port <= 0 || adb_port <= 0) {
        *response = StringPrintf("Invalid port numbers: %s", text.c_str());
        return;
    }
    if (find_emulator_transport_by_adb_port(adb_port) != nullptr) {
        *response = StringPrintf("Emulator already registered on port %d", adb_port);
        return;
    }
    std::string error;
    if (local_connect_arbitrary_ports(console_port, adb_port, &error) != 0) {
        *response = StringPrintf("Could not connect to emulator on ports %d,%d: %s",
                                 console_port, adb_port, error.c_str());
    } else {
        *response = StringPrintf("Connected to emulator on ports %d,%d", console_port, adb_port);
    }
}

// Only the "emu:" prefix selects the emulator path; any other address goes unchanged to
// connect_device.
void run_connect_service(unique_fd fd, const std::string& address) {
    std::string response;
    std::string_view rest = address;
    if (consume_prefix(&rest, "emu:")) {
        connect_emulator_ports(rest, &response);
    } else {
        connect_device(address, &response);
    }
    send_length_prefixed_string(fd, response);
}

void run_pair_service(unique_fd fd, const std::string& address, const std::string& code) {
    std::string response;
    pair_wireless_device(address, code, &response);
    send_length_prefixed_string(fd, response);
}

asocket* open_host_service(std::string_view service, std::string_view serial,
                           uint64_t transport_id) {
    if (service == "track-devices") {
        return create_device_tracker(false);
    }
    if (service == "track-devices-l") {
        return create_device_tracker(true);
    }

    unique_fd fd;
    std::string_view rest = service;
    if (consume_prefix(&rest, "wait-for-")) {
        // serial and spec are copied into std::string, because the views passed in need not
        // outlive this call while the detached thread runs on.
        fd = start_service_thread(
                "wait", [serial = std::string(serial), transport_id,
                         spec = std::string(rest)](unique_fd thread_fd) {
                    run_wait_for_service(std::move(thread_fd), serial, transport_id, spec);
                });
    } else if (consume_prefix(&rest, "connect:")) {
        fd = start_service_thread("connect", [address = std::string(rest)](unique_fd thread_fd) {
            run_connect_service(std::move(thread_fd), address);
        });
    } else if (consume_prefix(&rest, "pair:")) {
        // The text is split at the first colon: "123456:host:5555" gives code "123456" and address
        // "host:5555". The address may hold colons; the code cannot.
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return nullptr;
        }
        std::string code(rest.substr(0, colon));
        std::string address(rest.substr(colon + 1));
        fd = start_service_thread("pair", [address, code](unique_fd thread_fd) {
            run_pair_service(std::move(thread_fd), address, code);
        });
    } else {
        // An unknown service, a pair: without a colon and a thread that failed to start all return
        // null.
        return nullptr;
    }

    if (fd.get() < 0) {
        return nullptr;
    }
    // The local socket takes over the loop's end; closing it gives the service thread end-of-file.
    return make_local_socket(std::move(fd));
}
