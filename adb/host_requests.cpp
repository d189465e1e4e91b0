/*
 * Answers the server's own host requests on the client's descriptor and selects a device for the
 * rest of a connection. handle_host_request compares the service text against each known request
 * in turn and answers either inline or through small helpers. It returns whether the connection
 * ends, switches transport, or was not a host request at all. Device lookups prefer a transport
 * already selected on the smart socket, and otherwise search by type, serial and id. Forward
 * requests receive a getter, so the device is looked up only after the request has been
 * recognised, and a kill request ends the calling thread without returning.
 */
#include "adb/host_requests.h"

#include <stdio.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <android-base/logging.h>
#include <android-base/parsenetaddress.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb/adb_io.h"
#include "adb/adb_trace.h"
#include "adb/client/transport_local.h"
#include "adb/listeners.h"
#include "adb/packet_path.h"
#include "adb/parse_uint.h"
#include "adb/transport_select.h"
#include "porting/adb/thread_exit.h"

using android::base::StringPrintf;

namespace {

// Set through set_reject_kill_server and read only by the kill request.
bool reject_kill_server = false;

// Port assumed when a disconnect address names a host without one.
constexpr int kDefaultDisconnectPort = 5555;

// Example: text "forward:tcp:1;tcp:2" with prefix "forward:" leaves "tcp:1;tcp:2" and returns
// true. On a mismatch the text is left untouched.
bool consume_prefix(std::string_view* text, std::string_view prefix) {
    if (text->substr(0, prefix.size()) != prefix) return false;
    text->remove_prefix(prefix.size());
    return true;
}

// "host:kill": the client has its OKAY. Close what a caller could still
// reach (the server's port and every forward port), so that it sees the
// server gone rather than a silent port, then end the event-loop thread as
// the program's exit would.
[[noreturn]] void end_server_after_kill(int reply_fd) {
    // The listeners close before the thread ends, so a client that tries to connect is refused
    // instead of being accepted and never answered. The reply socket is shut down after the OKAY
    // has been written.
    remove_smartsocket_listeners();
    remove_forward_listeners();
    ::shutdown(reply_fd, SHUT_RDWR);
    adb_end_calling_thread(0);
}

// The selected transport of the connection, or the device the request names.
atransport* lookup_transport(asocket* s, TransportType type, const char* serial,
                             uint64_t transport_id, std::string* error,
                             bool accept_any_state) {
    // A device already chosen for this connection takes precedence over the request's own type,
    // serial and id. is_ambiguous is filled in but never examined.
    if (s->transport) {
        return s->transport;
    }
    bool is_ambiguous = false;
    return acquire_one_transport(type, serial, transport_id, &is_ambiguous, error,
                                 accept_any_state);
}

HostRequestOutcome select_transport(std::string_view service, const char* serial,
                                    uint64_t transport_id, int reply_fd, asocket* s) {
    TransportType type = kAnyTransport;
    bool tport = false;
    // Owns the text of a serial parsed from the service. serial then points into it, so it must
    // outlive the lookup below.
    std::string serial_storage;

    std::string_view rest = service;
    // Example: "tport:serial:ABC" selects serial ABC and also asks for the id reply. "tport:" with
    // an unrecognised suffix keeps kAnyTransport.
    if (consume_prefix(&rest, "tport:")) {
        tport = true;
        if (consume_prefix(&rest, "serial:")) {
            serial_storage = std::string(rest);
            serial = serial_storage.c_str();
        } else if (rest == "usb") {
            type = kUsbTransport;
        } else if (rest == "local") {
            type = kLocalTransport;
        } else if (rest == "any") {
            type = kAnyTransport;
        }
    } else if (consume_prefix(&rest, "transport-id:")) {
        // The parsed id replaces the one from the request's prefix; text that cannot be parsed is
        // answered with FAIL.
        if (!ParseUint(&transport_id, rest)) {
            send_fail_status(reply_fd, "invalid transport id");
            return kRequestAnswered;
        }
    } else if (service == "transport-usb") {
        type = kUsbTransport;
    } else if (service == "transport-local") {
        type = kLocalTransport;
    } else if (service == "transport-any") {
        type = kAnyTransport;
    } else if (consume_prefix(&rest, "transport:")) {
        serial_storage = std::string(rest);
        serial = serial_storage.c_str();
    }

    std::string error;
    bool is_ambiguous = false;
    atransport* t = acquire_one_transport(type, serial, transport_id, &is_ambiguous, &error);
    if (t == nullptr) {
        send_fail_status(reply_fd, error);
        return kRequestAnswered;
    }

    // Later requests on this connection go to t.
    s->transport = t;
    send_okay_status(reply_fd);
    if (tport) {
        uint64_t id = t->id;  // machine byte order
        // The eight-byte id follows the OKAY only for the tport forms.
        writex(reply_fd, &id, sizeof(id));
    }
    return kRequestSwitchedTransport;
}

void serve_disconnect(const std::string& address, int reply_fd) {
    // An empty address disconnects every TCP device.
    if (address.empty()) {
        kick_all_tcp_devices();
        send_okay_reply(reply_fd, "disconnected everything");
        return;
    }

    // The address is first tried verbatim as a serial, so an exact serial match needs no parsing.
    if (atransport* t = find_transport_by_serial(address.c_str())) {
        kick_registered_transport(t, false);
        send_okay_reply(reply_fd, "disconnected " + address);
        return;
    }

    std::string serial;
    if (android::base::StartsWith(address, "vsock:") ||
        android::base::StartsWith(address, "localfilesystem:")) {
        serial = address;
    } else {
        std::string host;
        int port = kDefaultDisconnectPort;
        std::string error;
        // Any other address is parsed into a canonical serial, with port 5555 filled in when none
        // is given, and that serial is looked up.
        if (!android::base::ParseNetAddress(address, &host, &port, &serial, &error)) {
            send_fail_status(reply_fd, "couldn't parse '" + address + "': " + error);
            return;
        }
    }

    if (atransport* t = find_transport_by_serial(serial.c_str())) {
        kick_registered_transport(t, false);
        send_okay_reply(reply_fd, "disconnected " + address);
        return;
    }
    send_fail_status(reply_fd, "no such device '" + serial + "'");
}

void serve_reconnect_offline(int reply_fd) {
    auto offline = [](const atransport* t) {
        return !ConnectionStateIsOnline(t->connection_state());
    };
    std::string response;
    {
        // Names are collected while the transport lock is held; the kick happens only after the
        // lock is released.
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        for (const atransport* t : transport_list) {
            if (offline(t)) {
                response += "reconnecting " + t->serial_name() + "\n";
            }
        }
    }
    // The kick uses the same predicate, so the devices listed are the ones reconnected, unless a
    // state changes in between.
    kick_matching_transports(offline, true);
    if (!response.empty()) {
        // Drops the final newline. With no offline devices, the reply is OKAY with empty text.
        response.pop_back();
    }
    send_okay_reply(reply_fd, response);
}

}  // namespace

