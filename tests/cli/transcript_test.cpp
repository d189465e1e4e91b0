// A session through vistle-adb processes that share one foreground server,
// against simulated devices: what a person typing the commands would see.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "devsim/device_simulator.h"

// Passed to `posix_spawn`, so each driver runs with the test's current environment.
extern char** environ;

using namespace std::chrono_literals;

namespace {

// `exit_code` stays -1 when the driver could not be started, did not exit normally, or did not end
// in time.
struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

// Starts the driver with the words; its standard output goes to *output_fd
// when given, else nowhere.
pid_t start_driver(const std::vector<std::string>& words, android::base::unique_fd* output_fd) {
    // `argv` points into the strings of `args`, which must live until `posix_spawn` has returned.
    // Its first word is also the path that is spawned.
    std::vector<std::string> args = {VISTLE_ADB_PATH};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (output_fd != nullptr) {
        // With `O_CLOEXEC`, the parent's pipe ends are not inherited. The `dup2` copy onto
        // standard output has that flag cleared, so only standard output stays open in the child
        // after exec.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Standard input comes from /dev/null, so the driver never waits on terminal input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // On a spawn failure `pid` is -1, but the pipe is still closed and handed over below, so no
    // descriptor leaks.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (output_fd != nullptr) {
        // The parent must close its write end; otherwise the read end never reaches end of file
        // after the driver exits, and `run_driver` would wait until its deadline.
        close(pipe_fds[1]);
        output_fd->reset(pipe_fds[0]);
    }
    return pid;
}

// The exit code of the process, or -1 when it did not end in time (it is
// then killed).
int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // `WNOHANG` lets the loop check the deadline every 10 ms instead of blocking.
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A driver ended by a signal also reports -1.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // After `SIGKILL`, the blocking `waitpid` reaps the child so no zombie remains.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
}

