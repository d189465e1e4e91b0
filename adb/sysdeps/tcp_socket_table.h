#pragma once

// One TCP socket looked up in the kernel's listings /proc/net/tcp and
// /proc/net/tcp6. Each read walks every TCP socket of the machine.

#include <string>

#include "sysdeps/tcp_socket_lookup.h"

// kUnknown when a listing that may hold the socket cannot be read, a
// missing one included (no /proc in this mount namespace): the owner of
// any socket is unknown then.
TcpLookup table_find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote,
                                TcpSocketRecord* record, std::string* error);

// Reads the listings "tcp" and "tcp6" of another folder than /proc/net.
void set_tcp_listings_folder_for_testing(const std::string& folder);
