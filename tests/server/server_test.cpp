// The in-process server over real loopback TCP, from a raw client's view.
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "adb_status_hook.h"
#include "client/adb_server.h"
#include "devsim/device_simulator.h"
#include "fdevent/fdevent.h"
#include "smart_socket_client.h"
#include "support/silent_address.h"
#include "support/temp_home.h"
#include "support/thread_ending.h"
#include "transport.h"

using namespace std::chrono_literals;

namespace {

const std::string kHostFeatures =
        "shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,fixed_push_symlink_timestamp,"
        "abb_exec,remount_shell,track_app,sendrecv_v2,sendrecv_v2_brotli,sendrecv_v2_lz4,"
        "sendrecv_v2_zstd,sendrecv_v2_dry_run_send,openscreen_mdns,push_sync";

std::string okay_text(const std::string& text) {
    char prefix[5];
    snprintf(prefix, sizeof(prefix), "%04zx", text.size());
    return "OKAY" + std::string(prefix) + text;
}

std::string fail_text(const std::string& text) {
    char prefix[5];
    snprintf(prefix, sizeof(prefix), "%04zx", text.size());
    return "FAIL" + std::string(prefix) + text;
}

struct RequestCase {
    const char* request;
    std::string reply;  // every byte until the server closes
};

std::vector<RequestCase> request_table() {
    return {
            {"host:version", "OKAY00040029"},
            {"host:host-features", okay_text(kHostFeatures)},
            {"host:devices", okay_text("")},
            {"host:devices-l", okay_text("")},
            {"host:transport-any", fail_text("no devices/emulators found")},
            {"host:transport-local", fail_text("no emulators found")},
            {"host:transport:emulator-5554", fail_text("device 'emulator-5554' not found")},
            {"host:tport:any", fail_text("no devices/emulators found")},
            {"host:transport-id:abc", fail_text("invalid transport id")},
            {"host:transport-id:7", fail_text("no device with transport id '7'")},
            {"host:get-state", fail_text("no devices/emulators found")},
            {"host:list-forward", okay_text("")},
            {"host:killforward-all", "OKAYOKAY"},
            {"host:disconnect:", okay_text("disconnected everything")},
            {"host:disconnect:192.168.1.5", fail_text("no such device '192.168.1.5:5555'")},
            {"host:reconnect-offline", okay_text("")},
            {"host:emulator:5554", ""},
            // A device service with no device selected.
            {"shell:ls", fail_text("device offline (no transport)")},
            {"host:no-such-request", fail_text("unknown host service")},
    };
}

class ServerTest : public testing::Test {
  protected:
    void SetUp() override {
        port_ = start_test_server();
        ASSERT_GT(port_, 0);
    }

    // Starts a simulated device and connects the server to it; its serial.
    std::string connect_device() {
        device_ = std::make_unique<devsim::DeviceSimulator>(devsim::DeviceOptions());
        std::string error;
        EXPECT_TRUE(device_->Start(&error)) << error;
        std::string serial = "127.0.0.1:" + std::to_string(device_->port());
        SmartSocketClient client(port_);
        EXPECT_TRUE(client.send_request("host:connect:" + serial));
        EXPECT_EQ(okay_text("connected to " + serial), client.read_to_end(15000));
        return serial;
    }

    // A forward from a free local port to the device; the local port.
    int add_forward(const std::string& serial, const std::string& target = "tcp:8080") {
        SmartSocketClient client(port_);
        EXPECT_TRUE(client.send_request("host-serial:" + serial + ":forward:tcp:0;" + target));
        std::string reply = client.read_to_end(15000);
        EXPECT_EQ(0u, reply.find("OKAYOKAY")) << reply;
        return reply.size() > 12 ? atoi(reply.substr(12).c_str()) : -1;
    }