void set_reject_kill_server(bool reject) {
    reject_kill_server = reject;
}

bool ConnectionStateIsOnline(ConnectionState state) {
    switch (state) {
        case kCsBootloader:
        case kCsDevice:
        case kCsHost:
        case kCsRecovery:
        case kCsSideload:
        case kCsRescue:
            return true;
        default:
            return false;
    }
}

bool send_okay_reply(android::base::borrowed_fd fd, std::string_view text) {
    // Short-circuits, so no text is sent if writing OKAY fails.
    return send_okay_status(fd) && send_length_prefixed_string(fd, text);
}

bool serve_forward_request(const char* service, const TransportGetter& getter, int reply_fd) {
    std::string_view rest = service;
    // The listing and bulk-removal forms need no device, so they are answered before the getter
    // runs.
    if (rest == "list-forward") {
        send_okay_status(reply_fd);
        send_length_prefixed_string(reply_fd, format_listeners());
        return true;
    }
    if (rest == "killforward-all") {
        remove_forward_listeners();
        send_okay_status(reply_fd);
        // Two OKAY statuses, the same as a successful forward or killforward sends.
        send_okay_status(reply_fd);
        return true;
    }

    bool kill = false;
    if (consume_prefix(&rest, "killforward:")) {
        kill = true;
    } else if (!consume_prefix(&rest, "forward:")) {
        return false;
    }

    std::string error;
    atransport* t = getter(&error);
    if (t == nullptr) {
        send_fail_status(reply_fd, error);
        return true;
    }

    bool no_rebind = false;
    // "norebind:" applies only to forward, and only directly after the prefix.
    if (!kill && consume_prefix(&rest, "norebind:")) {
        no_rebind = true;
    }
    std::string spec(rest);
    // Example: "norebind:tcp:6000;tcp:7000" sets no_rebind and yields the pieces "tcp:6000" and
    // "tcp:7000". A killforward takes exactly one non-empty piece; a forward takes exactly two,
    // and the remote piece must not start with '*'.
    std::vector<std::string> pieces = android::base::Split(spec, ";");

    InstallStatus result;
    int resolved_tcp_port = 0;
    if (kill) {
        if (pieces.size() != 1 || pieces[0].empty()) {
            send_fail_status(reply_fd, "bad killforward: " + spec);
            return true;
        }
        result = remove_listener(pieces[0].c_str(), t);
    } else {
        if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty() ||
            pieces[1][0] == '*') {
            send_fail_status(reply_fd, "bad forward: " + spec);
            return true;
        }
        result = add_listener(pieces[0], pieces[1].c_str(), t,
                              no_rebind ? kListenerNoRebind : 0, &resolved_tcp_port, &error);
    }

    switch (result) {
        case INSTALL_STATUS_OK:
            send_okay_status(reply_fd);
            send_okay_status(reply_fd);
            // A port is sent only when add_listener resolved one; otherwise the reply ends after
            // the two statuses.
            if (resolved_tcp_port != 0) {
                send_length_prefixed_string(reply_fd, std::to_string(resolved_tcp_port));
            }
            break;
        case INSTALL_STATUS_INTERNAL_ERROR:
            send_fail_status(reply_fd, "internal error");
            break;
        case INSTALL_STATUS_CANNOT_BIND:
            send_fail_status(reply_fd, "cannot bind listener: " + error);
            break;
        case INSTALL_STATUS_CANNOT_REBIND:
            send_fail_status(reply_fd, "cannot rebind existing socket");
            break;
        case INSTALL_STATUS_LISTENER_NOT_FOUND:
            send_fail_status(reply_fd, "listener '" + spec + "' not found");
            break;
    }
    return true;
}

