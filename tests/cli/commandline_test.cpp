// The in-process command line against the in-process server and simulated
// devices: results and captured output, concurrent command lines, usage
// errors, per-device features, the remote shell and its descriptors.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "client/captured_output.h"
#include "client/commandline.h"
#include "client/device_wait.h"
#include "devsim/device_simulator.h"
#include "support/thread_ending.h"

using namespace std::chrono_literals;

namespace {

std::string address_of(const devsim::DeviceSimulator& device) {
    return "127.0.0.1:" + std::to_string(device.port());
}

class CommandLineTest : public testing::Test {
  protected:
    // Starts a device and connects it through the command line (the first
    // command line of the process also starts the server).
    devsim::DeviceSimulator* StartDevice(devsim::DeviceOptions options) {
        devices_.push_back(std::make_unique<devsim::DeviceSimulator>(std::move(options)));
        devsim::DeviceSimulator* device = devices_.back().get();
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        std::string address = address_of(*device);
        CommandLineResult connect = run_command_line({"connect", address});
        EXPECT_TRUE(connect.returned);
        EXPECT_EQ(connect.code, 0);
        EXPECT_EQ(connect.output, "connected to " + address + "\n");
        return device;
    }

    // The server lets go of the devices and ends before they do, so that
    // nothing in it is still at work while the process exits.
    void TearDown() override {
        if (!devices_.empty()) run_command_line({"disconnect"});
        run_command_line({"kill-server"});
        devices_.clear();
    }

    CliEnvironment environment_;
    std::vector<std::unique_ptr<devsim::DeviceSimulator>> devices_;
};

TEST_F(CommandLineTest, FirstCommandLineStartsTheServer) {
    CommandLineResult start = run_command_line({"start-server"});
    ASSERT_TRUE(start.returned);
    EXPECT_EQ(start.code, 0);
    EXPECT_TRUE(start.output_set);
    EXPECT_EQ(start.output, "");

    CommandLineResult devices = run_command_line({"devices"});
    EXPECT_EQ(devices.code, 0);
    EXPECT_EQ(devices.output, "List of devices attached\n\n");
    EXPECT_EQ(devices.last_output, devices.output);
}

TEST_F(CommandLineTest, ResultsOfFailingAndQuietCommands) {
    devsim::DeviceSimulator* device = StartDevice({});
    const std::string address = address_of(*device);

    // An unknown shell option is reported outside the captured output.
    CommandLineResult bad_option = run_command_line({"shell", "-q", "ls"});
    EXPECT_EQ(bad_option.code, 1);
    EXPECT_EQ(bad_option.output, "adb_commandline failed");

    CommandLineResult forward = run_command_line({"forward", "tcp:0", "tcp:7000"});
    EXPECT_EQ(forward.code, 0);
    ASSERT_FALSE(forward.output.empty());
    const std::string local = "tcp:" + forward.output.substr(0, forward.output.size() - 1);

    CommandLineResult list = run_command_line({"forward", "--list"});
    EXPECT_EQ(list.output, address + " " + local + " tcp:7000\n\n");

    CommandLineResult remove = run_command_line({"forward", "--remove", local});
    EXPECT_EQ(remove.code, 0);
    EXPECT_TRUE(remove.output_set);
    EXPECT_EQ(remove.output, "");

    CommandLineResult missing = run_command_line({"-s", "nosuch", "get-state"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.output, "error: device 'nosuch' not found\n");
}

// A command line that finds no server where the first one said it is fails
// its check and runs nothing.
TEST_F(CommandLineTest, FailedServerCheckRunsNothing) {
    const std::string port = std::to_string(environment_.server_port());
    CommandLineResult first = run_command_line({"-H", "127.0.0.2", "-P", port, "version"});
    EXPECT_EQ(first.code, 0);

    CommandLineResult second = run_command_line({"frobnicate"});
    ASSERT_TRUE(second.returned);
    EXPECT_EQ(second.code, -1);
    EXPECT_EQ(second.output.rfind("cannot connect to daemon at tcp:127.0.0.2:" + port + ": ", 0),
              0u)
            << second.output;
}

TEST_F(CommandLineTest, UsageErrorEndsTheThreadWithItsMessage) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    StartDevice({});

    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
            {{"frobnicate"}, "unknown command frobnicate"},
            {{"-sfoo", "devices"}, "-s requires an argument"},
            {{"-t5x", "devices"}, "invalid transport id"},
            {{"-t0x5", "devices"}, "invalid transport id"},
            {{"-t", " 5", "devices"}, "invalid transport id"},
            {{"-t", "+5", "devices"}, "invalid transport id"},
            {{"-t", "", "devices"}, "invalid transport id"},
            {{"-P70000", "devices"},
             "$ANDROID_ADB_SERVER_PORT must be a positive number less than 65535: got \"70000\""},
            {{"-L", "tcp:1", "-H", "x", "devices"}, "-L is incompatible with -H or -P"},
            {{"connect"}, "usage: adb connect HOST[:PORT]"},
            {{"devices", "-x"}, "adb devices [-l]"},
            {{"forward", "tcp:x", "tcp:1"}, "error: Invalid source port: 'x'"},
            {{"reconnect", "a", "b"}, "unknown command reconnect"},
            {{"shell", "-e", "ab", "ls"}, "-e requires a single-character argument or 'none'"},
            {{"exec-out"}, "usage: adb exec-out command"},
            {{"pair", "127.0.0.1:1"}, "Enter pairing code: No pairing code provided"},
            {{"track-app"}, "track-app is not supported by the device"},
            {{"push", "a"}, "push requires an argument"},
    };
    for (const Case& c : cases) {
        CommandLineResult result = run_command_line(c.words);
        EXPECT_FALSE(result.returned) << c.words[0];
        EXPECT_FALSE(result.output_set) << c.words[0];
        EXPECT_EQ(result.last_output, c.message);
    }

