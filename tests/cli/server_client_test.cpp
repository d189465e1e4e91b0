// The client side of the smart-socket protocol against a scripted fake
// server on loopback TCP: the transport selection requests and the id after
// "tport", the status texts, the version check with its kill and restart,
// and the command line's -s and -t forms as the server sees them.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/adb_io.h"
#include "adb/client/adb_client.h"
#include "cli_test_support.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

std::string framed(const std::string& text) {
    return StringPrintf("%04zx", text.size()) + text;
}

std::string okay_id(uint64_t id) {
    return "OKAY" + std::string(reinterpret_cast<const char*>(&id), sizeof(id));
}

// What the fake server does with one request: the bytes it answers, and
// whether the connection then stays open for a next request (a selection)
// or closes.
struct Answer {
    std::string reply;
    bool keep_open = false;
};

// A smart-socket server that answers from a table and records every request
// in order. A request that is not in the table gets FAIL "unknown host
// service". "host:kill" is answered with OKAY, after which the server stops
// listening, as a killed server does.
class FakeServer {
  public:
    explicit FakeServer(std::map<std::string, Answer> table) : table_(std::move(table)) {
        listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // As a real server's: the address can be bound again at once after
        // the server goes, while its last connections close.
        int on = 1;
        setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, listen(listener_.get(), 8));
        socklen_t length = sizeof(address);
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { AcceptLoop(); });
    }

    ~FakeServer() {
        StopListening();
        thread_.join();
    }

    int port() const { return port_; }
    std::string spec() const { return "tcp:" + std::to_string(port_); }

    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void StopListening() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_.ok()) shutdown(listener_.get(), SHUT_RDWR);
    }

    void AcceptLoop() {
        while (true) {
            // Only this thread closes the listener; the lock is for the
            // shutdown that wakes it.
            unique_fd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.ok()) break;
            if (!Serve(client.get())) break;
        }
        CloseListener();
    }

    void CloseListener() {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_.reset();
    }

    // False after "host:kill".
    bool Serve(int fd) {
        while (true) {
            std::string request;
            std::string error;
            if (!read_length_prefixed_string(fd, &request, &error)) return true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            if (request == "host:kill") {
                // Gone before the client sees the connection close.
                CloseListener();
                writex(fd, "OKAY");
                return false;
            }
            auto it = table_.find(request);
            Answer answer = it != table_.end() ? it->second
                                               : Answer{"FAIL" + framed("unknown host service")};
            writex(fd, answer.reply);
            if (!answer.keep_open) return true;
        }
    }

    std::map<std::string, Answer> table_;
    unique_fd listener_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

class ServerClientTest : public testing::Test {
  protected:
    CliEnvironment environment_;
};

TEST_F(ServerClientTest, TransportSelectionRequestsAndTheIdAfterTport) {
    FakeServer server({
            {"host:transport-id:7", {"OKAY", true}},
            {"host:tport:serial:abc", {okay_id(42), true}},
            {"host:tport:usb", {okay_id(1), true}},
            {"host:tport:local", {okay_id(2), true}},
            {"host:tport:any", {okay_id(0x0102030405060708), true}},
            {"shell:x", {"OKAY", false}},
            {"host:features", {"OKAY", false}},
    });
    adb_set_server_spec(server.spec());
    struct Case {
        TransportType type;
        const char* serial;
        uint64_t id;
        std::string service;
        bool force;
        std::vector<std::string> requests;
        uint64_t chosen;
    } cases[] = {
            {kAnyTransport, nullptr, 7, "shell:x", false, {"host:transport-id:7", "shell:x"}, 7},
            {kAnyTransport, "abc", 0, "shell:x", false, {"host:tport:serial:abc", "shell:x"}, 42},
            {kUsbTransport, nullptr, 0, "shell:x", false, {"host:tport:usb", "shell:x"}, 1},
            {kLocalTransport, nullptr, 0, "shell:x", false, {"host:tport:local", "shell:x"}, 2},
            {kAnyTransport, nullptr, 0, "shell:x", false, {"host:tport:any", "shell:x"},
             0x0102030405060708},
            // Host services select nothing unless forced; kind host never does.
            {kAnyTransport, "abc", 0, "host:features", false, {"host:features"}, 99},
            {kAnyTransport, "abc", 0, "host:features", true,
             {"host:tport:serial:abc", "host:features"}, 42},
            {kHostTransport, nullptr, 0, "host:features", true, {"host:features"}, 0},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requests.front());
        adb_select_transport(c.type, c.serial, c.id);
        uint64_t chosen = 99;
        std::string error;
        unique_fd fd(_adb_connect(c.service, &chosen, &error, c.force));
        EXPECT_TRUE(fd.ok()) << error;
        EXPECT_EQ(c.chosen, chosen);
        fd.reset();
        // The server records a request before it answers: all are in by now.
        std::vector<std::string> requests = server.requests();
        ASSERT_EQ(seen + c.requests.size(), requests.size());
        EXPECT_EQ(c.requests, std::vector<std::string>(requests.begin() + seen, requests.end()));
        seen = requests.size();
    }
}

