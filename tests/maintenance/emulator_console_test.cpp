// "emu": the command line to an emulator's console, found through the
// selected serial or the one emulator the server lists. Emulators are
// simulated devices registered with "connect emu:CONSOLE,ADB"; their
// consoles are console peers.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "console_peer.h"
#include "maintenance_test_support.h"

namespace {

// The console's scripted reply. With a token written, SendsTheTokenTheCommandAndQuit expects
// standard output to drop the banner and the two OK lines before "killed", so only
// "killed\r\nOK\r\n" is printed.
constexpr char kAnswer[] =
        "Android Console: type 'help' for a list of commands\r\nOK\r\nOK\r\nkilled\r\nOK\r\n";

// Each case has a plain device from Start, and AddEmulator can add console-backed emulators beside
// it. NoEmulator shows that this plain device is not counted as an emulator.
class EmulatorConsoleTest : public MaintenanceTest {
  protected:
    void SetUp() override { Start(); }
    // The emulators leave the server while they still answer.
    void TearDown() override { environment_.DisconnectAll(); }

    // A simulated device registered as the emulator whose console is `console`.
    std::string AddEmulator(const ConsolePeer& console) {
        // The simulator is the emulator's adb side; the console peer that the caller passes in is
        // its console side.
        auto device = std::make_unique<devsim::DeviceSimulator>(devsim::DeviceOptions());
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        // Ports in the "CONSOLE,ADB" order, e.g. a console on 5554 and a device on 40000 give
        // "5554,40000".
        std::string ports = std::to_string(console.port()) + "," + std::to_string(device->port());
        CommandResult connect = run_adb({"connect", "emu:" + ports});
        EXPECT_EQ(connect.output, "Connected to emulator on ports " + ports + "\n");
        // The serial comes from the console port alone, e.g. "emulator-5554".
        std::string serial = "emulator-" + std::to_string(console.port());
        // Online before the command runs, so that no state change prints meanwhile.
        EXPECT_EQ(run_adb({"-s", serial, "wait-for-device"}).code, 0);
        environment_.Registered(serial);
        // Keeps each simulator alive for the whole test; the fixture destroys them after TearDown
        // has disconnected them.
        emulators_.push_back(std::move(device));
        return serial;
    }
    // The emu command sends the file's contents as an "auth" line; AnswerAfterOneOk shows that an
    // empty file sends no auth line.
    void WriteToken(const std::string& token) {
        ASSERT_TRUE(android::base::WriteStringToFile(
                token, user_home_dir() + "/.emulator_console_auth_token"));
    }
    // Reads HOME on each call, so the token goes wherever HOME points at that moment.
    static std::string user_home_dir() { return getenv("HOME"); }

    std::vector<std::unique_ptr<devsim::DeviceSimulator>> emulators_;
};

// With a single emulator and no -s, the command finds that emulator on its own. The console
// receives one entry holding the auth, command and quit lines together.
TEST_F(EmulatorConsoleTest, SendsTheTokenTheCommandAndQuit) {
    ConsolePeer console(kAnswer);
    AddEmulator(console);
    WriteToken("TOKEN");

    StreamsCommandResult result = run_adb_with_streams({"emu", "kill"});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(console.Received(), std::vector<std::string>{"auth TOKEN\nkill\nquit\n"});
    EXPECT_EQ(result.out, "killed\r\nOK\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.output, "");
}

// No token is written and the reply has no OK line; the whole reply is expected on standard
// output, so nothing is skipped.
TEST_F(EmulatorConsoleTest, TheSerialNamesTheConsole) {
    ConsolePeer console("no acknowledgement at all\r\n");
    std::string serial = AddEmulator(console);

    StreamsCommandResult result = run_adb_with_streams({"-s", serial, "emu", "avd", "name"});

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(console.Received(), std::vector<std::string>{"avd name\nquit\n"});
    EXPECT_EQ(result.out, "no acknowledgement at all\r\n");
}

// Without an auth line, only the banner and one OK line are held back before the command's own
// answer.
TEST_F(EmulatorConsoleTest, AnswerAfterOneOk) {
    ConsolePeer console("banner\r\nOK\r\nresult\r\n");
    std::string serial = AddEmulator(console);
    WriteToken("");  // empty: no auth line
    StreamsCommandResult result = run_adb_with_streams({"-s", serial, "emu", "ping"});
    EXPECT_EQ(console.Received(), std::vector<std::string>{"ping\nquit\n"});
    EXPECT_EQ(result.out, "result\r\n");
}

// Without -s the choice is ambiguous, so the command fails before it sends anything to either
// console.
TEST_F(EmulatorConsoleTest, TwoEmulatorsNeedASerial) {
    ConsolePeer first(kAnswer);
    ConsolePeer second(kAnswer);
    AddEmulator(first);
    AddEmulator(second);

    StreamsCommandResult result = run_adb_with_streams({"emu", "kill"});

    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "error: more than one emulator detected; use -s\n");
    EXPECT_TRUE(first.Received().empty());
    EXPECT_TRUE(second.Received().empty());
}

TEST_F(EmulatorConsoleTest, NoEmulator) {
    StreamsCommandResult result = run_adb_with_streams({"emu", "kill"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "error: no emulator detected\n");
}

TEST_F(EmulatorConsoleTest, ASerialThatNamesNoEmulator) {
    StreamsCommandResult result = RunWithStreams({"emu", "kill"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(EmulatorConsoleTest, AConsoleNobodyListensOn) {
    // A port with nothing listening on it, so the connection attempt is refused.
    int port = pick_free_tcp_port();
    StreamsCommandResult result =
            run_adb_with_streams({"-s", "emulator-" + std::to_string(port), "emu", "kill"});
    EXPECT_EQ(result.code, 1);
    std::string expected = "error: could not connect to TCP port " + std::to_string(port) + ": ";
    // rfind(expected, 0) == 0 tests only the prefix; the system's error text after it is left
    // unchecked.
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
}

TEST_F(EmulatorConsoleTest, ConsoleNumbersOutOfThePortRangeAreRefused) {
    // 70000 and 4294971760 would otherwise reach port 4464 through their low bits.
    const std::pair<const char*, const char*> cases[] = {
            {"emulator-70000", "70000"},
            {"emulator-65536", "65536"},
            {"emulator-4294971760", "4294971760"},
            {"emulator-99999999999999999999", "99999999999999999999"},
            {"emulator-0", "0"},
            {"emulator--5554", "-5554"},
            {"emulator--1", "-1"},
    };
    for (const auto& [serial, number] : cases) {
        SCOPED_TRACE(serial);
        // The cases cover 65536 and above, a number too large for 64 bits, zero and negatives. For
        // 70000, 70000 - 65536 = 4464, the value its low bits would give.
        StreamsCommandResult result = run_adb_with_streams({"-s", serial, "emu", "kill"});
        ASSERT_TRUE(result.returned);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        // The message repeats the number as typed, e.g. "-5554" for "emulator--5554".
        EXPECT_EQ(result.err,
                  std::string("error: emulator console port ") + number + " is out of range\n");
    }
}

}  // namespace
