/*
 * Makes a test binary start itself once per selected case. It first runs itself with
 * --gtest_list_tests added and its output captured, then parses that listing into Suite.Case
 * names. For each name it starts itself again with only that name as --gtest_filter and an
 * environment variable marking the child, then prints a gtest-style summary. Every case it does
 * not take on returns false, so the caller runs the tests in-process.
 */
#include "support/one_process_per_case.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Set in a process started for one case.
constexpr char kCaseProcessVariable[] = "VISTLE_TEST_CASE_PROCESS";

// Runs `args` as this program with stdout read back; the exit status, or -1.
int runCapturing(const std::vector<std::string>& args, std::string* out) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    // Flushed so that output buffered here is not written again by the child before it executes.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        // Only stdout goes to the pipe; the child's stderr still reaches the terminal.
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // /proc/self/exe starts this same binary again, whatever path it was run by.
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    // A read interrupted by a signal is retried rather than taken as the end of the output.
    while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out->append(buf, n);
    }
    close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A child killed by a signal is reported as 128 plus the signal number, the way a shell
    // reports it, so it is never mistaken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `args` as this program, its output going where ours goes.
int run(const std::vector<std::string>& args) {
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        // The marker makes the child's own call below return false, so it runs its single case
        // instead of splitting again.
        setenv(kCaseProcessVariable, "1", 1);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The case names of a "--gtest_list_tests" listing: "Suite." lines, then
// indented case lines (a comment after the name, for typed and value-
// parameterised cases, is left off).
std::vector<std::string> casesOf(const std::string& listing) {
    std::vector<std::string> cases;
    std::string suite;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // A double space before # starts a parameter comment, for example "  Works/0  # GetParam()
        // = 3".
        size_t comment = line.find("  #");
        if (line[0] != ' ') {
            // Suite lines keep their trailing dot, so "Foo.  # TypeParam = int" gives "Foo.".
            suite = line.substr(0, line.find_first_of(" #"));
        } else {
            // Skips the two-space indent; with the example above the name becomes "Works/0", and
            // it is pushed as "Foo.Works/0".
            std::string name = line.substr(2, comment == std::string::npos ? std::string::npos : comment - 2);
            name = name.substr(0, name.find(' '));
            cases.push_back(suite + name);
        }
    }
    return cases;
}

}  // namespace

extern "C" bool vistle_test_run_each_case_in_own_process(int argc, char** argv, int* result) {
    // A process started for one case always runs its tests itself.
    if (getenv(kCaseProcessVariable) != nullptr) return false;
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> passed_on;  // the arguments without the case selection
    for (const std::string& arg : args) {
        if (arg == "--gtest_list_tests" || arg.rfind("--gtest_repeat", 0) == 0) return false;
        // Every filter argument is dropped here, because each child gets one filter naming its
        // single case.
        if (arg.rfind("--gtest_filter", 0) != 0) passed_on.push_back(arg);
    }
    // The listing keeps the caller's filter, so only the selected cases are listed. Its own
    // --gtest_list_tests argument makes that child return false above.
    std::vector<std::string> listing_args = args;
    listing_args.push_back("--gtest_list_tests");
    std::string listing;
    if (runCapturing(listing_args, &listing) != 0) return false;
    std::vector<std::string> cases = casesOf(listing);
    // Zero or one case gains nothing from separate processes.
    if (cases.size() <= 1) return false;

    printf("[==========] %zu tests, each in a process of its own (as ctest runs them).\n", cases.size());
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> case_args = passed_on;
        case_args.push_back("--gtest_filter=" + name);
        // Any non-zero status counts as failed, including 127 from a failed exec and 128 plus a
        // signal number.
        if (run(case_args) != 0) failed.push_back(name);
    }
    printf("[==========] %zu tests ran, each in a process of its own.\n", cases.size());
    printf("[  PASSED  ] %zu tests.\n", cases.size() - failed.size());
    if (!failed.empty()) {
        printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
        for (const std::string& name : failed) printf("[  FAILED  ] %s\n", name.c_str());
    }
    fflush(stdout);
    *result = failed.empty() ? 0 : 1;
    return true;
}
