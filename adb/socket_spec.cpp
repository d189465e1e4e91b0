/*
 * Turns socket address texts into connected or listening descriptors. The connect and listen
 * entries test the prefix in a fixed order ("tcp:", "vsock:", "acceptfd:", then the kinds in
 * local_socket_kinds) and hand the rest to a helper in the anonymous namespace. Every TCP address
 * goes through parse_tcp_socket_spec, so host and port rules are the same for connecting,
 * listening and the is-local test. Failures give false or -1 with *error set. Nothing shared is
 * written; only listen_all_interfaces and ADB_TCP_KEEPALIVE_INTERVAL are read.
 */
#include "adb/socket_spec.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <limits>

#include <android-base/parseint.h>
#include <android-base/parsenetaddress.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <cutils/sockets.h>

#include "adb/adb_trace.h"
#include "adb/client/command_line_globals.h"
#include "adb/sysdeps/network.h"
#include "adb/sysdeps/socket_helpers.h"

using android::base::StartsWith;
using android::base::StringPrintf;
using android::base::unique_fd;

// Only the two kinds mapped to the file-system namespace are marked available, so reserved and
// abstract names are refused by both connect and listen.
const std::unordered_map<std::string, LocalSocketType> local_socket_kinds = {
        {"local", {ANDROID_SOCKET_NAMESPACE_FILESYSTEM, true}},
        {"localreserved", {ANDROID_SOCKET_NAMESPACE_RESERVED, false}},
        {"localabstract", {ANDROID_SOCKET_NAMESPACE_ABSTRACT, false}},
        {"localfilesystem", {ANDROID_SOCKET_NAMESPACE_FILESYSTEM, true}},
};

namespace {

// Each prefix includes its colon, so the text after it starts at the prefix's size with no
// separate colon check.
constexpr std::string_view kTcpPrefix = "tcp:";
constexpr std::string_view kVsockPrefix = "vsock:";
constexpr std::string_view kAcceptFdPrefix = "acceptfd:";
// Used when "tcp:HOST" names no port; it is the starting value handed to ParseNetAddress.
constexpr int kDefaultTcpPort = 5555;
// Seconds; used when ADB_TCP_KEEPALIVE_INTERVAL is unset or does not parse.
constexpr int kDefaultKeepaliveInterval = 1;

// The pointers point into the const local_socket_kinds and stay valid for the program's life;
// address is the text after the colon.
struct LocalSocketMatch {
    const std::string* kind_name = nullptr;
    const LocalSocketType* type = nullptr;
    std::string address;
};

// The kind whose "<name>:" starts spec. The colon makes at most one match.
bool match_local_socket_kind(std::string_view spec, LocalSocketMatch* match) {
    for (const auto& [name, type] : local_socket_kinds) {
        // The size test keeps spec[name.size()] in range; the colon test stops "local" from
        // matching "localreserved:x", whose sixth character is 'r'.
        if (spec.size() > name.size() && spec[name.size()] == ':' &&
            spec.substr(0, name.size()) == name) {
            match->kind_name = &name;
            match->type = &type;
            // Everything after the colon, possibly empty: "local:/tmp/s" gives "/tmp/s".
            match->address = std::string(spec.substr(name.size() + 1));
            return true;
        }
    }
    return false;
}

// The whole text as a decimal descriptor number: digits only, at most
// INT_MAX.
bool parse_fd_number(std::string_view text, int* out) {
    // Parsing into an unsigned type makes from_chars refuse a leading '-' or '+'; an empty text
    // fails with an error status.
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, status] = std::from_chars(text.data(), end, value);
    // next != end rejects trailing text such as "3x"; values past 32 bits fail with out_of_range.
    if (status != std::errc() || next != end) return false;
    // Values that fit 32 bits but not int, such as "3000000000", are refused here.
    if (value > static_cast<uint32_t>(std::numeric_limits<int>::max())) return false;
    *out = static_cast<int>(value);
    return true;
}

// Takes over inherited listening descriptor N by duplicating it; N stays open.
int listen_on_inherited_fd(std::string_view number, std::string* error) {
    int fd;
    if (!parse_fd_number(number, &fd)) {
        *error = "invalid fd";
        return -1;
    }
    // F_GETFD fails when N is not an open descriptor of this process.
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1) {
        *error = StringPrintf("could not get flags of inherited fd %d: '%s'", fd, strerror(errno));
        return -1;
    }
    // A descriptor with close-on-exec set would not have survived the exec that started this
    // process, so it was not handed down.
    if ((flags & FD_CLOEXEC) != 0) {
        *error = StringPrintf("fd %d was not inherited from parent", fd);
        return -1;
    }
    int type;
    socklen_t length = sizeof(type);
    // SO_TYPE is read only to prove that N is a socket; getsockopt fails on any other kind of
    // descriptor.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        *error = StringPrintf("fd %d does not refer to a socket", fd);
        return -1;
    }
    // The copy gets close-on-exec so it does not pass to children; N stays open and the caller
    // owns only the copy.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy == -1) {
        *error = StringPrintf("could not dup inherited fd %d: '%s'", fd, strerror(errno));
        return -1;
    }
    return copy;
}

