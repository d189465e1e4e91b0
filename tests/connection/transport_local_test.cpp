// Device connect over loopback TCP and local-domain sockets, the emulator
// table, the start-up step and the unsigned-number parser.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/client/transport_local.h"
#include "adb/packet.h"
#include "adb/parse_uint.h"
#include "adb/transport.h"
#include "adb/transport_select.h"
#include "harness.h"
#include "local_transports.h"
#include "raw_tcp_device.h"

using android::base::StringPrintf;
using namespace std::chrono_literals;

namespace {

class ConnectDeviceTest : public ::testing::Test {
  protected:
    // Returns only the text that connect_device writes into response, and tests compare that text
    // whole.
    std::string Connect(const std::string& address) {
        std::string response;
        connect_device(address, &response);
        return response;
    }

    ConnectionState StateOf(const std::string& serial) {
        // A missing transport maps to kCsDetached, so WaitUntil can poll for a transport's
        // removal.
        return harness_.Run([&serial] {
            atransport* t = find_transport_by_serial(serial.c_str());
            return t ? t->connection_state() : kCsDetached;
        });
    }

    TransportHarness harness_;
};

TEST_F(ConnectDeviceTest, ConnectsOnceAndThenReportsAlreadyConnected) {
    RawTcpDevice device(RawTcpDevice::Mode::kAnswer);
    std::string serial = StringPrintf("127.0.0.1:%d", device.port());
    EXPECT_EQ("connected to " + serial, Connect(serial));
    EXPECT_EQ(kCsDevice, StateOf(serial));
    EXPECT_EQ("already connected to " + serial, Connect(serial));
    // The second connect still dials, so the device sees two accepts. The reply is still "already
    // connected", and the list keeps one entry.
    EXPECT_TRUE(WaitUntil([&] { return device.accepted() == 2; }));
    // The first transport is left alone.
    EXPECT_EQ(kCsDevice, StateOf(serial));
    EXPECT_EQ(serial + "\tdevice\n", harness_.Run([] { return list_transports(false); }));
}

TEST_F(ConnectDeviceTest, AClosedPortGivesTheConnectErrorAndRegistersNothing) {
    int port;
    {
        // The device is destroyed at the end of this scope, so its port has no listener when it is
        // dialled.
        RawTcpDevice gone(RawTcpDevice::Mode::kAnswer);
        port = gone.port();
    }
    auto start = std::chrono::steady_clock::now();
    std::string response = Connect(StringPrintf("127.0.0.1:%d", port));
    // A refused connect must return within 5 seconds and must register no transport.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(StringPrintf("failed to connect to '127.0.0.1:%d': Connection refused", port),
              response);
    EXPECT_EQ("", harness_.Run([] { return list_transports(false); }));
}

TEST_F(ConnectDeviceTest, ASilentDeviceTimesOutAndLeavesTheList) {
    // A connect that reports failure must not leave an entry behind that
    // goes on being redialled.
    set_transport_connect_wait_for_testing(300ms);
    // With the wait cut to 300 ms, the silent device times out quickly, and WaitUntil then checks
    // that the entry is removed rather than left in place.
    RawTcpDevice device(RawTcpDevice::Mode::kSilent);
    std::string serial = StringPrintf("127.0.0.1:%d", device.port());
    EXPECT_EQ("failed to connect to " + serial, Connect(serial));
    EXPECT_TRUE(WaitUntil([&] { return StateOf(serial) == kCsDetached; }));
    EXPECT_EQ("", harness_.Run([] { return list_transports(false); }));
}

TEST_F(ConnectDeviceTest, ADeviceLeftUnauthorizedAnswersPromptly) {
    RawTcpDevice device(RawTcpDevice::Mode::kAuthToken);
    std::string serial = StringPrintf("127.0.0.1:%d", device.port());
    auto start = std::chrono::steady_clock::now();
    // An AUTH reply ends the connect as an authentication failure within 5 seconds, while the
    // transport stays listed as unauthorized.
    EXPECT_EQ("failed to authenticate to " + serial, Connect(serial));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(kCsUnauthorized, StateOf(serial));
}

TEST_F(ConnectDeviceTest, APortAloneDialsTheLoopbackWithAnEmptySerial) {
    RawTcpDevice device(RawTcpDevice::Mode::kAnswer);
    // When the address is only a port, nothing follows "connected to " in the reply, and the
    // transport is found under the empty serial.
    EXPECT_EQ("connected to ", Connect(std::to_string(device.port())));
    EXPECT_EQ(kCsDevice, StateOf(""));
}

