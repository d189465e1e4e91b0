/*
 * Runs a gtest body in a forked child that first enters its own network namespace, its own mount
 * namespace, or both, so that whatever the body changes ends with the child. The child reports in
 * two ways: an exit code (passed, failed or skipped) and a pipe that carries its reason text. The
 * parent reads the pipe to end of file, reaps the child and turns both into a ChildResult.
 */
#include "support/isolated_child.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The child's exit codes.
constexpr int kPassedCode = 0;
constexpr int kFailedCode = 1;
constexpr int kSkippedCode = 2;

}  // namespace

bool isolate_calling_thread(const Isolation& isolation, std::string* why) {
    int flags = (isolation.own_network ? CLONE_NEWNET : 0) |
                (isolation.without_proc ? CLONE_NEWNS : 0);
    if (flags != 0 && unshare(flags) != 0) {
        *why = std::string("cannot make namespaces: unshare: ") + strerror(errno);
        return false;
    }
    if (isolation.own_network && system("ip link set lo up") != 0) {
        *why = "cannot bring the loopback of a network namespace up";
        return false;
    }
    if (isolation.without_proc) {
        // Private first: the unmount must not reach the namespace we came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            *why = std::string("cannot make / private: ") + strerror(errno);
            return false;
        }
        // A /proc/self that is still reachable after the detach also counts as failure, so the
        // body never runs with /proc present.
        if (umount2("/proc", MNT_DETACH) != 0 || access("/proc/self", F_OK) == 0) {
            *why = "cannot take /proc away";
            return false;
        }
    }
    return true;
}

ChildResult run_in_isolated_child(const Isolation& isolation, const std::function<void()>& body) {
    ChildResult result;
    int reasons[2];
    // O_CLOEXEC keeps a program started by the body from inheriting the write end, which would
    // hold off the parent's end of file until that program exits.
    if (pipe2(reasons, O_CLOEXEC) != 0) {
        result.why = std::string("pipe: ") + strerror(errno);
        return result;
    }
    // Flushed before the fork so that buffered output is not written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        close(reasons[0]);
        std::string why;
        int code;
        if (!isolate_calling_thread(isolation, &why)) {
            code = kSkippedCode;
        } else {
            body();
            // gtest records the current test's failures and skips in this process, so the child
            // reads them once the body returns.
            code = testing::Test::HasFailure() ? kFailedCode
                   : testing::Test::IsSkipped() ? kSkippedCode
                                                : kPassedCode;
            if (code == kSkippedCode) why = "skipped in the child process";
            if (code == kFailedCode) why = "failed in the child process (see its output above)";
        }
        (void)!write(reasons[1], why.data(), why.size());
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    // Closing the write end at once, before the fork result is even checked, lets the read below
    // see end of file as soon as the child exits.
    close(reasons[1]);
    if (child < 0) {
        close(reasons[0]);
        result.why = std::string("fork: ") + strerror(errno);
        return result;
    }
    // Collects the reason until end of file; a child that wrote nothing leaves why empty.
    char buf[512];
    ssize_t n;
    while ((n = read(reasons[0], buf, sizeof(buf))) > 0) result.why.append(buf, n);
    close(reasons[0]);
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) != child) {
        result.why = std::string("waitpid: ") + strerror(errno);
        return result;
    }
    // A child ended by a signal keeps the default outcome kFailed, with the signal number as the
    // reason.
    if (!WIFEXITED(status)) {
        result.why = "the child process ended by signal " + std::to_string(WTERMSIG(status));
        return result;
    }
    switch (WEXITSTATUS(status)) {
        case kPassedCode:
            result.outcome = ChildOutcome::kPassed;
            break;
        case kSkippedCode:
            result.outcome = ChildOutcome::kSkipped;
            break;
        // Code 1 and every unknown code stay kFailed; the exit code becomes the reason only when
        // the child sent none.
        default:
            if (result.why.empty()) {
                result.why = "the child process exited with " + std::to_string(WEXITSTATUS(status));
            }
            break;
    }
    return result;
}
