#pragma once

// The state of our own end of a TCP connection, as the kernel has it now.

#include <android-base/unique_fd.h>

// One of the kernel's TCP_* states (TCP_ESTABLISHED, TCP_CLOSE_WAIT...);
// TCP_CLOSE when it cannot be read.
unsigned own_tcp_state(android::base::borrowed_fd fd);