// Binding a file-system socket first unlinks whatever sits at the path, so a
// listen must never be pointed at an ordinary file: only a missing entry or a
// stale socket may be replaced.
bool path_is_free_for_socket(const std::string& path, std::string* error) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused even when it points at a socket;
    // a failing lstat, as for a missing path, lets the bind go ahead.
    if (lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        *error = StringPrintf("refusing to replace '%s': not a socket", path.c_str());
        return false;
    }
    return true;
}

int listen_on_local_socket(std::string_view spec, const LocalSocketMatch& match,
                           std::string* error) {
    // Only "local:" and "localfilesystem:" addresses get past this check.
    if (!match.type->available) {
        *error = "attempted to listen on unavailable socket type: " + std::string(spec);
        return -1;
    }
    if (match.type->socket_namespace == ANDROID_SOCKET_NAMESPACE_FILESYSTEM &&
        !path_is_free_for_socket(match.address, error)) {
        return -1;
    }
    return network_local_server(match.address.c_str(), match.type->socket_namespace, SOCK_STREAM,
                                error);
}

int listen_on_tcp(std::string_view spec, std::string* error, int* resolved_tcp_port) {
    std::string hostname;
    int port;
    // hostname is empty for "tcp:PORT" and "localhost" for "tcp:localhost:PORT".
    if (!parse_tcp_socket_spec(spec, &hostname, &port, nullptr, error)) return -1;

    int fd;
    // An empty host listens on every interface only when listen_all_interfaces is set; otherwise
    // it falls through to loopback, since tcp_host_is_local accepts an empty host.
    if (hostname.empty() && listen_all_interfaces) {
        fd = network_inaddr_any_server(port, SOCK_STREAM, error);
    } else if (tcp_host_is_local(hostname)) {
        fd = network_loopback_server(port, SOCK_STREAM, error, true);
    } else if (hostname == "::1") {
        fd = network_loopback_server(port, SOCK_STREAM, error, false);
    } else {
        *error = "listening on specified hostname currently unsupported";
        return -1;
    }
    // For "tcp:0" the port is picked when binding, so the bound port is read back from the socket,
    // not taken from the spec.
    if (fd >= 0 && resolved_tcp_port != nullptr) *resolved_tcp_port = adb_socket_get_local_port(fd);
    return fd;
}

// The loopback address a "tcp:" address of this host connects to: the one
// its listener listens on, or whichever answers (127.0.0.1, then [::1]).
enum class LoopbackTarget { kWhereListened, kAnyThatAnswers };

// The parse fills *serial even when the connect then fails; *port is set only on success.
bool connect_to_tcp(unique_fd* fd, std::string_view spec, int* port, std::string* serial,
                    std::string* error, int dial_timeout_seconds, LoopbackTarget loopback) {
    std::string hostname;
    int port_value = 0;
    if (!parse_tcp_socket_spec(spec, &hostname, &port_value, serial, error)) return false;

    // For this host the caller's LoopbackTarget picks the address; any other host is dialled with
    // the time-out.
    if (tcp_host_is_local(hostname)) {
        fd->reset(loopback == LoopbackTarget::kWhereListened
                          ? network_loopback_connect_as_listened(port_value, SOCK_STREAM, error)
                          : network_loopback_connect(port_value, SOCK_STREAM, error));
    } else {
        fd->reset(network_dial(hostname, port_value, SOCK_STREAM, dial_timeout_seconds, error));
    }
    if (!fd->ok()) return false;

    set_tcp_keepalive(fd->get(), tcp_keepalive_interval());
    disable_tcp_nagle(*fd);
    if (port != nullptr) *port = port_value;
    D_TRACE(SOCKETS) << "connected to " << spec << " on fd " << fd->get();
    return true;
}

}  // namespace

// The environment is read on each call. ParseInt's minimum of 0 rejects negative values, which
// keep the default of 1.
int tcp_keepalive_interval() {
    int interval = kDefaultKeepaliveInterval;
    if (const char* setting = getenv("ADB_TCP_KEEPALIVE_INTERVAL")) {
        int parsed;
        if (android::base::ParseInt(setting, &parsed, 0)) interval = parsed;
    }
    return interval;
}

