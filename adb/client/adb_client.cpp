/*
 * Implements the client side of talking to the server. Process-wide state holds the selected
 * transport and the server address. Each connection is opened to that address, its owner is
 * checked against this user, and requests are framed with the length-prefixed helpers.
 * _adb_connect is the core path: it connects, checks ownership, switches transport when needed,
 * sends the service and reads OKAY or FAIL. adb_connect first runs a one-time server check, which
 * may kill a server of another version and launch a new one. Query helpers read one
 * length-prefixed reply and wait for the close, and feature lists are cached per selected device.
 */
#include "client/adb_client.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb_io.h"
#include "adb_trace.h"
#include "adb_utils.h"
#include "client/adb_server.h"
#include "host_requests.h"
#include "socket_spec.h"
#include "sysdeps/socket_peer_uid.h"
#include "sysdeps/tcp_socket_lookup.h"
#include "sysdeps/tcp_state.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// Every reader and writer below takes this mutex. kAnyTransport with no serial and id 0 means
// nothing particular was selected.
struct ClientState {
    std::mutex mutex;
    TransportType type = kAnyTransport;
    std::optional<std::string> serial;
    uint64_t transport_id = 0;
    std::optional<std::string> server_spec;
};

ClientState& client_state() {
    // Allocated once and never freed, so the state stays usable while static objects are destroyed
    // at exit.
    static ClientState* state = new ClientState();
    return *state;
}

// Holds the result of the first server check, computed once under the once_flag and then copied to
// every caller.
struct ServerCheck {
    std::once_flag once;
    bool result = false;
    std::string error;
};

ServerCheck& first_server_check() {
    static ServerCheck* check = new ServerCheck();
    return *check;
}

// The first adb_recheck_server_version call returns true without asking the server. The exchange
// lets exactly one caller see true.
std::atomic<bool> skip_first_version_check{true};

// Feature lists by device, as the selection names it.
struct FeatureCache {
    std::mutex mutex;
    std::map<std::string, FeatureList> by_device;
};

FeatureCache& feature_cache() {
    static FeatureCache* cache = new FeatureCache();
    return *cache;
}

// A request as it may appear in logs: a pairing code stays out of them.
std::string loggable_service(std::string_view service) {
    // Only a leading "host:pair:" is redacted; for example, "host:pair:123456:dev" is logged as
    // "host:pair:<code>:dev".
    constexpr std::string_view kPair = "host:pair:";
    if (service.substr(0, kPair.size()) == kPair) {
        std::string_view rest = service.substr(kPair.size());
        size_t colon = rest.find(':');
        return std::string(kPair) + "<code>" +
               std::string(colon == std::string_view::npos ? "" : rest.substr(colon));
    }
    return std::string(service);
}

std::string transport_kind_word(TransportType type) {
    switch (type) {
        case kUsbTransport:
            return "usb";
        case kLocalTransport:
            return "local";
        case kAnyTransport:
            return "any";
        default:
            return "???";
    }
}

// The key under which the selected device's features are kept.
std::string selected_device_key() {
    TransportType type;
    std::optional<std::string> serial;
    uint64_t id;
    adb_selected_transport(&type, &serial, &id);
    // An id wins over a serial, and a serial over a kind, as in adb_switch_transport; for example,
    // id 3 gives "transport-id:3".
    if (id != 0) return StringPrintf("transport-id:%llu", static_cast<unsigned long long>(id));
    if (serial) return "serial:" + *serial;
    return "kind:" + transport_kind_word(type);
}

// How long the server may take to accept a connection before its owner
// can be told, where its listening socket cannot be asked about.
constexpr std::chrono::seconds kServerAcceptWait{10};

// True when the other end closed the connection before a byte was sent.
bool closed_by_peer(const unique_fd& fd) {
    char byte;
    // MSG_PEEK leaves any data queued and MSG_DONTWAIT returns at once. Only a 0 result, end of
    // stream, counts as closed; no data yet gives -1.
    return TEMP_FAILURE_RETRY(recv(fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT)) == 0;
}

bool still_connected(const unique_fd& fd) {
    // Any state other than established, such as after a reset by a closed listener, counts as not
    // connected.
    return own_tcp_state(fd) == TCP_ESTABLISHED;
}

std::string owner_cannot_be_told(const std::string& spec, const std::string& reason) {
    return StringPrintf("cannot tell which user runs the server at %s (%s); not using it",
                        spec.c_str(), reason.c_str());
}

std::string refused_by_server(const std::string& spec) {
    return StringPrintf("the server at %s refused this user's connection (it belongs to another "
                        "user, or cannot tell who connects); not using it",
                        spec.c_str());
}

