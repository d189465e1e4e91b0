#pragma once

// Requests that the server answers itself ("host:version", "host:devices",
// "host:forward:...", ...), and the selection of a device for the rest of a
// client connection ("host:transport:<serial>", "host:tport:any", ...).
// Replies are written synchronously to the client's descriptor.
//
// Event-loop thread only.

#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>

#include <android-base/unique_fd.h>

#include "adb/socket.h"
#include "adb/transport.h"

// The server's protocol version, sent as "%04x".
constexpr int kServerVersion = 41;

enum HostRequestOutcome {
    kRequestAnswered = 0,           // replied (or deliberately silent); the connection ends
    kRequestSwitchedTransport = 1,  // s->transport names a device; the next request follows
    kRequestNotHandled = 2,         // not a request of this kind
};

// `service` has no "host:" prefix; `type`, `serial` (null for none) and
// `transport_id` (0 for none) come from the request's prefix; `s` is the
// smart socket, whose `transport` a selection request sets.
HostRequestOutcome handle_host_request(std::string_view service, TransportType type,
                                       const char* serial, uint64_t transport_id,
                                       int reply_fd, asocket* s);

// The device a forward request acts on, or null with *error set.
using TransportGetter = std::function<atransport*(std::string* error)>;

// "list-forward", "killforward-all", "forward:..." and "killforward:...":
// true when the request was one of these and has been answered.
bool serve_forward_request(const char* service, const TransportGetter& getter, int reply_fd);

// "OKAY" followed by the length-prefixed text.
bool send_okay_reply(android::base::borrowed_fd fd, std::string_view text);

// While set, "host:kill" is refused. Set once at server start.
void set_reject_kill_server(bool reject);

// True for the states in which a device serves streams (bootloader, device,
// host, recovery, sideload, rescue).
bool ConnectionStateIsOnline(ConnectionState state);