ProcessResult run_driver(const std::vector<std::string>& words) {
    ProcessResult result;
    android::base::unique_fd output;
    pid_t pid = start_driver(words, &output);
    if (pid < 0) return result;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    char buffer[4096];
    for (;;) {
        pollfd pfd = {output.get(), POLLIN, 0};
        // The 100 ms poll timeout keeps the deadline check running even when the driver holds its
        // output open without writing.
        if (poll(&pfd, 1, 100) > 0) {
            ssize_t count = read(output.get(), buffer, sizeof(buffer));
            // A read of 0 means every writer has closed the pipe. An error also ends the reading.
            if (count <= 0) break;
            result.output.append(buffer, static_cast<size_t>(count));
        }
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    // Once reading stops, the driver gets five more seconds to exit before it is killed.
    result.exit_code = wait_for_exit(pid, 5s);
    return result;
}

// A successful loopback TCP connect means something is listening on the port. If `socket` fails,
// the `connect` on -1 fails, and the descriptor is closed when `fd` goes out of scope.
bool server_answers(int port) {
    android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

class TranscriptTest : public testing::Test {
  protected:
    void SetUp() override {
        // `environment_` is a member, so it is constructed before `SetUp` runs, and the server
        // starts under it. "nodaemon" keeps the server as this child, so `server_pid_` can be
        // waited on and killed.
        server_pid_ = start_driver({"server", "nodaemon"}, nullptr);
        ASSERT_GT(server_pid_, 0);
        // Up to 500 attempts 10 ms apart, about five seconds plus connect time.
        for (int i = 0; i < 500 && !server_answers(environment_.server_port()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(server_answers(environment_.server_port()));
    }

    void TearDown() override {
        // `WaitForServerExit` sets `server_pid_` to -1, so a server that already ended is not
        // killed or waited for again.
        if (server_pid_ > 0) {
            kill(server_pid_, SIGKILL);
            waitpid(server_pid_, nullptr, 0);
        }
    }

    // Waits for the foreground server to end by itself.
    int WaitForServerExit() {
        int code = wait_for_exit(server_pid_, 10s);
        server_pid_ = -1;
        return code;
    }

    CliEnvironment environment_;
    pid_t server_pid_ = -1;
};

void expect_run(const std::vector<std::string>& words, int code, const std::string& output) {
    ProcessResult result = run_driver(words);
    // The first word labels a failed expectation with the command that produced it.
    EXPECT_EQ(result.exit_code, code) << words[0];
    EXPECT_EQ(result.output, output) << words[0];
}

TEST_F(TranscriptTest, SessionWithSharedServer) {
    devsim::DeviceOptions modern_options;
    // The "bytes" command is used with exec-out below, where its tab, blank line and missing final
    // newline must come back byte for byte.
    modern_options.shell_commands = {{"bytes", "a\tb\n\nc", "", 0}};
    devsim::DeviceSimulator modern(modern_options);
    devsim::DeviceOptions legacy_options;
    legacy_options.features = {"cmd"};
    devsim::DeviceSimulator legacy(legacy_options);
    std::string error;
    ASSERT_TRUE(modern.Start(&error)) << error;
    ASSERT_TRUE(legacy.Start(&error)) << error;
    const std::string device = "127.0.0.1:" + std::to_string(modern.port());
    const std::string old_device = "127.0.0.1:" + std::to_string(legacy.port());

    expect_run({"start-server"}, 0, "");
    // With no device connected, the list is only the header and a blank line.
    expect_run({"devices"}, 0, "List of devices attached\n\n");
    expect_run({"connect", device}, 0, "connected to " + device + "\n");

    ProcessResult listing = run_driver({"devices", "-l"});
    EXPECT_EQ(listing.exit_code, 0);
    // `rfind` with position 0 is a starts-with test: the listing must open with the header
    // followed by the modern device's serial.
    EXPECT_EQ(listing.output.rfind("List of devices attached\n" + device + " ", 0), 0u)
            << listing.output;
    EXPECT_NE(listing.output.find(" device product:devsim_product model:Devsim device:devsim "),
              std::string::npos)
            << listing.output;

    // Only the modern device is connected at this point, so `get-serialno` and `get-state` without
    // `-s` resolve to it. After the second connect, each command names its device.
    expect_run({"get-serialno"}, 0, device + "\n");
    expect_run({"get-state"}, 0, "device\n");

    // The shell protocol carries the remote exit code 3 to the driver's exit code. The log shows
    // the request used the "shell,v2,raw:" service.
    expect_run({"shell", "echo hi; exit 3"}, 3, "hi\n");
    EXPECT_TRUE(modern.log().Contains(devsim::log_kind::kOpen, "shell,v2,raw:echo hi; exit 3"));

    // A device without the shell protocol: the legacy service, no exit code.
    expect_run({"connect", old_device}, 0, "connected to " + old_device + "\n");
    expect_run({"-s", old_device, "shell", "echo hi; exit 3"}, 0, "hi\n");
    EXPECT_TRUE(legacy.log().Contains(devsim::log_kind::kOpen, "shell:echo hi; exit 3"));

    expect_run({"-s", device, "exec-out", "bytes"}, 0, "a\tb\n\nc");

    // "tcp:0" lets the local side pick a port, and the driver prints that port and a newline. For
    // example, "41234\n" becomes `local` "tcp:41234".
    ProcessResult forward = run_driver({"-s", device, "forward", "--no-rebind", "tcp:0", "tcp:7000"});
    EXPECT_EQ(forward.exit_code, 0);
    ASSERT_GT(forward.output.size(), 1u);
    const std::string local = "tcp:" + forward.output.substr(0, forward.output.size() - 1);
    // The listing ends with an extra newline, so once the forward is removed only "\n" remains.
    expect_run({"forward", "--list"}, 0, device + " " + local + " tcp:7000\n\n");
    expect_run({"-s", device, "forward", "--remove", local}, 0, "");
    expect_run({"forward", "--list"}, 0, "\n");

    expect_run({"-s", device, "reverse", "tcp:7100", "tcp:7200"}, 0, "");
    ProcessResult reverse_list = run_driver({"-s", device, "reverse", "--list"});
    EXPECT_EQ(reverse_list.exit_code, 0);
    // This is checked with `find`, so other text on the line or around it is allowed.
    EXPECT_NE(reverse_list.output.find("tcp:7100 tcp:7200\n"), std::string::npos)
            << reverse_list.output;
    expect_run({"-s", device, "reverse", "--remove", "tcp:7100"}, 0, "");
    expect_run({"-s", device, "reverse", "--list"}, 0, "\n");

    expect_run({"frobnicate"}, 1, "unknown command frobnicate");
    // Disconnecting comes before `kill-server`, which must make the foreground server end on its
    // own with code 0.
    expect_run({"disconnect"}, 0, "disconnected everything\n");
    expect_run({"kill-server"}, 0, "");
    EXPECT_EQ(WaitForServerExit(), 0);
}

}  // namespace
