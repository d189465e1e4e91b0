#pragma once

// Telling this process's own loopback connections from those of other
// processes.

#include <stdbool.h>

#include "util/net.h"

enum vl_connection_origin {
    // The other end is a socket of this process.
    VL_CONNECTION_OWN,
    // The other end belongs to another process, has been closed already, or
    // is not on this machine.
    VL_CONNECTION_OTHER,
    // The system cannot tell (the kernel's socket records or this process's
    // descriptor list cannot be read): no connection can be told apart.
    VL_CONNECTION_UNKNOWN,
};

// Where the other end of the accepted connection is (the socket whose local
// address is the connection's peer address and whose peer is the
// connection's local address). For VL_CONNECTION_UNKNOWN the reason is
// logged.
enum vl_connection_origin vl_net_connection_origin(vl_socket accepted);