TEST_F(ServerClientTest, SelectionFailuresStopBeforeTheService) {
    FakeServer server({
            {"host:tport:serial:gone", {"FAIL" + framed("device 'gone' not found")}},
            {"host:tport:serial:short", {"OKAY\x01\x02\x03", false}},
    });
    adb_set_server_spec(server.spec());
    struct Case {
        const char* serial;
        std::string error;
    } cases[] = {
            {"gone", "device 'gone' not found"},
            {"short", "failed to read transport id from server"},
    };
    for (const Case& c : cases) {
        adb_select_transport(kAnyTransport, c.serial, 0);
        std::string error;
        EXPECT_EQ(-1, _adb_connect("shell:x", nullptr, &error));
        EXPECT_EQ(c.error, error);
    }
    for (const std::string& request : server.requests()) EXPECT_NE("shell:x", request);

    std::string error;
    EXPECT_EQ(-1, _adb_connect("", nullptr, &error));
    EXPECT_EQ("bad service name length (0)", error);
}

TEST_F(ServerClientTest, StatusTexts) {
    struct Case {
        std::string bytes;
        bool ok;
        std::string error;
    } cases[] = {
            {"OKAY", true, ""},
            {"FAIL" + framed("no devices/emulators found"), false, "no devices/emulators found"},
            {"WHAT", false, "protocol fault (status 57 48 41 54?!)"},
            {std::string("\x00\xff\x10z", 4), false, "protocol fault (status 00 ff 10 7a?!)"},
            {"OK", false, "protocol fault (couldn't read status): Success"},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        unique_fd ours(sv[0]);
        unique_fd peer(sv[1]);
        ASSERT_TRUE(writex(peer.get(), c.bytes));
        peer.reset();
        std::string error;
        EXPECT_EQ(c.ok, adb_read_status(ours.get(), &error)) << c.error;
        EXPECT_EQ(c.error, error);
    }
}

TEST_F(ServerClientTest, AVersionReplyThatIsNotANumberIsRefused) {
    FakeServer server({{"host:version", {"OKAY" + framed("zz12")}}});
    adb_set_server_spec(server.spec());
    std::string error;
    EXPECT_FALSE(adb_verify_server(&error));
    EXPECT_EQ("cannot parse version string: zz12", error);
}

// A server of another version is stopped and this process starts its own on
// the same address; the check then holds without asking again.
TEST_F(ServerClientTest, AServerOfAnotherVersionIsKilledAndReplaced) {
    auto server = std::make_unique<FakeServer>(
            std::map<std::string, Answer>{{"host:version", {"OKAY" + framed("0028")}}});
    const std::string spec = server->spec();
    adb_set_server_spec(spec);
    testing::internal::CaptureStderr();
    std::string error;
    bool verified = adb_verify_server(&error);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(verified) << error;
    EXPECT_NE(std::string::npos,
              printed.find("adb server version (40) doesn't match this client (41); killing...\n"))
            << printed;
    EXPECT_NE(std::string::npos, printed.find("* daemon started successfully\n")) << printed;
    EXPECT_EQ(std::vector<std::string>({"host:version", "host:kill"}), server->requests());
    server.reset();

    // The new server is this process's own.
    std::string reply;
    ASSERT_TRUE(adb_query("host:version", &reply, &error)) << error;
    EXPECT_EQ("0029", reply);
}

// The command line's device options as the server receives them.
TEST_F(ServerClientTest, SerialAndTransportIdOptions) {
    FakeServer server({
            {"host:version", {"OKAY" + framed("0029")}},
            {"host-serial:127.0.0.1:5555:get-state", {"OKAY" + framed("device")}},
            {"host-serial:emulator-5554:get-state", {"OKAY" + framed("device")}},
            {"host-transport-id:5:get-state", {"OKAY" + framed("device")}},
            {"host-transport-id:12:get-state", {"OKAY" + framed("device")}},
    });
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()).c_str(), 1);
    struct Case {
        std::vector<std::string> words;
        std::string request;
    } cases[] = {
            // Joined to -s only when the serial starts with a digit (a letter
            // there is a usage error, see the command-line tests).
            {{"-s127.0.0.1:5555", "get-state"}, "host-serial:127.0.0.1:5555:get-state"},
            {{"-s", "emulator-5554", "get-state"}, "host-serial:emulator-5554:get-state"},
            {{"-t5", "get-state"}, "host-transport-id:5:get-state"},
            {{"-t", "12", "get-state"}, "host-transport-id:12:get-state"},
    };
    for (const Case& c : cases) {
        CommandLineResult result = run_command_line(c.words);
        EXPECT_EQ(0, result.code) << c.request << ": " << result.output;
        EXPECT_EQ("device\n", result.output) << c.request;
        EXPECT_EQ(c.request, server.requests().back());
    }
}

}  // namespace