    // The ended command lines left nothing locked behind.
    CommandLineResult state = run_command_line({"get-state"});
    EXPECT_EQ(state.code, 0);
    EXPECT_EQ(state.output, "device\n");
}

// Two command lines that run at the same time each get their own output.
TEST_F(CommandLineTest, ConcurrentCommandLinesGetTheirOwnOutput) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    devsim::DeviceOptions options;
    options.shell_handler = [&](const std::string& command,
                                devsim::ShellIo& io) -> std::optional<int> {
        if (command != "first" && command != "second") return std::nullopt;
        io.write_stdout(command + " begins\n");
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        // Both commands are under way before either ends.
        changed.wait_for(lock, 10s, [&] { return started == 2; });
        lock.unlock();
        io.write_stdout(command + " ends\n");
        return command == "first" ? 4 : 5;
    };
    StartDevice(std::move(options));

    CommandLineResult first;
    CommandLineResult second;
    std::thread first_caller([&] { first = run_command_line({"shell", "first"}); });
    std::thread second_caller([&] { second = run_command_line({"shell", "second"}); });
    first_caller.join();
    second_caller.join();

    EXPECT_EQ(started, 2);
    EXPECT_EQ(first.code, 4);
    EXPECT_EQ(first.output, "first begins\nfirst ends\n");
    EXPECT_EQ(second.code, 5);
    EXPECT_EQ(second.output, "second begins\nsecond ends\n");
}

