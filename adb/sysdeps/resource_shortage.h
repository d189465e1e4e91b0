#pragma once

// Failures that only time cures: the process (or the machine) is short of
// descriptors or memory for the moment. A call that failed so may work once
// others give theirs back; a listener pauses rather than gives up.

#include <errno.h>

inline bool is_resource_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