    int port_ = -1;
    std::unique_ptr<devsim::DeviceSimulator> device_;
};

// Waits until connections to the port are refused.
bool port_closes(int port, int tries = 500) {
    for (int i = 0; i < tries; ++i) {
        SmartSocketClient probe(port);
        if (!probe.connected()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(ServerTest, AnswersRequestsWithExactBytes) {
    for (bool byte_by_byte : {false, true}) {
        for (const RequestCase& c : request_table()) {
            SCOPED_TRACE(std::string(c.request) + (byte_by_byte ? " (byte by byte)" : ""));
            SmartSocketClient client(port_);
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send_request(c.request, byte_by_byte));
            EXPECT_EQ(c.reply, client.read_to_end());
        }
    }
}

TEST_F(ServerTest, MalformedLengthClosesWithoutReply) {
    for (const char* raw : {"0000", "zzzz", "-001"}) {
        SCOPED_TRACE(raw);
        SmartSocketClient client(port_);
        ASSERT_TRUE(client.connected());
        ASSERT_EQ(4, write(client.fd(), raw, 4));
        EXPECT_EQ("", client.read_to_end());
    }
}

TEST_F(ServerTest, ForwardListing) {
    {
        SmartSocketClient client(port_);
        ASSERT_TRUE(client.send_request("host:forward:tcp:0;tcp:8080"));
        EXPECT_EQ(fail_text("no devices/emulators found"), client.read_to_end());
    }
    {
        // Forward requests need a device before anything else.
        SmartSocketClient client(port_);
        ASSERT_TRUE(client.send_request("host:killforward:tcp:" + std::to_string(port_)));
        EXPECT_EQ(fail_text("no devices/emulators found"), client.read_to_end());
    }
    SmartSocketClient again(port_);
    ASSERT_TRUE(again.connected());
    ASSERT_TRUE(again.send_request("host:version"));
    EXPECT_EQ("OKAY00040029", again.read_to_end());
}

TEST_F(ServerTest, ForwardRequestsCannotRemoveTheServersOwnListener) {
    connect_device();
    std::string own = "tcp:" + std::to_string(port_);
    SmartSocketClient client(port_);
    ASSERT_TRUE(client.send_request("host:killforward:" + own));
    EXPECT_EQ(fail_text("listener '" + own + "' not found"), client.read_to_end());

    SmartSocketClient again(port_);
    ASSERT_TRUE(again.connected());
    ASSERT_TRUE(again.send_request("host:version"));
    EXPECT_EQ("OKAY00040029", again.read_to_end());
}

TEST_F(ServerTest, StatusHookRunsOnTheLoopThreadWithTheTransportLockHeld) {
    std::promise<pid_t> loop_tid_promise;
    fdevent_post_to_loop([&loop_tid_promise] { loop_tid_promise.set_value(gettid()); });
    const pid_t loop_tid = loop_tid_promise.get_future().get();

    struct Call {
        std::string serial;
        std::string state;
        bool on_loop_thread;
        bool lock_held;
    };
    std::mutex calls_mutex;
    std::vector<Call> calls;
    set_adb_status_callback([&](const std::string& serial, const std::string& state) {
        // The lock is held by this call exactly when no other thread can take it.
        bool other_thread_took_it = std::async(std::launch::async, [] {
                                        if (!transport_lock.try_lock()) return false;
                                        transport_lock.unlock();
                                        return true;
                                    }).get();
        std::lock_guard<std::mutex> lock(calls_mutex);
        calls.push_back({serial, state, gettid() == loop_tid, !other_thread_took_it});
    });
    std::string serial = connect_device();
    set_adb_status_callback(nullptr);

    std::lock_guard<std::mutex> lock(calls_mutex);
    std::vector<std::string> states;
    for (const Call& call : calls) {
        EXPECT_EQ(serial, call.serial);
        EXPECT_TRUE(call.on_loop_thread) << call.state;
        EXPECT_TRUE(call.lock_held) << call.state;
        states.push_back(call.state);
    }
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ("offline", states.front());
    EXPECT_EQ("device", states.back());
}

TEST_F(ServerTest, InterruptEndsTheEventLoopOnItsOwnThread) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    std::promise<pid_t> loop_tid_promise;
    fdevent_post_to_loop([&loop_tid_promise] { loop_tid_promise.set_value(gettid()); });
    const std::string task = "/proc/self/task/" + std::to_string(loop_tid_promise.get_future().get());
    ASSERT_EQ(0, access(task.c_str(), F_OK));

    // The handler only wakes the loop; the loop thread then ends itself.
    ASSERT_EQ(0, raise(SIGINT));
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = access(task.c_str(), F_OK) != 0;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
}

TEST_F(ServerTest, ExitCleanupHandsItsWorkToTheRunningLoop) {
    // Called off the loop thread, as at process exit: the loop closes the port.
    server_exit_cleanup();
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {
        SmartSocketClient probe(port_);
        refused = !probe.connected();
        if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused);
}

TEST_F(ServerTest, KillEndsServerAndAllowsRestart) {
    SmartSocketClient client(port_);
    ASSERT_TRUE(client.send_request("host:kill"));
    EXPECT_EQ("OKAY", client.read_exactly(4));
    EXPECT_TRUE(client.closed_by_server());

    // The port is closed: connections are refused.
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {
        SmartSocketClient probe(port_);
        refused = !probe.connected();
        if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused);

    // A new server on the same port answers.
    ASSERT_EQ(0, launch_server("tcp:" + std::to_string(port_)));
    SmartSocketClient next(port_);
    ASSERT_TRUE(next.send_request("host:version"));
    EXPECT_EQ("OKAY00040029", next.read_to_end());
}

// A kill while a connect still waits for its address: the requests of the
// old server are dropped with it, and the servers started after it in this
// process answer (twice over: the first restart must leave nothing behind).
TEST_F(ServerTest, ARestartAfterAKillDuringAPendingConnectServes) {
    SilentAddress silent;
    for (int round = 0; round < 2; ++round) {
        SmartSocketClient pending(port_);
        ASSERT_TRUE(pending.send_request("host:connect:" + silent.address()));
        std::this_thread::sleep_for(200ms);  // into the wait for the address

        SmartSocketClient killer(port_);
        ASSERT_TRUE(killer.send_request("host:kill"));
        EXPECT_EQ("OKAY", killer.read_exactly(4));
        ASSERT_TRUE(port_closes(port_));

        ASSERT_EQ(0, launch_server("tcp:" + std::to_string(port_))) << "round " << round;
        SmartSocketClient next(port_);
        ASSERT_TRUE(next.send_request("host:version"));
        EXPECT_EQ("OKAY00040029", next.read_to_end(15000)) << "round " << round;
    }
}

// A connection accepted on a forward port is a stream to the device's
// service; here the device's "cat" sends back what it gets.
TEST_F(ServerTest, AForwardPortCarriesData) {
    int forward_port = add_forward(connect_device(), "shell:cat");
    ASSERT_GT(forward_port, 0);
    SmartSocketClient stream(forward_port);
    ASSERT_TRUE(stream.connected());
    const std::string data = "through the forward\n";
    ASSERT_TRUE(android::base::WriteFully(stream.fd(), data.data(), data.size()));
    EXPECT_EQ(data, stream.read_exactly(data.size(), 15000));
}

TEST_F(ServerTest, AForwardGoesWithItsDevice) {
    std::string serial = connect_device();
    int forward_port = add_forward(serial);
    ASSERT_GT(forward_port, 0);
    {
        SmartSocketClient list(port_);
        ASSERT_TRUE(list.send_request("host:list-forward"));
        EXPECT_EQ(okay_text(serial + " tcp:" + std::to_string(forward_port) + " tcp:8080\n"),
                  list.read_to_end());
    }
    device_->Stop();
    EXPECT_TRUE(port_closes(forward_port));
    SmartSocketClient list(port_);
    ASSERT_TRUE(list.send_request("host:list-forward"));
    EXPECT_EQ(okay_text(""), list.read_to_end());
}

// When the server ends, a forward's port closes with the server's own: a
// client must not connect there and then wait for a server that is gone.
TEST_F(ServerTest, KillClosesTheForwardPorts) {
    int forward_port = add_forward(connect_device());
    ASSERT_GT(forward_port, 0);
    SmartSocketClient client(port_);
    ASSERT_TRUE(client.send_request("host:kill"));
    EXPECT_EQ("OKAY", client.read_exactly(4));
    EXPECT_TRUE(port_closes(port_));
    EXPECT_TRUE(port_closes(forward_port));
}

// The clean-up closes the forward ports itself. The kick of the device that
// follows would close them too, but only once the event loop destroys the
// transport; holding the transport lock keeps the loop inside the clean-up,
// at the kick, so only the clean-up's own work can close them meanwhile.
TEST_F(ServerTest, ExitCleanupClosesTheForwardPorts) {
    int forward_port = add_forward(connect_device());
    ASSERT_GT(forward_port, 0);
    // What the loop still had to do for the set-up is done first.
    std::promise<void> idle;
    fdevent_post_to_loop([&idle] { idle.set_value(); });
    idle.get_future().wait();
    std::thread exiting;
    {
        std::lock_guard<std::recursive_mutex> hold(transport_lock);
        exiting = std::thread([] { server_exit_cleanup(); });
        EXPECT_TRUE(port_closes(port_));
        // Fewer tries than the forward's accept queue holds: the loop accepts
        // none of them meanwhile, and a full queue would hold up the next.
        EXPECT_TRUE(port_closes(forward_port, 100));
    }
    exiting.join();
}

TEST(ServerStartTest, PortTakenFailsPromptly) {
    TempHome home;
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(blocker, 1));
    socklen_t len = sizeof(addr);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, launch_server("tcp:" + std::to_string(ntohs(addr.sin_port))));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    close(blocker);
}

