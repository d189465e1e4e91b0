#include "support/isolated_child.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Set in the child: the case it runs, and where its outcome goes.
constexpr char kCaseVariable[] = "VISTLE_ISOLATED_CASE";
constexpr char kOutcomeFdVariable[] = "VISTLE_ISOLATED_OUTCOME_FD";

std::string current_case() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

// In the child: isolates it, runs the body and reports "P", "F" or
// "S<reason>" to the parent.
void run_as_the_child(const Isolation& isolation, const std::function<void()>& body) {
    int outcome_fd = atoi(getenv(kOutcomeFdVariable));
    std::string why;
    std::string outcome;
    bool isolated = isolate_calling_thread(isolation, &why);
    if (isolated) {
        body();
        outcome = testing::Test::HasFailure() ? "F" : testing::Test::IsSkipped() ? "S" : "P";
    } else {
        outcome = "S" + why;
    }
    (void)!write(outcome_fd, outcome.data(), outcome.size());
    close(outcome_fd);
    if (!isolated) GTEST_SKIP() << why;
}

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
        if (umount2("/proc", MNT_DETACH) != 0 || access("/proc/self", F_OK) == 0) {
            *why = "cannot take /proc away";
            return false;
        }
    }
    return true;
}

// The child is a fresh start of this test program that runs the one case:
// a fork alone would inherit the state (and the locks held by the threads)
// of whatever ran before in this process.
ChildResult run_in_isolated_child(const Isolation& isolation, const std::function<void()>& body) {
    ChildResult result;
    std::string name = current_case();
    const char* marked = getenv(kCaseVariable);
    if (marked && name == marked && getenv(kOutcomeFdVariable)) {
        run_as_the_child(isolation, body);
        result.outcome = ChildOutcome::kRanHere;
        return result;
    }

    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length <= 0) {
        result.why = std::string("cannot find this program: ") + strerror(errno);
        return result;
    }
    program[length] = '\0';
    int outcome[2];
    if (pipe2(outcome, O_CLOEXEC) != 0) {
        result.why = std::string("pipe: ") + strerror(errno);
        return result;
    }
    fflush(stdout);
    fflush(stderr);
    std::string filter = "--gtest_filter=" + name;
    pid_t child = fork();
    if (child == 0) {
        int fd = dup(outcome[1]);  // without close-on-exec
        setenv(kCaseVariable, name.c_str(), 1);
        setenv(kOutcomeFdVariable, std::to_string(fd).c_str(), 1);
        execl(program, program, filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outcome[1]);
    if (child < 0) {
        close(outcome[0]);
        result.why = std::string("fork: ") + strerror(errno);
        return result;
    }
    std::string reported;
    char buf[512];
    ssize_t n;
    while ((n = TEMP_FAILURE_RETRY(read(outcome[0], buf, sizeof(buf)))) > 0) reported.append(buf, n);
    close(outcome[0]);
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) != child) {
        result.why = std::string("waitpid: ") + strerror(errno);
        return result;
    }
    if (!WIFEXITED(status)) {
        result.why = "the child process ended by signal " + std::to_string(WTERMSIG(status));
        return result;
    }
    if (reported.empty()) {
        result.why = "the child process exited with " + std::to_string(WEXITSTATUS(status)) +
                     " before it reported";
        return result;
    }
    if (reported[0] == 'S') {
        result.outcome = ChildOutcome::kSkipped;
        result.why = reported.size() > 1 ? reported.substr(1) : "skipped in the child process";
    } else if (reported[0] == 'P' && WEXITSTATUS(status) == 0) {
        result.outcome = ChildOutcome::kPassed;
    } else {
        result.why = "failed in the child process (see its output above)";
    }
    return result;
}
