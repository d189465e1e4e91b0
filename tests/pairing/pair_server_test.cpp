/*
 * Drives pairing through the smart-socket services of the test server. Raw host:pair and
 * host:connect requests go to a device simulator that trusts no host key until pairing, run once
 * with and once without TLS. A final test runs the pair command in process and checks its exit
 * code. framed builds each expected reply, and the known-hosts file is checked after each pairing.
 */
#include <sys/stat.h>

#include <chrono>
#include <string>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/client/commandline.h"
#include "adb/client/pairing/known_hosts.h"
#include "devsim/device_simulator.h"
#include "smart_socket_client.h"

namespace {

using namespace std::chrono_literals;
using android::base::StringPrintf;

// "OKAY" and one length-prefixed text, then the end of the stream.
std::string framed(const std::string& text) {
    // Four lowercase hex digits give the text length: "Failed: Wrong password or connection was
    // dropped." is 49 bytes, which gives "0031".
    return "OKAY" + StringPrintf("%04x", static_cast<unsigned>(text.size())) + text;
}

std::string request(int server_port, const std::string& service) {
    SmartSocketClient client(server_port);
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.send_request(service));
    // Reads until the server closes the stream, with 30000 as the bound.
    return client.read_to_end(30000);
}

// A device that trusts no host key until one is paired.
devsim::DeviceOptions pairing_device(bool tls) {
    devsim::DeviceOptions options;
    options.auth = devsim::AuthPolicy::kRequireKey;
    // With a key required and kNever as the offered-key policy, a connection can succeed only
    // after pairing.
    options.offered_key = devsim::OfferedKeyPolicy::kNever;
    options.tls = tls;
    options.pairing.enabled = true;
    options.pairing.code = "123456";
    options.pairing.guid = "adb-TEST-guid";
    return options;
}

class PairThroughServer : public testing::TestWithParam<bool> {};

TEST_P(PairThroughServer, PairedKeyConnects) {
    int server_port = start_test_server();
    ASSERT_GT(server_port, 0);
    devsim::DeviceSimulator device(pairing_device(GetParam()));
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::string pairing_address = StringPrintf("127.0.0.1:%u", device.pairing_port());
    std::string adb_address = StringPrintf("127.0.0.1:%u", device.port());

    // A wrong code is refused first; the correct code then still pairs.
    EXPECT_EQ(request(server_port, "host:pair:000000:" + pairing_address),
              framed("Failed: Wrong password or connection was dropped."));
    EXPECT_EQ(request(server_port, "host:pair:123456:" + pairing_address),
              framed("Successfully paired to " + pairing_address + " [guid=adb-TEST-guid]"));
    std::string known;
    ASSERT_TRUE(android::base::ReadFileToString(known_hosts_path(), &known));
    EXPECT_EQ(known, std::string("\x0a\x0f\x0a\x0d" "adb-TEST-guid", 17));
    struct stat st;
    ASSERT_EQ(stat(known_hosts_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The device's own log confirms that it trusted the host key.
    EXPECT_TRUE(device.log().Contains(devsim::log_kind::kPairing, "paired, key trusted"));

    // After pairing, connecting to the adb port succeeds; UnpairedKeyIsRefused shows the same
    // device refusing without it.
    EXPECT_EQ(request(server_port, "host:connect:" + adb_address),
              framed("connected to " + adb_address));

    // A second pairing appends a second entry.
    EXPECT_EQ(request(server_port, "host:pair:123456:" + pairing_address),
              framed("Successfully paired to " + pairing_address + " [guid=adb-TEST-guid]"));
    ASSERT_TRUE(android::base::ReadFileToString(known_hosts_path(), &known));
    EXPECT_EQ(known, std::string("\x0a\x0f\x0a\x0d" "adb-TEST-guid"
                                 "\x0a\x0f\x0a\x0d" "adb-TEST-guid", 34));
}

INSTANTIATE_TEST_SUITE_P(AuthAndTls, PairThroughServer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Tls" : "Auth";
                         });

// Same device options, but no pairing request, so authentication fails.
TEST(PairThroughServerWithoutPairing, UnpairedKeyIsRefused) {
    int server_port = start_test_server();
    ASSERT_GT(server_port, 0);
    devsim::DeviceSimulator device(pairing_device(false));
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::string adb_address = StringPrintf("127.0.0.1:%u", device.port());
    EXPECT_EQ(request(server_port, "host:connect:" + adb_address),
              framed("failed to authenticate to " + adb_address));
}

// The pair command's exit code follows the service's answer.
TEST(PairCommand, WrongCodeFailsWithTextAndExitCode) {
    int server_port = start_test_server();
    ASSERT_GT(server_port, 0);
    // The in-process command line finds the test server through this variable.
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server_port).c_str(), 1);
    devsim::DeviceSimulator device(pairing_device(false));
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::string pairing_address = StringPrintf("127.0.0.1:%u", device.pairing_port());

    struct Case {
        const char* code;
        int exit_code;
        const char* text;
    };
    // The wrong code runs first, then the correct one; only a prefix of the success text is
    // checked.
    for (const Case& c : {Case{"654321", 1, "Failed: Wrong password or connection was dropped."},
                          Case{"123456", 0, "Successfully paired to "}}) {
        SCOPED_TRACE(c.code);
        const char* argv[] = {"pair", pairing_address.c_str(), c.code};
        char* output = nullptr;
        int code = adb_commandline_with_output(3, argv, &output);
        // A null output counts as empty text; the caller frees the buffer.
        std::string text = output ? output : "";
        free(output);
        EXPECT_EQ(c.exit_code, code);
        EXPECT_NE(std::string::npos, text.find(c.text)) << text;
    }
}

}  // namespace
