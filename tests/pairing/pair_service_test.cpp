/*
 * Calls pair_wireless_device directly against a simulated device pairing server, with a temporary
 * home per test. The tests check the response text and the known-hosts file for success, address
 * errors, an empty or wrong code, an unexpected reply, unusual GUIDs, stalled devices and a key
 * that can't be loaded. The fixture makes sure a user key exists before each test and owns the
 * peer that start_peer replaces.
 */
#include <sys/stat.h>

#include <chrono>
#include <string>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "adb/client/adb_wifi.h"
#include "adb/client/auth.h"
#include "adb/client/pairing/known_hosts.h"
#include "adb/pairing_connection/pairing_connection.h"
#include "log_capture.h"
#include "devsim/pairing_server.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using android::base::StringPrintf;

std::string read_file(const std::string& path) {
    std::string content;
    android::base::ReadFileToString(path, &content);
    return content;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class PairService : public testing::Test {
  protected:
    // Each test starts with a user key; KeyThatCannotBeLoadedGivesAFailureText overwrites it
    // later.
    void SetUp() override { ASSERT_TRUE(ensure_user_key()); }

    // Starts a device pairing server and returns its address.
    std::string start_peer(devsim::PairingOptions options = {}) {
        peer_ = std::make_unique<devsim::PairingServer>(std::move(options));
        std::string error;
        EXPECT_TRUE(peer_->Start(&error)) << error;
        return StringPrintf("127.0.0.1:%d", peer_->port());
    }

    std::string pair(const std::string& address, const std::string& code = "123456") {
        std::string response;
        // The return value is ignored; the tests check only the response text.
        pair_wireless_device(address, code, &response);
        return response;
    }

    // Members are destroyed in reverse order, so peer_ stops before home_ goes away.
    TempHome home_;
    std::unique_ptr<devsim::PairingServer> peer_;
};

TEST_F(PairService, SuccessRecordsTheDevice) {
    std::string address = start_peer();
    EXPECT_EQ(pair(address), "Successfully paired to " + address + " [guid=adb-TEST-guid]");
    EXPECT_EQ(read_file(known_hosts_path()),
              std::string("\x0a\x0f\x0a\x0d" "adb-TEST-guid", 17));
    struct stat st;
    ASSERT_EQ(stat(known_hosts_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The device received the host's public key text.
    ASSERT_TRUE(peer_->WaitForSessions(1, 10s));
    devsim::PairingSession s = peer_->sessions()[0];
    // The device saw host kind 0 and the exact public key text of this user.
    EXPECT_EQ(s.host_kind, 0);
    EXPECT_EQ(s.host_text, user_public_key_text());

    EXPECT_EQ(pair(address), "Successfully paired to " + address + " [guid=adb-TEST-guid]");
    EXPECT_EQ(read_file(known_hosts_path()),
              std::string("\x0a\x0f\x0a\x0d" "adb-TEST-guid"
                          "\x0a\x0f\x0a\x0d" "adb-TEST-guid", 34));
}

TEST_F(PairService, AddressErrors) {
    struct Case {
        std::string address;
        std::string response;
    } cases[] = {
            {"192.168.1.20", "Invalid port while parsing address [192.168.1.20]"},
            {"192.168.1.20:0",
             "Failed to parse address for pairing: bad port number '0' in '192.168.1.20:0'"},
            {"192.168.1.20:65536",
             "Failed to parse address for pairing: bad port number '65536' in "
             "'192.168.1.20:65536'"},
    };
    for (const auto& c : cases) {
        // No peer is started: parsing fails first, port 0 and 65536 both fall outside the valid
        // range, and an address without a port is refused outright.
        EXPECT_EQ(pair(c.address), c.response);
    }
}

TEST_F(PairService, AnEmptyCodeIsRefusedWithAText) {
    std::string address = start_peer();
    EXPECT_EQ(pair(address, ""), "Failed: The pairing code is empty.");
    // The empty code is refused before any file is created.
    EXPECT_FALSE(exists(known_hosts_path()));
    // The service goes on: the next request pairs.
    EXPECT_EQ(pair(address), "Successfully paired to " + address + " [guid=adb-TEST-guid]");
}

TEST_F(PairService, FailedExchanges) {
    const std::string kDropped = "Failed: Wrong password or connection was dropped.";
    std::string address = start_peer();
    EXPECT_EQ(pair(address, "654321"), kDropped);
    EXPECT_FALSE(exists(known_hosts_path()));

    devsim::PairingOptions kind0;
    // A reply of kind 0 is reported as an unknown response even though pairing completed, and
    // nothing is recorded.
    kind0.reply_kind = 0;
    address = start_peer(kind0);
    EXPECT_EQ(pair(address), "Failed: Successfully paired but server returned unknown response=0");
    EXPECT_FALSE(exists(known_hosts_path()));

    // A closed port: nothing to connect to.
    int closed_port = pick_free_tcp_port();
    EXPECT_EQ(pair(StringPrintf("127.0.0.1:%d", closed_port)),
              "Failed: Unable to start pairing client.");
}

TEST_F(PairService, GuidFillingTheWholeRecordIsTakenWhole) {
    devsim::PairingOptions options;
    // An 8191-byte GUID comes back whole in the response, and the file ends with all of it.
    options.guid = std::string(8191, 'g');
    std::string address = start_peer(options);
    EXPECT_EQ(pair(address), "Successfully paired to " + address + " [guid=" + options.guid + "]");
    std::string file = read_file(known_hosts_path());
    ASSERT_GT(file.size(), 8191u);
    EXPECT_EQ(file.substr(file.size() - 8191), options.guid);
}

TEST_F(PairService, GuidThatIsNotUtf8IsNotRecorded) {
    devsim::PairingOptions options;
    options.guid = "bad\xc3\x28";
    std::string address = start_peer(options);
    // The pairing is still reported as success, but add_known_host refuses the GUID, so no file is
    // created.
    EXPECT_EQ(pair(address), "Successfully paired to " + address + " [guid=bad\xc3\x28]");
    EXPECT_FALSE(exists(known_hosts_path()));
}

TEST_F(PairService, StalledDeviceIsBoundedInTime) {
    // Every read is bounded...
    set_pairing_io_time_limit_for_testing(300ms);
    devsim::PairingOptions options;
    options.stall_after_handshake = true;
    std::string address = start_peer(options);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pair(address), "Failed: Wrong password or connection was dropped.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    // ... and so is the whole exchange, whatever the read limit.
    set_pairing_io_time_limit_for_testing(60s);
    set_pairing_exchange_time_limit_for_testing(300ms);
    options.stall_after_handshake = false;
    options.stall_after_accept = true;
    address = start_peer(options);
    LogCapture log;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(pair(address), "Failed: Wrong password or connection was dropped.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(log.contains("did not finish in time")) << log.str();
}

TEST_F(PairService, KeyThatCannotBeLoadedGivesAFailureText) {
    // Overwrites the key that SetUp created, so loading it fails.
    ASSERT_TRUE(android::base::WriteStringToFile("not a key", user_key_path()));
    std::string address = start_peer();
    EXPECT_EQ(pair(address), "Failed: Unable to load the adb key.");
}

}  // namespace