TEST_F(ConnectDeviceTest, LocalFilesystemAddressesUseTheWholeAddressAsSerial) {
    char dir[] = "/tmp/conn-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir holds the name of the directory it created.
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/dev.sock";
    {
        // The device lives only in this block, so its listener is closed before the socket file
        // and directory are removed.
        RawTcpDevice device(RawTcpDevice::Mode::kAnswer, path);
        std::string address = "localfilesystem:" + path;
        EXPECT_EQ("connected to " + address, Connect(address));
        EXPECT_EQ(kCsDevice, StateOf(address));
    }
    unlink(path.c_str());
    rmdir(dir);
}

TEST_F(ConnectDeviceTest, AddressesThatCannotBeDialled) {
    // Both addresses fail before any dial, and the response gives the reason.
    EXPECT_EQ("empty address", Connect(""));
    EXPECT_EQ("vsock is only supported on Linux", Connect("vsock:1:2"));
}

TEST_F(ConnectDeviceTest, AReconnectDialsTheSameAddressAndRenegotiates) {
    RawTcpDevice device(RawTcpDevice::Mode::kAnswer);
    std::string serial = StringPrintf("127.0.0.1:%d", device.port());
    ASSERT_EQ("connected to " + serial, Connect(serial));
    atransport* t = harness_.Run([&] { return find_transport_by_serial(serial.c_str()); });
    ASSERT_NE(nullptr, t);

    // Drop the connection and let the failure be handled; the transport
    // waits for the reconnector (which these tests do not start).
    device.DropConnections();
    // Once the device side is shut down, the transport goes offline. It stays listed because no
    // reconnector runs.
    ASSERT_TRUE(WaitUntil([&] { return StateOf(serial) == kCsOffline; }));
    std::shared_ptr<Connection> old_connection = t->connection();
    // These are set to non-default values so the checks after Reconnect show that they were reset.
    harness_.Run([t] {
        t->use_tls = true;
        t->max_payload = 0x1000;
    });

    // Reconnect must dial a new connection and return negotiation state to its defaults: TLS off,
    // the default maximum payload and the minimum protocol version.
    ASSERT_EQ(ReconnectResult::Reconnected, t->Reconnect());
    EXPECT_NE(old_connection, t->connection());
    EXPECT_FALSE(t->use_tls);
    EXPECT_EQ(static_cast<size_t>(MAX_PACKET_PAYLOAD), t->max_payload);
    EXPECT_EQ(A_PROTOCOL_VERSION_MIN, t->protocol_version);
    // Reconnect does not register the transport, so it is queued here. Only after that does the
    // transport reach kCsDevice, with the device counting a second accept.
    queue_transport_registration(t);
    EXPECT_TRUE(WaitUntil([&] { return StateOf(serial) == kCsDevice; }));
    EXPECT_EQ(2, device.accepted());
}

TEST_F(ConnectDeviceTest, AFailedRedialAsksToTryAgain) {
    int port;
    {
        RawTcpDevice device(RawTcpDevice::Mode::kAnswer);
        port = device.port();
        ASSERT_EQ(StringPrintf("connected to 127.0.0.1:%d", port),
                  Connect(StringPrintf("127.0.0.1:%d", port)));
    }
    // The device is gone, so the transport goes offline and the redial is refused, which gives
    // TryAgain.
    std::string serial = StringPrintf("127.0.0.1:%d", port);
    atransport* t = harness_.Run([&] { return find_transport_by_serial(serial.c_str()); });
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(serial) == kCsOffline; }));
    EXPECT_EQ(ReconnectResult::TryAgain, t->Reconnect());
}

// ---- Emulators ----

TEST_F(ConnectDeviceTest, AnEmulatorPortIsTakenUntilItsConnectionCloses) {
    RawTcpDevice emulator(RawTcpDevice::Mode::kAnswer);
    int adb_port = emulator.port();
    std::string error;
    // The console port is one below the adb port. The call is expected to return 0, and the
    // transport must then be found by either port.
    EXPECT_EQ(0, local_connect_arbitrary_ports(adb_port - 1, adb_port, &error)) << error;
    atransport* t = find_emulator_transport_by_adb_port(adb_port);
    ASSERT_NE(nullptr, t);
    // Emulators are registered without waiting for them.
    std::string serial = StringPrintf("emulator-%d", adb_port - 1);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(serial) == kCsDevice; }));
    EXPECT_EQ(t, find_emulator_transport_by_console_port(adb_port - 1));

    // A second call for ports already in use returns -1 without writing to error.
    error = "untouched";
    EXPECT_EQ(-1, local_connect_arbitrary_ports(adb_port - 1, adb_port, &error));
    EXPECT_EQ("untouched", error);

    // Ending the connection removes the emulator transport, which frees its adb port for lookup.
    emulator.DropConnections();
    EXPECT_TRUE(WaitUntil([&] { return find_emulator_transport_by_adb_port(adb_port) == nullptr; }));
}