// The owner of the socket listening where fd is connected to: the kernel
// lists it, with its owner, as soon as it listens. Our connection waits in
// its queue until accepted, and is reset should that listener close.
PeerOwner listener_owner(const unique_fd& fd, uid_t* uid, std::string* error) {
    sockaddr_storage theirs{};
    socklen_t length = sizeof(theirs);
    // An unreadable peer address gives kRefuseOrWaitForAccept, the same answer as a server that
    // has not accepted yet.
    if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&theirs), &length) != 0) {
        *error = StringPrintf("cannot read the server's address: %s", strerror(errno));
        return PeerOwner::kRefuseOrWaitForAccept;
    }
    std::optional<TcpEndpoint> address = tcp_endpoint_of(theirs);
    TcpSocketRecord record;
    // A non-TCP address, or a lookup that finds no listener, means the owner cannot be learned
    // this way, and the caller falls back to waiting.
    if (!address || find_tcp_listener(*address, &record, error) != TcpLookup::kFound) {
        return PeerOwner::kStopAsking;
    }
    *uid = record.uid;
    return PeerOwner::kKnown;
}

// Waits for the server to accept fd, when its listener cannot be asked:
// until then its end of the connection has no owner; nor has it once the
// server closed it, as a server of another user does at once.
PeerOwner wait_for_accepted_owner(const unique_fd& fd, const std::string& spec, uid_t* uid,
                                  std::string* error) {
    // Polls with pauses of 1, 2, 4 ... ms, capped at 50 ms, for at most kServerAcceptWait in
    // total.
    auto deadline = std::chrono::steady_clock::now() + kServerAcceptWait;
    std::chrono::milliseconds pause{1};
    PeerOwner owner;
    while ((owner = socket_peer_owner(fd, uid, error)) == PeerOwner::kRefuseOrWaitForAccept) {
        // A server that closes instead of accepting is a refusal, and it is reported at once
        // instead of waiting out the deadline.
        if (closed_by_peer(fd)) {
            *error = refused_by_server(spec);
            return owner;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // A timeout and any other unresolved outcome are both wrapped in the same cannot-tell message.
    if (owner != PeerOwner::kKnown) *error = owner_cannot_be_told(spec, *error);
    return owner;
}

// Where the connection went, whatever the address's spelling: a local-domain
// socket, any loopback address (IPv4-mapped ones too) or an address this
// machine owns is this machine. When the peer's address cannot be read, the
// server counts as local: it is then checked, not trusted.
bool server_on_this_machine(const unique_fd& fd) {
    sockaddr_storage theirs{};
    socklen_t length = sizeof(theirs);
    // When the peer address cannot be read, the server counts as local, so the ownership check
    // still runs.
    if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return true;
    return is_address_of_this_machine(theirs);
}

// A server on a port of this machine may belong to anybody who took the port
// first; its commands would run with that user's choices, so a server of
// another user is never used. A server elsewhere can't be told apart.
bool server_is_own(const unique_fd& fd, const std::string& spec, std::string* error) {
    // A server on another machine skips the ownership check and always passes.
    if (!server_on_this_machine(fd)) return true;
    uid_t uid = 0;
    std::string lookup_error;
    // An accepted connection names the server's owner itself.
    PeerOwner owner = socket_peer_owner(fd, &uid, &lookup_error);
    if (owner == PeerOwner::kRefuseOrWaitForAccept) {
        // A close that is already visible before any lookup counts as a refusal.
        if (closed_by_peer(fd)) {
            *error = refused_by_server(spec);
            return false;
        }
        // The connection is not accepted yet, so the owner of the listening socket it waits on is
        // asked instead.
        owner = listener_owner(fd, &uid, &lookup_error);
        if (owner == PeerOwner::kKnown) {
            // Looked at again: accepted meanwhile, the connection names its
            // owner itself; still waiting, it waits in that listener's queue
            // (another listener's, since closed, would have reset it).
            uid_t accepted_uid = 0;
            std::string again_error;
            PeerOwner again = socket_peer_owner(fd, &accepted_uid, &again_error);
            // Once the connection has been accepted, its own owner replaces the listener's uid.
            if (again == PeerOwner::kKnown) {
                uid = accepted_uid;
            } else if (closed_by_peer(fd)) {
                *error = refused_by_server(spec);
                return false;
            } else if (again != PeerOwner::kRefuseOrWaitForAccept || !still_connected(fd)) {
                // A different answer, or a connection that is no longer established, replaces the
                // listener's result with the second lookup's.
                owner = again;
                lookup_error = again_error;
            }
        } else if (owner == PeerOwner::kStopAsking) {
            // When no listener can be found, only an accepted connection can name the owner, so
            // the code waits for the accept.
            owner = wait_for_accepted_owner(fd, spec, &uid, &lookup_error);
            if (owner != PeerOwner::kKnown) {
                *error = lookup_error;
                return false;
            }
        }
    }
    if (owner != PeerOwner::kKnown) {
        *error = owner_cannot_be_told(spec, lookup_error);
        return false;
    }
    // The owner is compared with the effective uid; for example, a server owned by uid 1001 is
    // refused by a client running as 1000.
    if (uid != geteuid()) {
        *error = StringPrintf("the server at %s belongs to another user (uid %u); not using it",
                              spec.c_str(), static_cast<unsigned>(uid));
        return false;
    }
    return true;
}

// Connects to the server of this user. -2: nothing answers there; -1: a
// server of another user does.
int connect_to_own_server(const std::string& spec, unique_fd* fd, std::string* error) {
    std::string connect_error;
    // Returning -2 for a failed connect lets callers tell "nothing there", where a server may be
    // started, from other failures.
    if (!connect_to_listening_socket_spec(fd, spec, &connect_error)) {
        *error = StringPrintf("cannot connect to daemon at %s: %s", spec.c_str(),
                              connect_error.c_str());
        return -2;
    }
    if (!server_is_own(*fd, spec, error)) {
        // The connection to another user's server is closed before returning.
        fd->reset();
        return -1;
    }
    return 0;
}

}  // namespace

void adb_select_transport(TransportType type, const char* serial, uint64_t transport_id) {
    ClientState& state = client_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.type = type;
    // A null serial clears any earlier one, so each call replaces the whole selection.
    if (serial != nullptr) {
        state.serial = serial;
    } else {
        state.serial.reset();
    }
    state.transport_id = transport_id;
}

void adb_selected_transport(TransportType* type, std::optional<std::string>* serial,
                            uint64_t* transport_id) {
    ClientState& state = client_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (type) *type = state.type;
    if (serial) *serial = state.serial;
    if (transport_id) *transport_id = state.transport_id;
}

void adb_set_server_spec(const std::string& spec) {
    ClientState& state = client_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the first spec is kept; later calls change nothing.
    if (!state.server_spec) state.server_spec = spec;
}

std::string adb_server_spec() {
    ClientState& state = client_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    // With no spec set, the default is TCP port 5037.
    return state.server_spec.value_or("tcp:5037");
}

bool adb_read_status(android::base::borrowed_fd fd, std::string* error) {
    char status[4];
    if (!readx(fd, status, sizeof(status))) {
        *error = errno_text("protocol fault (couldn't read status)");
        return false;
    }
    if (memcmp(status, "OKAY", 4) == 0) return true;
    if (memcmp(status, "FAIL", 4) != 0) {
        *error = StringPrintf("protocol fault (status %02x %02x %02x %02x?!)",
                              static_cast<unsigned char>(status[0]),
                              static_cast<unsigned char>(status[1]),
                              static_cast<unsigned char>(status[2]),
                              static_cast<unsigned char>(status[3]));
        return false;
    }
    // After FAIL, the reason is read into *error, or a protocol-fault message replaces it if that
    // read fails. False is returned either way.
    read_length_prefixed_string(fd, error, error);
    return false;
}

std::optional<uint64_t> adb_switch_transport(android::base::borrowed_fd fd, std::string* error) {
    TransportType type;
    std::optional<std::string> serial;
    uint64_t transport_id;
    adb_selected_transport(&type, &serial, &transport_id);

    std::string request;
    // An id is sent as it is. A serial or a kind asks the server to pick a transport and report
    // that transport's id.
    if (transport_id != 0) {
        request = StringPrintf("host:transport-id:%llu",
                               static_cast<unsigned long long>(transport_id));
    } else if (serial) {
        request = "host:tport:serial:" + *serial;
    } else if (type == kHostTransport) {
        // kHostTransport needs no switch, and 0 is returned as the id.
        return 0;
    } else {
        request = "host:tport:" + transport_kind_word(type);
    }

    if (!send_length_prefixed_string(fd, request)) {
        *error = errno_text("write failure during connection");
        return std::nullopt;
    }
    LOG(DEBUG) << "Switch transport in progress: " << request;

    if (!adb_read_status(fd, error)) {
        D_TRACE(ADB) << "Switch transport failed: " << *error;
        return std::nullopt;
    }

    // When the request already named an id, no id follows the status. Otherwise the chosen
    // transport's 8-byte id follows OKAY and is read raw into transport_id.
    if (transport_id == 0) {
        if (!readx(fd, &transport_id, sizeof(transport_id))) {
            *error = "failed to read transport id from server";
            return std::nullopt;
        }
    }
    D_TRACE(ADB) << "Switch transport success";
    return transport_id;
}

int _adb_connect(std::string_view service, uint64_t* transport, std::string* error,
                 bool force_switch) {
    LOG(DEBUG) << "_adb_connect: " << loggable_service(service);
    // A longer name would not fit the request's four-hex-digit length.
    if (service.empty() || service.size() > kMaxLengthPrefixedText) {
        *error = StringPrintf("bad service name length (%zd)", static_cast<ssize_t>(service.size()));
        return -1;
    }

    const std::string spec = adb_server_spec();
    unique_fd fd;
    // rc keeps -2 for "no server" and -1 for another user's server, a difference that
    // adb_verify_server relies on.
    if (int rc = connect_to_own_server(spec, &fd, error); rc < 0) return rc;

    // Requests starting with "host" go to the server itself unless force_switch is set. Other
    // requests first select a transport on the same connection.
    if (service.substr(0, 4) != "host" || force_switch) {
        std::optional<uint64_t> id = adb_switch_transport(fd, error);
        if (!id) return -1;
        if (transport) *transport = *id;
    }

    if (!send_length_prefixed_string(fd, service)) {
        *error = errno_text("write failure during connection");
        return -1;
    }
    if (!adb_read_status(fd, error)) return -1;

    D_TRACE(ADB) << "_adb_connect: return fd " << fd.get();
    // Ownership of the descriptor passes to the caller, who must close it.
    return fd.release();
}

int adb_connect(uint64_t* transport, std::string_view service, std::string* error,
                bool force_switch) {
    LOG(DEBUG) << "adb_connect: service: " << loggable_service(service);
    // Every connection first passes the one-time server check, which may start the server.
    if (!adb_check_server_once(error)) return -1;
    // host:start-server needs nothing beyond that check; the 0 returned here is a success code,
    // not a descriptor.
    if (service == "host:start-server") return 0;

    int fd = _adb_connect(service, transport, error, force_switch);
    if (fd == -1) {
        D_TRACE(ADB) << "_adb_connect error: " << *error;
    } else if (fd == -2) {
        // -2 here means nothing answers at the server address even after the check.
        fprintf(stderr, "* daemon still not running\n");
    }
    D_TRACE(ADB) << "adb_connect: return fd " << fd;
    return fd;
}

int adb_connect(std::string_view service, std::string* error) {
    return adb_connect(nullptr, service, error, false);
}

bool adb_check_server_once(std::string* error) {
    ServerCheck& check = first_server_check();
    // Concurrent first callers block until one check finishes. Every caller then gets the same
    // result and error, a failure included.
    std::call_once(check.once, [&check] {
        std::string first_error;
        check.result = adb_verify_server(&first_error);
        check.error = first_error;
    });
    *error = check.error;
    return check.result;
}

bool adb_recheck_server_version(std::string* error) {
    if (skip_first_version_check.exchange(false)) return true;
    std::string check_error;
    bool result = adb_verify_server(&check_error);
    *error = check_error;
    return result;
}

bool adb_verify_server(std::string* error) {
    const std::string spec = adb_server_spec();
    int fd = _adb_connect("host:version", nullptr, error, false);

    bool start_server = false;
    // No server is listening, and one is launched only when the spec points at this machine.
    if (fd == -2) {
        if (!socket_spec_is_local(spec)) {
            fprintf(stderr, "* cannot start server on remote host\n");
            return false;
        }
        fprintf(stderr, "* daemon not running; starting now at %s\n", spec.c_str());
        start_server = true;
    } else {
        int version = 0;
        if (fd >= 0) {
            unique_fd connection(fd);
            std::string reply;
            // On a failed read, *error has already been set by read_length_prefixed_string.
            if (!read_length_prefixed_string(connection, &reply, error)) return false;
            await_orderly_close(connection);
            if (reply.size() != 4 ||
                !std::all_of(reply.begin(), reply.end(), [](unsigned char c) { return isxdigit(c); })) {
                *error = "cannot parse version string: " + reply;
                return false;
            }
            // The reply is exactly four hexadecimal digits; for example, "0029" gives version 41.
            version = static_cast<int>(strtol(reply.c_str(), nullptr, 16));
        } else if (*error != "unknown host service") {
            // A server too old to know the request counts as version 0.
            return false;
        }
        // A mismatch, including an old server counted as 0, kills the running server and leads to
        // a fresh launch.
        if (version != kServerVersion) {
            fprintf(stderr, "adb server version (%d) doesn't match this client (%d); killing...\n",
                    version, kServerVersion);
            adb_kill_server();
            start_server = true;
        }
    }

    if (start_server) {
        if (launch_server(spec) != 0) {
            fprintf(stderr, "* failed to start daemon\n");
            *error = "cannot connect to daemon";
            return false;
        }
        fprintf(stderr, "* daemon started successfully\n");
    }
    return true;
}

bool adb_kill_server() {
    D_TRACE(ADB) << "adb_kill_server";
    const std::string spec = adb_server_spec();
    std::string reason;
    unique_fd fd;
    int rc = connect_to_own_server(spec, &fd, &reason);
    // Nothing running already counts as killed; the connect error is only printed.
    if (rc == -2) {
        fprintf(stderr, "%s\n", reason.c_str());
        return true;
    }
    // -1 means a server of another user, which is never sent host:kill.
    if (rc < 0) {
        fprintf(stderr, "error: %s\n", reason.c_str());
        return false;
    }
    if (!send_length_prefixed_string(fd, "host:kill")) {
        fprintf(stderr, "error: write failure during connection: %s\n", strerror(errno));
        return false;
    }
    char status[4];
    if (!readx(fd, status, sizeof(status))) {
        fprintf(stderr, "error: failed to read response from server\n");
        return false;
    }
    // Any status other than FAIL counts as accepted.
    if (memcmp(status, "FAIL", 4) == 0) {
        std::string message;
        std::string read_error;
        if (read_length_prefixed_string(fd, &message, &read_error)) {
            fprintf(stderr, "error: %s\n", message.c_str());
        } else {
            fprintf(stderr, "error: %s\n", read_error.c_str());
        }
        return false;
    }
    // The result of the wait is ignored; reaching this point counts as success.
    await_orderly_close(fd);
    return true;
}

bool adb_run_service(std::string_view service) {
    std::string error;
    int fd = adb_connect(service, &error);
    if (fd < 0) {
        fprintf(stderr, "error: %s\n", error.c_str());
        return false;
    }
    unique_fd connection(fd);
    // This second status is the service's own outcome; adb_connect already consumed the status for
    // the request.
    if (!adb_read_status(connection, &error)) {
        fprintf(stderr, "error: %s\n", error.c_str());
        return false;
    }
    await_orderly_close(connection);
    return true;
}

bool adb_query(std::string_view service, std::string* result, std::string* error,
               bool force_switch) {
    D_TRACE(ADB) << "adb_query: " << loggable_service(service);
    int fd = adb_connect(nullptr, service, error, force_switch);
    if (fd < 0) return false;
    unique_fd connection(fd);
    // The reply is the single length-prefixed text that the service sends before it closes.
    result->clear();
    if (!read_length_prefixed_string(connection, result, error)) return false;
    await_orderly_close(connection);
    return true;
}

std::string adb_host_service(std::string_view command) {
    TransportType type;
    std::optional<std::string> serial;
    uint64_t transport_id;
    adb_selected_transport(&type, &serial, &transport_id);
    if (transport_id != 0) {
        // The selection goes into the service prefix; for example, id 7 with "features" gives
        // "host-transport-id:7:features", and with nothing selected the result is "host:features".
        return StringPrintf("host-transport-id:%llu:",
                            static_cast<unsigned long long>(transport_id)) +
               std::string(command);
    }
    if (serial) return "host-serial:" + *serial + ":" + std::string(command);
    if (type == kUsbTransport) return "host-usb:" + std::string(command);
    if (type == kLocalTransport) return "host-local:" + std::string(command);
    return "host:" + std::string(command);
}

std::optional<FeatureList> adb_server_features(std::string* error) {
    FeatureCache& cache = feature_cache();
    // The key comes from the current selection, taken before locking, so a later change of
    // selection uses a different entry.
    const std::string key = selected_device_key();
    // The lock is held across the query, so concurrent callers for one device ask the server only
    // once and the others wait for that answer.
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.by_device.find(key);
    // Only successful replies are cached; after a failure the server is asked again on the next
    // call.
    if (it != cache.by_device.end()) return it->second;

    std::string reply;
    std::string query_error;
    if (!adb_query(adb_host_service("features"), &reply, &query_error)) {
        if (error) *error = query_error;
        return std::nullopt;
    }
    FeatureList features = parse_feature_list(reply);
    cache.by_device.emplace(key, features);
    return features;
}
