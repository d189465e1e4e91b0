#pragma once

// One TCP socket looked up through the kernel's socket diagnostics (netlink
// NETLINK_SOCK_DIAG), by its exact address pair.

#include <string>

#include "sysdeps/tcp_socket_lookup.h"

// kNotListed also when the kernel has no diagnostics for TCP loaded: it
// answers both cases alike, so a caller that must tell them apart asks
// again for a socket it knows exists. kUnknown when netlink cannot be used.
TcpLookup diag_find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote,
                               TcpSocketRecord* record, std::string* error);

// The listening socket that takes connections to `address`: bound to it or
// to every interface, in the listening state.
TcpLookup diag_find_tcp_listener(const TcpEndpoint& address, TcpSocketRecord* record,
                                 std::string* error);
