#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace foundation {

struct ChildOptions {
    // Handed to the child as its descriptors 3, 4, ... in this order.
    std::vector<int> passedDescriptors;
    bool quietStandardStreams = false;  // standard input and output streams on /dev/null
    bool ownProcessGroup = false;  // so that the whole group can be ended
};

// Starts a program of the desktop (arguments[0], looked up in PATH) as a
// fresh process expects to start, not with the app's process state: no
// signal blocked (the app blocks its quit signals to take them on a thread
// of its own), SIGPIPE at its default (the app ignores it), and no
// descriptor of the app's (its servers' sockets, adb's connections) besides
// the standard streams and the passed ones. The child's process id, or -1
// with the reason in `error`.
pid_t spawnChild(const std::vector<std::string>& arguments, const ChildOptions& options, std::string* error);

}  // namespace foundation
