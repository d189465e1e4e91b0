#pragma once

// Socket addresses: the texts that name every endpoint adb connects to
// or listens on ("tcp:5037", "tcp:host:port", "local:/path", ...), and the
// connect and listen operations on them. No state apart from the read-only
// kinds table; safe on any thread.

#include <stdint.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include <android-base/unique_fd.h>

// A local-domain socket kind: the libcutils namespace it maps to and whether
// this platform offers it.
struct LocalSocketType {
    int socket_namespace;
    bool available;
};

// Keyed by kind name ("local", "localreserved", "localabstract",
// "localfilesystem"); an address of a kind starts with "<name>:".
extern const std::unordered_map<std::string, LocalSocketType> local_socket_kinds;

// Splits a "tcp:" address: "tcp:PORT" (host left empty, no serial) or
// "tcp:HOST[:PORT]" with an IPv6 HOST in brackets and PORT 5555 by default;
// serial receives the canonical "host:port" / "[host]:port". Any out-parameter
// but error may be null.
bool parse_tcp_socket_spec(std::string_view spec, std::string* hostname, int* port,
                           std::string* serial, std::string* error);

// True for an empty host or exactly "localhost".
bool tcp_host_is_local(std::string_view hostname);

// True when the text starts like an address of any known kind.
bool is_socket_spec(std::string_view spec);

// True for local-domain kinds and for "tcp:" addresses on this host.
bool socket_spec_is_local(std::string_view spec);

// The keep-alive interval of TCP connections in seconds: ADB_TCP_KEEPALIVE_INTERVAL
// when it parses as a number of 0 or more (0 turns keep-alive off), else 1.
int tcp_keepalive_interval();

// Connects to spec. For "tcp:" *port receives the port connected to; serial
// receives the canonical address (local kinds: the whole spec). Either may be
// null. TCP connections get TCP_NODELAY and keep-alive (interval from
// ADB_TCP_KEEPALIVE_INTERVAL, 1 s by default, 0 turns it off). A dial to
// another host gives up after dial_timeout_seconds (0: the system's own
// connect time-out).
bool connect_to_socket_spec(android::base::unique_fd* fd, std::string_view spec, int* port,
                            std::string* serial, std::string* error,
                            int dial_timeout_seconds = 0);

// As connect_to_socket_spec, but a "tcp:" address of this host connects where
// listen_on_socket_spec(spec) listens: 127.0.0.1 for "tcp:P", and [::1]
// only on a host without usable IPv4. Someone else's listener on [::1] is
// then never taken for the one on 127.0.0.1.
bool connect_to_listening_socket_spec(android::base::unique_fd* fd, std::string_view spec,
                                      std::string* error);

// Whether "acceptfd:N" may take over inherited descriptor N: only the
// server's own address; addresses from client requests must refuse.
enum class AcceptFdPolicy { kAllow, kRefuse };

// Listens on spec and returns the listening descriptor, or -1 with error set.
// For "tcp:" *resolved_tcp_port (may be null) receives the port bound. A
// file-system path is only listened on when nothing is there yet or a socket
// is (a stale socket is replaced; any other file is left alone and refused).
int listen_on_socket_spec(std::string_view spec, std::string* error,
                          int* resolved_tcp_port = nullptr,
                          AcceptFdPolicy accept_fd = AcceptFdPolicy::kAllow);
