#pragma once

// One TCP socket looked up through the kernel's socket diagnostics (netlink
// NETLINK_SOCK_DIAG), by its exact address pair.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sysdeps/tcp_socket_lookup.h"

// kNotListed also when the kernel has no diagnostics for TCP loaded: it
// answers both cases alike, so a caller that must tell them apart asks
// again for a socket it knows exists. kUnknown when netlink cannot be used;
// kShortOfResources when it cannot for want of descriptors or memory now.
TcpLookup diag_find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote,
                               TcpSocketRecord* record, std::string* error);

// The listening socket that takes connections to `address`: bound to it or
// to every interface, in the listening state.
TcpLookup diag_find_tcp_listener(const TcpEndpoint& address, TcpSocketRecord* record,
                                 std::string* error);

// What a reply of the socket diagnostics says about the socket asked for
// under `sequence`: kFound with the two ends and the record of the socket
// the kernel handed back, kNotListed, or kUnknown with *error. Reads the
// `length` bytes at `reply` and nothing beyond, whatever lengths the
// messages in it claim.
TcpLookup read_diag_reply(const void* reply, size_t length, uint32_t sequence,
                          TcpEndpoint* found_local, TcpEndpoint* found_remote,
                          TcpSocketRecord* record, std::string* error);
