#pragma once

// Accepting the reverse tunnel's connections. The tunnel's port is a
// loopback port, open to every user of the machine; the connections that
// matter are made by the adb server, which runs as this process's user (in
// this process, or as a server already running on the server port). A
// connection is served only when the kernel names its peer's owner as this
// user. Any other (another user's, one reset or closed before the look, one
// whose owner cannot be told) is closed unread, and the accept goes on;
// after a short pause when this process was short of descriptors or memory
// to tell. Refusals held back by the log are summed up once they stop.

#include <stdint.h>

#include "adb/sysdeps/peer_admission.h"
#include "util/intr.h"
#include "util/net.h"

// The refusal log of the listener on that loopback port: warnings, the
// repeated ones summed up.
RefusalLog vl_tunnel_refusal_log(uint16_t port);

// The next connection on the listener that may be served. VL_SOCKET_NONE
// when the accept fails or is interrupted, or when no connection can be told
// apart at all (the kernel cannot be asked: logged as an error), since
// waiting would then never end.
vl_socket vl_tunnel_accept_intr(vl_intr* intr, vl_socket listener, RefusalLog* refusals);