TEST(ServerStartTest, AcknowledgesAfterDeviceScanWaitAndKeepsEarlyClientsWaiting) {
    TempHome home;
    unsetenv("ADB_USB");
    setenv("ADB_EMU", "0", 1);
    int port = pick_free_tcp_port();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::string early_reply;
    Clock::time_point connected_at{}, answered_at{};
    std::thread early_client([&] {
        // Connect as soon as the port listens; the request is answered only
        // once the server has acknowledged.
        for (int i = 0; i < 200; ++i) {
            SmartSocketClient client(port);
            if (client.connected()) {
                connected_at = Clock::now();
                client.send_request("host:version");
                early_reply = client.read_to_end(10000);
                answered_at = Clock::now();
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });

    ASSERT_EQ(0, launch_server("tcp:" + std::to_string(port)));
    const auto acknowledged_at = Clock::now();
    early_client.join();
    EXPECT_GE(acknowledged_at - start, 2900ms);
    EXPECT_LT(acknowledged_at - start, 10s);
    EXPECT_EQ("OKAY00040029", early_reply);
    // The early client was let in long before the acknowledgement (it waited
    // in the backlog, it was not refused), and answered only after the wait.
    ASSERT_NE(Clock::time_point{}, connected_at);
    EXPECT_LT(connected_at - start, 2000ms);
    EXPECT_GE(answered_at - start, 2900ms);
}

}  // namespace
