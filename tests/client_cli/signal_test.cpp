// vistle-client as a user ends it from the shell: Ctrl+C (SIGINT) or a
// SIGTERM while it records from the simulated device. The run ends as when
// its window is closed: "User requested to quit", the recording completed,
// exit status 0. The program starts its own in-process adb server, which must
// not take the signal away from the run.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "adb_fixture.h"
#include "child_process.h"
#include "devsim/device_simulator.h"
#include "support/silent_address.h"

namespace {

const char kClient[] = VISTLE_CLIENT_PATH;

struct SignalCase {
    const char* name;
    int signal_number;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientSignal : public testing::TestWithParam<SignalCase> {};

// Reads the program's output for that long, so that it never blocks on a
// full pipe.
void KeepReading(ChildProcess& child, double seconds) {
    child.WaitForOutput("\x01 text the program never prints", seconds);
}

// Sends the case's signal and waits for the end; returns the exit status and
// the seconds it took.
int SignalAndFinish(ChildProcess& client, double* seconds) {
    auto signalled_at = std::chrono::steady_clock::now();
    client.Signal(ClientSignal::GetParam().signal_number);
    int status = client.Finish(60);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled_at).count();
    printf("%s: the program ended %.2f s after the signal\n", ClientSignal::GetParam().name, *seconds);
    return status;
}

// The video frames ffprobe decodes in the file; -1 when it cannot.
int DecodedFrames(const std::string& path) {
    ChildProcess probe = ChildProcess::Start({"/usr/bin/ffprobe", "-v", "error", "-count_frames",
                                              "-select_streams", "v:0", "-show_entries",
                                              "stream=nb_read_frames", "-of",
                                              "default=nokey=1:noprint_wrappers=1", path});
    probe.CloseInput();
    if (probe.Finish(60) != 0) {
        ADD_FAILURE() << "ffprobe: " << probe.err();
        return -1;
    }
    return atoi(probe.out().c_str());
}

TEST_P(ClientSignal, EndsARecordingRunAsClosingTheWindowDoes) {
    ClientAdbEnvironment environment;  // the program's own adb server: a free port, a fresh HOME
    setenv("VISTLE_SERVER_PATH", VISTLE_SERVER_FILE, 1);
    devsim::DeviceOptions options;
    options.mirror.enabled = true;
    devsim::DeviceSimulator device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const std::string address = "127.0.0.1:" + std::to_string(device.port());
    const std::string record = std::string(getenv("HOME")) + "/signal.mkv";

    // On a terminal, as from a shell: its output comes line by line.
    ChildProcess client = ChildProcess::StartOnTerminal({kClient, "--tcpip=" + address, "--no-playback",
                                                         "--no-audio", "--verbosity=debug",
                                                         "--record=" + record},
                                                        200);
    ASSERT_TRUE(client.WaitForOutput("Recording started to matroska file", 60))
            << client.out() << client.err();
    KeepReading(client, 2.0);
    ASSERT_TRUE(client.Running()) << client.out() << client.err();

    double seconds = 0;
    int status = SignalAndFinish(client, &seconds);
    EXPECT_EQ(status, 0) << client.out();
    // The run ends in well under 2 s; the bound leaves room for a loaded
    // machine.
    EXPECT_LT(seconds, 15.0);
    EXPECT_NE(client.out().find("DEBUG: User requested to quit"), std::string::npos);
    EXPECT_NE(client.out().find("INFO: Recording complete to matroska file: " + record),
              std::string::npos);
    // About two seconds at 30 frames a second, with room for a loaded machine.
    EXPECT_GE(DecodedFrames(record), 10);
    device.Stop();
}

// Ctrl+C while the program connects to an address that never answers: the
// stop ends the connection attempt at once, and the run ends normally.
TEST_P(ClientSignal, EndsAConnectionThatNeverCompletes) {
    ClientAdbEnvironment environment;
    SilentAddress silent;
    ChildProcess client = ChildProcess::StartOnTerminal(
            {kClient, "--tcpip=" + silent.address(), "--no-playback", "--no-audio",
             "--verbosity=debug", "--record=" + std::string(getenv("HOME")) + "/never.mkv"},
            200);
    ASSERT_TRUE(client.WaitForOutput("Connecting to " + silent.address() + "...", 60)) << client.out();
    KeepReading(client, 0.5);  // into the wait for the command's answer
    ASSERT_TRUE(client.Running()) << client.out();

    double seconds = 0;
    int status = SignalAndFinish(client, &seconds);
    EXPECT_EQ(status, 0) << client.out();
    // The attempt itself would go on for seconds; the bound leaves room for
    // a loaded machine.
    EXPECT_LT(seconds, 15.0);
    EXPECT_NE(client.out().find("DEBUG: User requested to quit"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
