/*
 * Starts a program with posix_spawn, placing chosen descriptors at chosen numbers in the child,
 * and polls in 5 ms steps until a child exits or a condition holds, or a deadline passes.
 * wait_for_exit reaps the child it reports on.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

pid_t spawn_program(const std::vector<std::string>& args,
                    const std::vector<std::pair<int, int>>& descriptors) {
    // The arguments are copied because posix_spawn needs non-const char pointers; the copy must
    // outlive the spawn call.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Sources are first moved out of the way of every target number, so
    // that no duplication overwrites a later one's source.
    std::vector<int> moved;
    // Each copy is given a number of at least 100 so that it clears small targets such as 0 to 2.
    // Close-on-exec keeps the copies out of the child; the dup2 onto the target clears that flag
    // there.
    for (const auto& [source, target] : descriptors) moved.push_back(fcntl(source, F_DUPFD_CLOEXEC, 100));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (size_t i = 0; i < descriptors.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, moved[i], descriptors[i].second);
    }
    pid_t pid = -1;
    // argv[0] is used as a path and is not searched for in PATH. Any nonzero error code becomes
    // -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Only the parent's moved copies are closed; the caller's original descriptors stay open.
    for (int fd : moved) close(fd);
    return pid;
}

int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Polls with WNOHANG so the deadline can be checked. A status is returned only when this
        // call reaped the child.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The deadline is checked after one attempt, so even a zero timeout tries once; wait_until
        // does the same.
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