// Each device is asked for its own features: the shell protocol is used
// only with the device that has it.
TEST_F(CommandLineTest, FeaturesAreKeptPerDevice) {
    devsim::DeviceSimulator* modern = StartDevice({});
    devsim::DeviceOptions legacy_options;
    legacy_options.features = {"cmd"};
    devsim::DeviceSimulator* legacy = StartDevice(std::move(legacy_options));

    CommandLineResult with_protocol =
            run_command_line({"-s", address_of(*modern), "shell", "echo hi; exit 3"});
    EXPECT_EQ(with_protocol.code, 3);
    EXPECT_EQ(with_protocol.output, "hi\n");
    EXPECT_TRUE(modern->log().Contains(devsim::log_kind::kOpen, "shell,v2,raw:echo hi; exit 3"));

    CommandLineResult without_protocol =
            run_command_line({"-s", address_of(*legacy), "shell", "echo hi; exit 3"});
    EXPECT_EQ(without_protocol.code, 0);
    EXPECT_EQ(without_protocol.output, "hi\n");
    EXPECT_TRUE(legacy->log().Contains(devsim::log_kind::kOpen, "shell:echo hi; exit 3"));

    CommandLineResult features = run_command_line({"-s", address_of(*legacy), "features"});
    EXPECT_EQ(features.output, "cmd\n");

    // Without the shell protocol only a terminal can be had.
    CommandLineResult no_pty =
            run_command_line({"-s", address_of(*legacy), "shell", "-T", "ls"});
    EXPECT_EQ(no_pty.code, 1);
    EXPECT_EQ(no_pty.output, "error: device only supports allocating a pty\n");
    CommandLineResult no_pty_x =
            run_command_line({"-s", address_of(*modern), "shell", "-x", "-T", "ls"});
    EXPECT_EQ(no_pty_x.output, "error: -x only supports allocating a pty\n");
}

TEST_F(CommandLineTest, ShellServiceNames) {
    devsim::DeviceSimulator* device = StartDevice({});
    struct Case {
        std::vector<std::string> words;
        std::string service;
        std::string output;
    };
    const Case cases[] = {
            {{"shell", "echo", "a", "-T"}, "shell,v2,raw:echo a -T", "a -T\n"},
            {{"shell", "-t", "echo", "b"}, "shell,v2,raw:echo b",
             "Remote PTY will not be allocated because stdin is not a terminal.\n"
             "Use multiple -t options to force remote PTY allocation.\nb\n"},
            {{"shell", "-t", "-t", "-e", "none", "echo c"}, "shell,v2,pty:echo c", "c\n"},
            {{"shell", "-nT", "echo d"}, "shell,v2,raw:echo d", "d\n"},
            {{"shell", "-x", "echo e"}, "shell:echo e", "e\n"},
    };
    for (const Case& c : cases) {
        CommandLineResult result = run_command_line(c.words);
        EXPECT_EQ(result.code, 0) << c.service;
        EXPECT_EQ(result.output, c.output) << c.service;
        EXPECT_TRUE(device->log().Contains(devsim::log_kind::kOpen, c.service)) << c.service;
    }

    setenv("TERM", "xterm", 1);
    CommandLineResult with_term = run_command_line({"shell", "echo f"});
    EXPECT_EQ(with_term.output, "f\n");
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kOpen, "shell,v2,TERM=xterm,raw:echo f"));
    unsetenv("TERM");
}

TEST_F(CommandLineTest, ShellExitCodesAndTheServiceLimitWithoutTheShellProtocol) {
    devsim::DeviceSimulator* device = StartDevice({});
    // The shell protocol carries the device's status, 255 included.
    for (int code : {0, 3, 127, 255}) {
        CommandLineResult result = run_command_line({"shell", "exit " + std::to_string(code)});
        EXPECT_EQ(result.code, code);
    }

    // Without it the service text may hold 4096 bytes, no more.
    const std::string prefix = "shell:echo ";
    const std::string fits(4096 - prefix.size(), 'x');
    CommandLineResult at_limit = run_command_line({"shell", "-x", "echo", fits});
    EXPECT_EQ(at_limit.code, 0);
    EXPECT_EQ(at_limit.output, fits + "\n");
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kOpen, prefix + fits));

    CommandLineResult over = run_command_line({"shell", "-x", "echo", fits + "y"});
    EXPECT_EQ(over.code, 1);
    EXPECT_EQ(over.output, "error: shell command too long\n");
    EXPECT_FALSE(device->log().Contains(devsim::log_kind::kOpen, prefix + fits + "y"));
}

