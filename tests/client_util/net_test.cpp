/*
 * Exercises the client's socket wrappers over loopback connections: full-length send and receive
 * loops, send failure without SIGPIPE, IPv4 parsing, and interruptible calls that register their
 * socket in a vl_intr so another thread's vl_intr_interrupt can wake them. Helpers open a listener
 * on a kernel-chosen port and build a connected pair. Interrupt tests start a blocked thread, poll
 * the intr's socket field under its mutex until it is registered, then interrupt and time the
 * wake-up. The SignalledRecv fixtures install a SIGUSR1 handler without SA_RESTART and restore the
 * previous one afterwards.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "util/intr.h"
#include "util/net.h"
#include "util/net_intr.h"
#include "util/tick.h"

namespace {

// Reads back the port the kernel chose after binding to port 0 and converts it from network byte
// order.
uint16_t bound_port(vl_socket sock) {
    struct sockaddr_in sin;
    socklen_t len = sizeof(sin);
    getsockname(sock, (struct sockaddr*)&sin, &len);
    return ntohs(sin.sin_port);
}

// A listening loopback socket on a free port.
vl_socket make_listener(uint16_t* port) {
    vl_socket server = vl_net_socket();
    EXPECT_NE(VL_SOCKET_NONE, server);
    // Port 0 lets the kernel pick a free port; the backlog is 4.
    EXPECT_TRUE(vl_net_listen(server, VL_IPV4_LOCALHOST, 0, 4));
    *port = bound_port(server);
    return server;
}

// Connects a to a fresh listener and makes b the accepted end. Closing the listener afterwards
// leaves the established pair open.
void connected_pair(vl_socket* a, vl_socket* b) {
    uint16_t port;
    vl_socket server = make_listener(&port);
    *a = vl_net_socket();
    ASSERT_TRUE(vl_net_connect(*a, VL_IPV4_LOCALHOST, port));
    *b = vl_net_accept(server);
    ASSERT_NE(VL_SOCKET_NONE, *b);
    vl_net_close(server);
}

// Takes the intr's mutex because the blocked thread sets and clears the socket field concurrently.
bool socket_registered(vl_intr* intr) {
    vl_mutex_lock(&intr->mutex);
    bool registered = intr->socket != VL_SOCKET_NONE;
    vl_mutex_unlock(&intr->mutex);
    return registered;
}

void wait_registered(vl_intr* intr) {
    // Polls for up to 20 seconds; the final assertion fails the test if the thread never
    // registered.
    vl_tick deadline = vl_tick_now() + VL_TICK_FROM_SEC(20);
    while (!socket_registered(intr) && vl_tick_now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(socket_registered(intr));
}

TEST(ClientIntr, BlockedAcceptWakesOnInterrupt) {
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    uint16_t port;
    vl_socket server = make_listener(&port);
    std::atomic<vl_tick> woke{0};
    vl_socket accepted = 0;
    std::thread blocked([&] {
        accepted = vl_net_accept_intr(&intr, server);
        woke = vl_tick_now();
    });
    wait_registered(&intr);
    // Give the thread time to enter accept; the result holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vl_tick interrupted_at = vl_tick_now();
    vl_intr_interrupt(&intr);
    blocked.join();
    EXPECT_EQ(VL_SOCKET_NONE, accepted);
    // The blocked call must return within 500 ms, measured from just before the interrupt.
    EXPECT_LT(woke.load() - interrupted_at, VL_TICK_FROM_MS(500));
    // The call unregisters its socket before it returns.
    EXPECT_FALSE(socket_registered(&intr));
    vl_net_close(server);
    vl_intr_destroy(&intr);
}

TEST(ClientIntr, BlockedRecvWakesOnInterrupt) {
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    vl_socket a, b;
    connected_pair(&a, &b);
    std::atomic<vl_tick> woke{0};
    ssize_t r = 1;
    std::thread blocked([&] {
        char byte;
        r = vl_net_recv_intr(&intr, a, &byte, 1);
        woke = vl_tick_now();
    });
    wait_registered(&intr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vl_tick interrupted_at = vl_tick_now();
    vl_intr_interrupt(&intr);
    blocked.join();
    // An interrupted receive reports failure or end of stream, never a byte.
    EXPECT_LE(r, 0);
    EXPECT_LT(woke.load() - interrupted_at, VL_TICK_FROM_MS(500));
    vl_net_close(a);
    vl_net_close(b);
    vl_intr_destroy(&intr);
}

TEST(ClientIntr, InterruptBeforeRegistrationFailsAtOnceWithoutTouchingTheSocket) {
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    // The interrupt comes before any call, so the flag stays set and every later interruptible
    // call must fail at once.
    vl_intr_interrupt(&intr);
    EXPECT_TRUE(vl_intr_is_interrupted(&intr));

    uint16_t port;
    vl_socket server = make_listener(&port);
    EXPECT_EQ(VL_SOCKET_NONE, vl_net_accept_intr(&intr, server));
    char byte;
    EXPECT_EQ(-1, vl_net_recv_intr(&intr, server, &byte, 1));
    EXPECT_EQ(-1, vl_net_recv_all_intr(&intr, server, &byte, 1));
    vl_socket other = vl_net_socket();
    EXPECT_FALSE(vl_net_connect_intr(&intr, other, VL_IPV4_LOCALHOST, port));
    EXPECT_FALSE(vl_net_listen_intr(&intr, other, VL_IPV4_LOCALHOST, 0, 1));
    EXPECT_FALSE(vl_intr_set_socket(&intr, server));
    EXPECT_FALSE(vl_intr_set_process(&intr, 12));

    // The listener was not shut down: it still accepts.
    ASSERT_TRUE(vl_net_connect(other, VL_IPV4_LOCALHOST, port));
    vl_socket accepted = vl_net_accept(server);
    EXPECT_NE(VL_SOCKET_NONE, accepted);
    vl_net_close(accepted);
    vl_net_close(other);
    vl_net_close(server);
    vl_intr_destroy(&intr);
}

// The interrupt lands at any moment of the blocked thread's call: before,
// during or after its registration. The thread always returns.
TEST(ClientIntr, RaceLoop) {
    // Two hundred rounds spread the interrupt's timing: immediate, after a yield, or after a sleep
    // of round × 10 µs, up to 1970 µs in round 197.
    for (int round = 0; round < 200; ++round) {
        vl_intr intr;
        ASSERT_TRUE(vl_intr_init(&intr));
        vl_socket a, b;
        connected_pair(&a, &b);
        std::thread blocked([&] {
            char byte;
            vl_net_recv_intr(&intr, a, &byte, 1);
        });
        if (round % 3 == 1) std::this_thread::yield();
        if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(round * 10));
        vl_intr_interrupt(&intr);
        // The round passes only if the join returns, so an interrupt missed during registration
        // would hang here.
        blocked.join();
        vl_net_close(a);
        vl_net_close(b);
        vl_intr_destroy(&intr);
    }
}

TEST(ClientNet, SendToClosedPeerFailsWithoutSigpipe) {
    // Nothing else ignores SIGPIPE here: the client's own sends must not
    // raise it.
    struct sigaction old_action;
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    // Resets SIGPIPE to its default, which ends the process, so any send that raised it would kill
    // the test.
    sigaction(SIGPIPE, &dfl, &old_action);

    vl_socket a, b;
    connected_pair(&a, &b);
    vl_net_close(b);
    char data[4096] = {};
    ssize_t last = 0;
    // Early sends to the closed peer can still succeed into kernel buffers, so the loop keeps
    // sending, with up to 100 rounds and 1 ms pauses, until one returns -1.
    for (int i = 0; i < 100 && last >= 0; ++i) {
        last = vl_net_send_all(a, data, sizeof(data));
        if (last >= 0) last = vl_net_send(a, data, sizeof(data));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(-1, last);
    vl_net_close(a);
    sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(ClientNet, SendAllAndRecvAll) {
    vl_socket a, b;
    connected_pair(&a, &b);
    std::thread writer([&] {
        for (int i = 0; i < 8; ++i) {
            char chunk[1000];
            memset(chunk, 'a' + i, sizeof(chunk));
            EXPECT_EQ((ssize_t)sizeof(chunk), vl_net_send_all(a, chunk, sizeof(chunk)));
        }
    });
    char buf[8000];
    // recv_all keeps reading until all 8000 bytes of the eight 1000-byte chunks arrive, however
    // the kernel splits them.
    EXPECT_EQ((ssize_t)sizeof(buf), vl_net_recv_all(b, buf, sizeof(buf)));
    writer.join();
    EXPECT_EQ('a', buf[0]);
    // The last byte is in the eighth chunk: 'a' + 7 = 'h'.
    EXPECT_EQ('h', buf[7999]);
    // Interrupting a shuts it down, so b's receive sees end of stream and returns 0.
    EXPECT_TRUE(vl_net_interrupt(a));
    char byte;
    EXPECT_EQ(0, vl_net_recv(b, &byte, 1));
    EXPECT_TRUE(vl_net_close(a));
    EXPECT_TRUE(vl_net_close(b));
}

// The signal handler cannot reach test state any other way. The counter is atomic because the
// handler runs on the reader thread.
std::atomic<int> signals_handled{0};

void count_signal(int) {
    signals_handled++;
}

// A handler without SA_RESTART: every signal that lands in a blocked recv
// makes it return early, with EINTR or with the bytes so far.
class SignalledRecv : public testing::Test {
  protected:
    void SetUp() override {
        struct sigaction action = {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        // Saves the previous action for TearDown and clears the counter for each test.
        sigaction(SIGUSR1, &action, &old_action_);
        signals_handled = 0;
    }
    void TearDown() override { sigaction(SIGUSR1, &old_action_, nullptr); }

    // Signals the thread a few times while it waits in its call.
    static void Pester(std::thread& thread) {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // pthread_kill targets that thread, so the signal interrupts its blocked receive and
            // not another thread's.
            pthread_kill(thread.native_handle(), SIGUSR1);
        }
    }

    struct sigaction old_action_;
};

// Both forms, plain and interruptible.
class SignalledRecvAll : public SignalledRecv, public testing::WithParamInterface<bool> {
  protected:
    ssize_t RecvAll(vl_intr* intr, vl_socket sock, void* buf, size_t len) {
        // The parameter chooses the interruptible form when true and the plain form when false.
        return GetParam() ? vl_net_recv_all_intr(intr, sock, buf, len)
                          : vl_net_recv_all(sock, buf, len);
    }
};

TEST_P(SignalledRecvAll, GoesOnUntilEveryByteCame) {
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    vl_socket a, b;
    connected_pair(&a, &b);
    char expected[64];
    for (size_t i = 0; i < sizeof(expected); ++i) expected[i] = (char)('A' + i % 26);
    char buf[64] = {};
    ssize_t r = 0;
    std::thread reader([&] { r = RecvAll(&intr, b, buf, sizeof(buf)); });
    Pester(reader);  // nothing came yet
    // Sends 10 bytes, then 54, for 64 in total, equal to the buffer. The call must go on across
    // signals and the partial data.
    ASSERT_EQ(10, vl_net_send_all(a, expected, 10));
    Pester(reader);  // a part came
    ASSERT_EQ(54, vl_net_send_all(a, expected + 10, 54));
    reader.join();
    // At least one handled signal shows that the waits were really interrupted.
    EXPECT_GT(signals_handled.load(), 0);
    EXPECT_EQ(64, r);
    EXPECT_EQ(0, memcmp(expected, buf, sizeof(buf)));

    // The peer's end still ends the call, with what came.
    std::thread short_reader([&] { r = RecvAll(&intr, b, buf, sizeof(buf)); });
    ASSERT_EQ(10, vl_net_send_all(a, expected, 10));
    Pester(short_reader);
    // Shutting down the writer ends the stream after 10 of 64 bytes, and the call returns those 10
    // rather than failing.
    vl_net_interrupt(a);
    short_reader.join();
    EXPECT_EQ(10, r);
    vl_net_close(a);
    vl_net_close(b);
    vl_intr_destroy(&intr);
}

// Names the two instances "Interruptible" and "Plain" after the boolean parameter.
INSTANTIATE_TEST_SUITE_P(Forms, SignalledRecvAll, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Interruptible" : "Plain");
                         });

TEST_F(SignalledRecv, AnInterruptStillEndsRecvAll) {
    vl_intr intr;
    ASSERT_TRUE(vl_intr_init(&intr));
    vl_socket a, b;
    connected_pair(&a, &b);
    char buf[64];
    ssize_t r = 0;
    std::thread reader([&] { r = vl_net_recv_all_intr(&intr, b, buf, sizeof(buf)); });
    wait_registered(&intr);
    // Only 3 of the 64 bytes arrive before the signals and the interrupt, so the result must be
    // below 64.
    ASSERT_EQ(3, vl_net_send_all(a, "abc", 3));
    Pester(reader);
    vl_tick interrupted_at = vl_tick_now();
    vl_intr_interrupt(&intr);
    reader.join();
    vl_tick took = vl_tick_now() - interrupted_at;
    EXPECT_LT(r, 64);
    // Wakes at once; room left for a loaded machine.
    EXPECT_LT(took, VL_TICK_FROM_SEC(2));
    vl_net_close(a);
    vl_net_close(b);
    vl_intr_destroy(&intr);
}

TEST(ClientNet, ParseIpv4) {
    uint32_t addr = 0;
    EXPECT_TRUE(vl_net_parse_ipv4("192.168.1.5", &addr));
    // The address comes back as a number with the first octet in the highest byte.
    EXPECT_EQ(0xC0A80105u, addr);
    // A three-part address and IPv6 text are both rejected.
    EXPECT_FALSE(vl_net_parse_ipv4("192.168.1", &addr));
    EXPECT_FALSE(vl_net_parse_ipv4("::1", &addr));
}

}  // namespace
