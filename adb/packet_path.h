#pragma once

// The transport's protocol engine: packets leaving (magic and checksum, then
// the connection's queue), packets arriving (checked on the read thread,
// dispatched on the event loop), the connect handshake and its banners, and
// the stream packets that link the device's streams to local sockets.

#include <string>
#include <string_view>

#include "adb/transport.h"

struct apacket;

// Event-loop thread: sends p on t and takes ownership of p.
void send_apacket(apacket* p, atransport* t);

// Read thread: whether the magic matches the command and the payload fits
// t's maximum payload.
bool check_header(const apacket* p, atransport* t);

// Event-loop thread: acts on one received packet and frees it. A WRTE the
// read thread already acknowledged is not acknowledged again.
void handle_packet(apacket* p, atransport* t, bool acknowledged_on_arrival = false);

// Event-loop thread: this side's CNXN with its banner, the STLS answer, and
// the stream packets OKAY(local, remote) and CLSE(local, remote).
void send_connect(atransport* t);
void send_tls_request(atransport* t);
void send_ready(unsigned local, unsigned remote, atransport* t);
void send_close(unsigned local, unsigned remote, atransport* t);

// Event-loop thread: the transport has accepted its peer's banner; or it has
// lost its peer (state offline, its sockets closed, its disconnect callbacks
// run).
void mark_transport_online(atransport* t);
void mark_transport_offline(atransport* t);

// Event-loop thread: takes product, model, device, features and state from
// the peer's banner.
void parse_banner(const std::string& banner, atransport* t);

// Event-loop thread: the whole CNXN step.
void accept_connect_banner(atransport* t, apacket* p);

// This side's banner: "host::features=" and the local features.
std::string connection_banner_text();

// The display text of a connection state ("device", "offline", ...).
std::string connection_state_text(ConnectionState state);

// The view without its trailing NUL bytes.
std::string_view StripTrailingNulls(std::string_view text);