// With nothing on standard input the device is told at once, so a command
// that reads its input ends.
TEST_F(CommandLineTest, EmptyInputClosesTheRemoteInput) {
    devsim::DeviceSimulator* device = StartDevice({});
    CommandLineResult cat = run_command_line({"shell", "cat"});
    EXPECT_EQ(cat.code, 0);
    EXPECT_EQ(cat.output, "");
    EXPECT_EQ(device->log().EntriesOfKind(devsim::log_kind::kStdinClosed).size(), 1u);
}

TEST_F(CommandLineTest, ExecOutCapturesTheStreamAndExecInQuotes) {
    devsim::DeviceOptions options;
    options.shell_commands = {{"bytes", "a\tb\n\nc", "", 0}};
    devsim::DeviceSimulator* device = StartDevice(std::move(options));

    CommandLineResult out = run_command_line({"exec-out", "bytes"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.output, "a\tb\n\nc");

    CommandLineResult in = run_command_line({"exec-in", "cat", "b'c"});
    EXPECT_EQ(in.code, 0);
    EXPECT_TRUE(device->log().Contains(devsim::log_kind::kOpen, "exec:cat 'b'\\''c'"));
}

// Each remote shell closes its connection when it ends. A descriptor left
// behind by every command, or by one in twenty, shows well past the slack.
TEST_F(CommandLineTest, ManyShellCommandsKeepTheDescriptorCountFlat) {
    StartDevice({});
    ASSERT_EQ(run_command_line({"shell", "echo warm"}).output, "warm\n");
    const size_t before = open_descriptor_count();

    std::thread worker([] {
        for (int i = 0; i < 60; ++i) {
            std::vector<const char*> argv = {"shell", "echo x"};
            char* output = nullptr;
            int code = adb_commandline_with_output(2, argv.data(), &output);
            EXPECT_EQ(code, 0);
            EXPECT_STREQ(output, "x\n");
            free(output);
        }
    });
    worker.join();

    // The server closes its ends on its own thread: allow it a moment.
    size_t after = open_descriptor_count();
    for (int i = 0; i < 100 && after > before + 2; ++i) {
        std::this_thread::sleep_for(20ms);
        after = open_descriptor_count();
    }
    EXPECT_LE(after, before + 2) << "before " << before;
}

// A timed wait that runs out fails the command; the process goes on.
TEST_F(CommandLineTest, TimedDeviceWaitFailsWhenItRunsOut) {
    StartDevice({});
    bool reached = true;
    bool timed_out = false;
    std::string text;
    std::thread worker([&] {
        CapturedOutput* output = begin_command_line_output();
        reached = wait_for_state("wait-for-recovery", 300ms, &timed_out);
        text = output->Text();
        end_command_line_output();
    });
    worker.join();
    EXPECT_FALSE(reached);
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(text, "timeout expired while waiting for device\n");

    // A wait that is satisfied in time is not disturbed by its deadline.
    std::thread second([&] {
        CapturedOutput* output = begin_command_line_output();
        reached = wait_for_state("wait-for-device", 10s, &timed_out);
        text = output->Text();
        end_command_line_output();
    });
    second.join();
    EXPECT_TRUE(reached);
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(text, "");
}

TEST_F(CommandLineTest, WaitPrefixThenCommand) {
    StartDevice({});
    CommandLineResult alone = run_command_line({"wait-for-device"});
    EXPECT_EQ(alone.code, 0);
    CommandLineResult then = run_command_line({"wait-for-any-device", "get-state"});
    EXPECT_EQ(then.code, 0);
    EXPECT_EQ(then.output, "device\n");
}

}  // namespace
