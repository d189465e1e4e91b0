#pragma once

// One TCP socket looked up in the kernel's listings /proc/net/tcp and
// /proc/net/tcp6. Each read walks every TCP socket of the machine.

#include <string>

#include "sysdeps/tcp_socket_lookup.h"

// kUnknown when a listing that may hold the socket cannot be read, a
// missing one included (no /proc in this mount namespace): the owner of
// any socket is unknown then. kShortOfResources when it cannot be read for
// want of descriptors or memory now.
TcpLookup table_find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote,
                                TcpSocketRecord* record, std::string* error);

// One line of a listing after its header: the listed socket's local and
// remote ends and its record. False when the line does not read as one.
bool read_listing_line(const char* line, bool ipv6, TcpEndpoint* local, TcpEndpoint* remote,
                       TcpSocketRecord* record);

// Reads the listings "tcp" and "tcp6" of another folder than /proc/net.
void set_tcp_listings_folder_for_testing(const std::string& folder);
