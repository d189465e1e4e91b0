// The "pair" command as a person types it: vistle-adb processes against the
// in-process server of this test and the simulated device's pairing server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/adb_trace.h"
#include "adb/client/auth.h"
#include "adb/client/pairing/known_hosts.h"
#include "devsim/pairing_server.h"
#include "log_capture.h"
#include "smart_socket_client.h"

// Passed to posix_spawn, so each child inherits ANDROID_ADB_SERVER_PORT from StartServer and
// ADB_TRACE from the trace test.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using android::base::StringPrintf;
using android::base::unique_fd;

// exit_code stays -1 if a pipe or the spawn fails, or if the child ends by a signal, including the
// kill at the deadline.
struct DriverRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs vistle-adb with the words and this process's environment; kills it
// when it has not ended within the bound.
DriverRun run_driver(const std::vector<std::string>& words) {
    DriverRun run;
    std::vector<std::string> args = {VISTLE_ADB_PATH};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must outlive the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps extra pipe ends out of the child; dup2 targets don't carry the flag, so the
    // child keeps only its stdout and stderr copies.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    // Only the read ends are owned by unique_fd; the write ends are closed by hand after the
    // spawn.
    unique_fd out(out_pipe[0]);
    unique_fd err(err_pipe[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // Stdin comes from /dev/null, so the child can never wait for typed input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read never sees end of stream and the loop runs on
    // until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) return run;

    auto deadline = std::chrono::steady_clock::now() + 30s;
    bool out_open = true;
    bool err_open = true;
    char buffer[4096];
    while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
        // An fd of -1 makes poll skip a stream that has already closed.
        pollfd fds[2] = {{out_open ? out.get() : -1, POLLIN, 0},
                         {err_open ? err.get() : -1, POLLIN, 0}};
        // A timeout or an error just loops back to check the deadline again.
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            // A return of zero or less, whether end of stream or an error, marks that stream
            // closed; a hang-up shows up here too, since revents is nonzero.
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    // A stream still open means the deadline passed, so the child is killed; waitpid then reaps it
    // either way.
    if (out_open || err_open) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string read_file(const std::string& path) {
    std::string content;
    android::base::ReadFileToString(path, &content);
    return content;
}

class PairCommand : public testing::Test {
  protected:
    // Starts the server of this process and points the driver at it.
    void StartServer() {
        int port = start_test_server();
        ASSERT_GT(port, 0);
        // Overwrites any earlier value, so every driver run talks to this process's server.
        setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port).c_str(), 1);
    }

    std::string StartDevice() {
        // Held in device_, so the pairing server lives for the whole test.
        device_ = std::make_unique<devsim::PairingServer>(devsim::PairingOptions());
        std::string error;
        EXPECT_TRUE(device_->Start(&error)) << error;
        return StringPrintf("127.0.0.1:%d", device_->port());
    }

    std::unique_ptr<devsim::PairingServer> device_;
};

TEST_F(PairCommand, PairsAndRecordsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string address = StartDevice();
    const std::string success = "Successfully paired to " + address + " [guid=adb-TEST-guid]\n";
    // The 17-byte known-hosts record for the simulated device's GUID.
    const std::string entry("\x0a\x0f\x0a\x0d" "adb-TEST-guid", 17);

    DriverRun run = run_driver({"pair", address, "123456"});
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(success, run.out);
    EXPECT_EQ(entry, read_file(known_hosts_path()));
    struct stat st;
    ASSERT_EQ(0, stat(known_hosts_path().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // A second pairing appends a duplicate record.
    run = run_driver({"pair", address, "123456"});
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(success, run.out);
    EXPECT_EQ(entry + entry, read_file(known_hosts_path()));

    // A wrong code changes nothing in the file.
    run = run_driver({"pair", address, "654321"});
    EXPECT_EQ("Failed: Wrong password or connection was dropped.\n", run.out);
    EXPECT_EQ(entry + entry, read_file(known_hosts_path()));
}

TEST_F(PairCommand, AKeyThatCannotBeLoadedGivesAFailureTextAndAFailingExit) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string address = StartDevice();
    // The key file is overwritten with text that can't be loaded, so the driver must fail and
    // print the reason on stdout.
    ASSERT_TRUE(android::base::WriteStringToFile("not a key", user_key_path()));
    DriverRun run = run_driver({"pair", address, "123456"});
    EXPECT_NE(0, run.exit_code);
    EXPECT_EQ("Failed: Unable to load the adb key.\n", run.out) << run.err;
}

TEST_F(PairCommand, EveryRefusalExitsWithOne) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string address = StartDevice();
    struct Case {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
            {{"pair", address, ""}, "Failed: The pairing code is empty.\n"},
            {{"pair", "127.0.0.1", "123456"},
             "Invalid port while parsing address [127.0.0.1]\n"},
            {{"pair", "127.0.0.1:0", "123456"},
             "Failed to parse address for pairing: bad port number '0' in '127.0.0.1:0'\n"},
            {{"pair", address, "654321"}, "Failed: Wrong password or connection was dropped.\n"},
    };
    for (const Case& c : cases) {
        DriverRun run = run_driver(c.words);
        // Each refusal must exit with exactly 1, not just any nonzero code, and print its text on
        // stdout.
        EXPECT_EQ(1, run.exit_code) << c.out << run.err;
        EXPECT_EQ(c.out, run.out) << run.err;
    }
}

TEST_F(PairCommand, TheCodeNeverReachesTheLogWithEveryTraceOn) {
    // ADB_TRACE with setup_trace_mask and VERBOSE severity sends every trace of this process to
    // the log; the child inherits ADB_TRACE and writes its traces to stderr.
    setenv("ADB_TRACE", "all", 1);
    setup_trace_mask();
    android::base::SetMinimumLogSeverity(android::base::VERBOSE);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string address = StartDevice();

    // A wrong code, so the exchange fails; the checks below search both logs for these six digits.
    const std::string code = "918273";
    DriverRun run = run_driver({"pair", address, code});
    EXPECT_EQ("Failed: Wrong password or connection was dropped.\n", run.out);
    // The request was traced on both sides, without its code.
    EXPECT_TRUE(log.contains("pair:<code>:" + address)) << log.str();
    EXPECT_NE(std::string::npos, run.err.find("pair:<code>:" + address)) << run.err;
    EXPECT_FALSE(log.contains(code)) << log.str();
    EXPECT_EQ(std::string::npos, run.err.find(code)) << run.err;
}

}  // namespace