HostRequestOutcome handle_host_request(std::string_view service, TransportType type,
                                       const char* serial, uint64_t transport_id, int reply_fd,
                                       asocket* s) {
    // Checked before the debug log and before transport selection. When accepted, OKAY is written
    // first and end_server_after_kill never returns.
    if (service == "kill") {
        if (reject_kill_server) {
            LOG(WARNING) << "adb server ignoring kill-server";
            send_fail_status(reply_fd, "kill-server rejected by remote server");
            return kRequestAnswered;
        }
        fprintf(stderr, "adb server killed by remote request\n");
        fflush(stderr);
        send_okay_status(reply_fd);
        end_server_after_kill(reply_fd);
    }

    // redact_pairing_code keeps pairing codes out of the log.
    LOG(DEBUG) << "handle_host_request(" << redact_pairing_code(service) << ")";

    // Both prefixes go to select_transport, including fixed forms such as "transport-usb".
    if (android::base::StartsWith(service, "transport") ||
        android::base::StartsWith(service, "tport:")) {
        return select_transport(service, serial, transport_id, reply_fd, s);
    }

    if (service == "devices" || service == "devices-l") {
        D_TRACE(ADB) << "Getting device list...";
        std::string list = list_transports(service == "devices-l");
        D_TRACE(ADB) << "Sending device list...";
        send_okay_reply(reply_fd, list);
        return kRequestAnswered;
    }

    if (service == "reconnect-offline") {
        serve_reconnect_offline(reply_fd);
        return kRequestAnswered;
    }

    if (service == "features") {
        std::string error;
        atransport* t = lookup_transport(s, type, serial, transport_id, &error, false);
        if (t) {
            send_okay_reply(reply_fd, android::base::Join(t->features(), ","));
        } else {
            send_fail_status(reply_fd, error);
        }
        return kRequestAnswered;
    }

    if (service == "host-features") {
        // "libusb" would precede "push_sync" with a USB backend; there is none.
        FeatureList features = local_feature_list();
        features.push_back("push_sync");
        send_okay_reply(reply_fd, android::base::Join(features, ","));
        return kRequestAnswered;
    }

    std::string_view rest = service;
    // The remainder after "disconnect:" may be empty, which disconnects every TCP device.
    if (consume_prefix(&rest, "disconnect:")) {
        serve_disconnect(std::string(rest), reply_fd);
        return kRequestAnswered;
    }

    if (service == "version") {
        // Four hex digits, so 41 is sent as "0029".
        send_okay_reply(reply_fd, StringPrintf("%04x", kServerVersion));
        return kRequestAnswered;
    }

    if (service == "get-serialno" || service == "get-devpath" || service == "get-state") {
        std::string error;
        atransport* t = lookup_transport(s, type, serial, transport_id, &error, false);
        if (t == nullptr) {
            send_fail_status(reply_fd, error);
        } else if (service == "get-serialno") {
            // An empty serial or devpath is reported as "unknown".
            send_okay_reply(reply_fd, t->serial.empty() ? "unknown" : t->serial);
        } else if (service == "get-devpath") {
            send_okay_reply(reply_fd, t->devpath.empty() ? "unknown" : t->devpath);
        } else {
            send_okay_reply(reply_fd, connection_state_text(t->connection_state()));
        }
        return kRequestAnswered;
    }

    if (consume_prefix(&rest, "emulator:")) {
        uint32_t port = 0;
        // Neither branch writes to the client; the connection simply ends.
        if (ParseUint(&port, rest)) {
            local_connect(static_cast<int>(port));
        } else {
            LOG(ERROR) << "received invalid port for emulator: " << rest;
        }
        return kRequestAnswered;
    }

    if (service == "reconnect") {
        std::string response;
        // Accepts a device in any state, so an offline one can be reconnected. The reply is OKAY
        // either way, carrying the reconnect line or the lookup's error text.
        atransport* t = lookup_transport(s, type, serial, transport_id, &response, true);
        if (t) {
            kick_registered_transport(t, true);
            response = "reconnecting " + t->serial_name() + " [" +
                       connection_state_text(t->connection_state()) + "]\n";
        }
        send_okay_reply(reply_fd, response);
        return kRequestAnswered;
    }

    if (service == "attach" || service == "detach") {
        std::string error;
        atransport* t = lookup_transport(s, type, serial, transport_id, &error, true);
        if (t == nullptr) {
            send_fail_status(reply_fd, error);
            return kRequestAnswered;
        }
        bool ok;
        if (service == "attach") {
            ok = t->Attach(&error);
        } else {
            // The selection is cleared before detaching, so the connection no longer refers to the
            // detached device.
            s->transport = nullptr;
            ok = t->Detach(&error);
        }
        if (ok) {
            send_okay_reply(reply_fd, t->serial_name() +
                                              (service == "attach" ? " attached" : " detached"));
        } else {
            send_fail_status(reply_fd, error);
        }
        return kRequestAnswered;
    }

    std::string service_text(service);
    // Captures serial as a pointer; the getter is called only inside serve_forward_request below,
    // during this same call.
    TransportGetter getter = [s, type, serial, transport_id](std::string* error) {
        return lookup_transport(s, type, serial, transport_id, error, false);
    };
    if (serve_forward_request(service_text.c_str(), getter, reply_fd)) {
        return kRequestAnswered;
    }

    return kRequestNotHandled;
}
