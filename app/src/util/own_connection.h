#pragma once

// Telling this process's own loopback connections from those of other
// processes.

#include <stdbool.h>

#include "util/net.h"

// True when the other end of the accepted connection is a socket of this
// process (its local address is the connection's peer address and its peer
// the connection's local address).
bool vl_net_is_own_connection(vl_socket accepted);
