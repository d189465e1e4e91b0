#include "adb/sysdeps/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <android-base/macros.h>

void Process::wait() {
    if (pid_ < 0) return;
    TEMP_FAILURE_RETRY(waitpid(pid_, nullptr, 0));
    pid_ = -1;
}

void Process::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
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

    for (size_t i = 0; i < fd_count; ++i) {
        int flags = fcntl(fds[i], F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) != 0) fcntl(fds[i], F_SETFD, flags & ~FD_CLOEXEC);
    }
    execv(path, argv.data());
    // exec failed: a distinct status tells the parent; _exit skips the
    // at-exit handlers that belong to the parent's process image.
    _exit(127);
}
