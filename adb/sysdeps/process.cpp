#include "adb/sysdeps/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <android-base/macros.h>

namespace {

// Async-signal-safe: runs between fork and exec.
void mark_close_on_exec_from(int first) {
#if defined(CLOSE_RANGE_CLOEXEC)
    if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // A kernel without close_range's close-on-exec form: every possible
    // descriptor in turn.
    rlimit limit;
    int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                       : 1 << 16;
    for (int fd = first; fd < last; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void Process::wait() {
    if (pid_ < 0) return;
    TEMP_FAILURE_RETRY(waitpid(pid_, nullptr, 0));
    pid_ = -1;
}

void Process::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
}

void prepare_child_before_exec() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    mark_close_on_exec_from(STDERR_FILENO + 1);
}

Process spawn_process(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<int>& fds_to_inherit) {
    // Everything the child needs is built before fork: the process may have
    // other threads, so between fork and exec the child may only make
    // async-signal-safe calls (no allocation, no locks, no logging).
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* path = executable.c_str();
    const int* fds = fds_to_inherit.data();
    const size_t fd_count = fds_to_inherit.size();

    pid_t pid = fork();
    if (pid != 0) return Process(pid);

    // Only the listed descriptors reach the new program: whatever else the
    // parent has open (its server's listening socket, other connections)
    // closes on exec.
    prepare_child_before_exec();
    for (size_t i = 0; i < fd_count; ++i) {
        int flags = fcntl(fds[i], F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) != 0) fcntl(fds[i], F_SETFD, flags & ~FD_CLOEXEC);
    }
    execv(path, argv.data());
    // exec failed: a distinct status tells the parent; _exit skips the
    // at-exit handlers that belong to the parent's process image.
    _exit(127);
}
