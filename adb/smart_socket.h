#pragma once

// The server's end of a client connection: a smart socket, peer of the
// client's local socket, collects one request at a time ("%04x" length and
// text) and answers it, selects a transport for the connection, hands the
// connection to a host service, or opens a service on the selected device.
//
// Event-loop thread only.

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "adb/socket.h"

// The smart-socket listener's accept: links the client's new local socket to
// a new smart socket and starts reading the client.
void connect_listener_to_smart_socket(asocket* client);

// A new smart socket (id 0, no descriptor, in no list).
asocket* make_smart_socket();

// The smart socket operations.
int smart_socket_enqueue(asocket* s, Block data);
void smart_socket_ready(asocket* s);
void smart_socket_close(asocket* s);

// The value of four hexadecimal digits (either case), or false when any of
// the first four characters is not one. `text` must hold at least 4 bytes.
bool parse_hex_length(std::string_view text, size_t* length);

// Splits the text after "host-serial:" into the serial and the service
// (views into `text`). Serials may themselves hold colons: "usb:1-1",
// "host:port", "[v6addr]:port", "tcp:host:port", "vsock:cid:port".
bool split_host_serial(std::string_view text, std::string_view* serial,
                       std::string_view* command);