TEST_F(ConnectDeviceTest, AnEmulatorHostThatDoesNotAnswerFallsBackToTheLoopback) {
    RawTcpDevice emulator(RawTcpDevice::Mode::kAnswer);
    setenv("ADBHOST", "127.0.0.2", 1);
    EXPECT_TRUE(local_connect(emulator.port()));
    // Unset right away so later code sees no ADBHOST.
    unsetenv("ADBHOST");
    EXPECT_TRUE(WaitUntil([&] { return emulator.accepted() == 1; }));
    EXPECT_FALSE(local_connect(emulator.port()));
}

TEST_F(ConnectDeviceTest, NoEmulatorListeningGivesTheConnectError) {
    int port;
    {
        RawTcpDevice gone(RawTcpDevice::Mode::kAnswer);
        port = gone.port();
    }
    std::string error;
    // With no listener, the call fails with a non-empty error and adds no emulator.
    EXPECT_EQ(-1, local_connect_arbitrary_ports(port - 1, port, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(nullptr, find_emulator_transport_by_adb_port(port));
}

// ---- Start-up step ----

TEST(StartLocalTransports, ReadsTheMaximumPortFromTheEnvironment) {
    // Only plain decimal text from 0 to 65535 is taken. Signs, spaces, empty text, letters and
    // 65536 leave the preset 5586 unchanged.
    const struct {
        const char* value;  // null: unset
        int expected;
    } cases[] = {
            {nullptr, 5586}, {"6000", 6000}, {"65535", 65535}, {"0", 0},     {"65536", 5586},
            {"abc", 5586},   {"", 5586},     {"+6000", 5586},  {"6000 ", 5586},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Reset before each case so a rejected value shows up as 5586 rather than the previous
        // case's result.
        adb_local_transport_max_port = 5586;
        if (c.value) {
            setenv("ADB_LOCAL_TRANSPORT_MAX_PORT", c.value, 1);
        } else {
            unsetenv("ADB_LOCAL_TRANSPORT_MAX_PORT");
        }
        // Start-up reads the variable, so it must be set before this call.
        start_local_transports("tcp:5555");
        EXPECT_EQ(c.expected, adb_local_transport_max_port);
    }
    // Cleared so later tests do not inherit the last case's value.
    unsetenv("ADB_LOCAL_TRANSPORT_MAX_PORT");
}

// ---- ParseUint ----

TEST(ParseUint, WholeTexts) {
    // The whole text must be decimal digits. Leading zeros are allowed; anything else, or a value
    // above the maximum of unsigned long, fails.
    const struct {
        const char* text;
        bool ok;
        unsigned long value;
    } cases[] = {
            {"0", true, 0},
            {"007", true, 7},
            {"18446744073709551615", true, std::numeric_limits<unsigned long>::max()},
            {"18446744073709551616", false, 0},
            {"", false, 0},
            {"+1", false, 0},
            {"-1", false, 0},
            {" 1", false, 0},
            {"1 ", false, 0},
            {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // 99 shows that a failed parse leaves the output untouched.
        unsigned long value = 99;
        EXPECT_EQ(c.ok, ParseUint(&value, c.text)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 99ul, value) << c.text;
    }
}

TEST(ParseUint, RemainingTextAndNarrowTypes) {
    unsigned long value = 0;
    std::string_view rest;
    // With a rest pointer, parsing stops at the first non-digit and hands back the remainder. At
    // least one digit is still required, so "x1" fails.
    EXPECT_TRUE(ParseUint(&value, "12abc", &rest));
    EXPECT_EQ(12ul, value);
    EXPECT_EQ("abc", rest);
    EXPECT_TRUE(ParseUint(&value, "34", &rest));
    EXPECT_EQ("", rest);
    EXPECT_FALSE(ParseUint(&value, "x1", &rest));

    unsigned int narrow = 5;
    // The limit follows the output type: 4294967296 overflows unsigned int, so the parse fails and
    // narrow keeps its previous value.
    EXPECT_TRUE(ParseUint(&narrow, "4294967295"));
    EXPECT_EQ(4294967295u, narrow);
    EXPECT_FALSE(ParseUint(&narrow, "4294967296"));
    EXPECT_EQ(4294967295u, narrow);

    unsigned long long wide = 0;
    EXPECT_TRUE(ParseUint(&wide, "18446744073709551615"));
    EXPECT_EQ(std::numeric_limits<unsigned long long>::max(), wide);
}

}  // namespace