bool parse_tcp_socket_spec(std::string_view spec, std::string* hostname, int* port,
                           std::string* serial, std::string* error) {
    if (!StartsWith(spec, kTcpPrefix)) {
        *error = "specification is not tcp: " + std::string(spec);
        return false;
    }
    std::string address(spec.substr(kTcpPrefix.size()));
    std::string host;
    int port_value;

    if (android::base::ParseInt(address, &port_value)) {
        // A port alone: this host.
        if (port_value < 0 || port_value > 65535) {
            *error = StringPrintf("bad port number '%d'", port_value);
            return false;
        }
    } else {
        port_value = kDefaultTcpPort;
        std::string canonical;
        if (!android::base::ParseNetAddress(address, &host, &port_value, &canonical, error)) {
            return false;
        }
        // Only the host form sets serial; "tcp:PORT" leaves the caller's string untouched.
        if (serial != nullptr) *serial = std::move(canonical);
    }

    // The port-only form leaves hostname empty, which tcp_host_is_local counts as this host.
    if (hostname != nullptr) *hostname = std::move(host);
    if (port != nullptr) *port = port_value;
    return true;
}

bool tcp_host_is_local(std::string_view hostname) {
    return hostname.empty() || hostname == "localhost";
}

bool is_socket_spec(std::string_view spec) {
    LocalSocketMatch match;
    // Only the prefix is tested, so "tcp:" with nothing after it or "acceptfd:x" still counts.
    if (match_local_socket_kind(spec, &match)) return true;
    return StartsWith(spec, kTcpPrefix) || StartsWith(spec, kAcceptFdPrefix) ||
           StartsWith(spec, kVsockPrefix);
}

bool socket_spec_is_local(std::string_view spec) {
    LocalSocketMatch match;
    if (match_local_socket_kind(spec, &match)) return true;
    std::string hostname;
    // An unparsable "tcp:" address counts as not local; its error text is dropped.
    std::string unused_error;
    return parse_tcp_socket_spec(spec, &hostname, nullptr, nullptr, &unused_error) &&
           tcp_host_is_local(hostname);
}

bool connect_to_socket_spec(unique_fd* fd, std::string_view spec, int* port, std::string* serial,
                            std::string* error, int dial_timeout_seconds) {
    if (StartsWith(spec, kTcpPrefix)) {
        return connect_to_tcp(fd, spec, port, serial, error, dial_timeout_seconds,
                              LoopbackTarget::kAnyThatAnswers);
    }

    // vsock addresses are recognised only to give a clearer error; no connect is made.
    if (StartsWith(spec, kVsockPrefix)) {
        *error = "vsock is only supported on Linux";
        return false;
    }
    // acceptfd names a listening descriptor handed down, so there is nothing to connect to.
    if (StartsWith(spec, kAcceptFdPrefix)) {
        *error = "cannot connect to acceptfd";
        return false;
    }

    LocalSocketMatch match;
    if (match_local_socket_kind(spec, &match)) {
        if (!match.type->available) {
            *error = StringPrintf("socket type %s is unavailable on this platform",
                                  match.kind_name->c_str());
            return false;
        }
        fd->reset(network_local_client(match.address.c_str(), match.type->socket_namespace,
                                       SOCK_STREAM, error));
        if (!fd->ok()) {
            *error = StringPrintf("could not connect to %s address '%s'", match.kind_name->c_str(),
                                  std::string(spec).c_str());
            return false;
        }
        // For local kinds the serial is the spec exactly as given.
        if (serial != nullptr) *serial = std::string(spec);
        return true;
    }

    *error = "unknown socket specification: " + std::string(spec);
    return false;
}

bool connect_to_listening_socket_spec(unique_fd* fd, std::string_view spec, std::string* error) {
    if (StartsWith(spec, kTcpPrefix)) {
        // Timeout 0 keeps the system's own connect time-out; kWhereListened makes "tcp:P" reach
        // the address that listening on "tcp:P" binds.
        return connect_to_tcp(fd, spec, nullptr, nullptr, error, 0,
                              LoopbackTarget::kWhereListened);
    }
    return connect_to_socket_spec(fd, spec, nullptr, nullptr, error);
}

int listen_on_socket_spec(std::string_view spec, std::string* error, int* resolved_tcp_port,
                          AcceptFdPolicy accept_fd) {
    if (StartsWith(spec, kTcpPrefix)) return listen_on_tcp(spec, error, resolved_tcp_port);

    if (StartsWith(spec, kVsockPrefix)) {
        *error = "vsock is only supported on linux";
        return -1;
    }
    if (StartsWith(spec, kAcceptFdPrefix)) {
        // kRefuse is for addresses from requests, which must not take over this process's
        // inherited descriptors.
        if (accept_fd == AcceptFdPolicy::kRefuse) {
            *error = "acceptfd is only allowed for the server's own listener";
            return -1;
        }
        return listen_on_inherited_fd(spec.substr(kAcceptFdPrefix.size()), error);
    }

    LocalSocketMatch match;
    if (match_local_socket_kind(spec, &match)) return listen_on_local_socket(spec, match, error);

    *error = "unknown socket specification:" + std::string(spec);
    return -1;
}
