/*
 * Starts a child with posix_spawnp after preparing its descriptors, signal state and process
 * group. Passed descriptors are first duplicated above the range they will occupy, then placed at
 * 3, 4, ... by dup2 actions, and every descriptor from there up is closed in the child. The parent
 * closes its duplicates whatever the outcome.
 */
#include "Foundation/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

namespace foundation {

pid_t spawnChild(const std::vector<std::string>& arguments, const ChildOptions& options, std::string* error) {
    if (arguments.empty()) {
        *error = "no program to start";
        return -1;
    }
    // argv needs writable char pointers, so it points into copies that live until the spawn is
    // done.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int firstFree = 3 + static_cast<int>(options.passedDescriptors.size());
    // Moved above the descriptors they become first, so that no duplication
    // overwrites another's source.
    std::vector<int> moved;
    int failed = 0;
    for (int fd : options.passedDescriptors) {
        // Example: passed descriptors 3 and 5 give firstFree 5, so the copies land at 5 or higher;
        // dup2 to 3 and 4 then never overwrites a source still to be read, and closing from 5
        // removes the copies in the child.
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
        if (copy < 0) {
            failed = errno;
            break;
        }
        moved.push_back(copy);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quietStandardStreams) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    for (size_t i = 0; i < moved.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, moved[i], 3 + static_cast<int>(i));
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes, flags);
    // A process group of 0 means the child's own id; it takes effect only when the group flag is
    // set.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    if (failed == 0) {
        // posix_spawnp reports its error code as the return value, not through errno.
        failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : moved) close(fd);
    if (failed != 0) {
        *error = "cannot start " + arguments[0] + ": " + strerror(failed);
        return -1;
    }
    return pid;
}

}  // namespace foundation
