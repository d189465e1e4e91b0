// Blocking host services on their own threads, without an event loop.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>

#include "adb/services.h"
#include "loop_helpers.h"

namespace {

// Names take the form "<service> svc <fd>", cut to fifteen characters, the most a Linux thread
// name holds. "connect svc 12345" has seventeen characters, so it becomes "connect svc 123".
TEST(ServiceThread, NameIsServiceAndDescriptorCutToFifteenCharacters) {
    EXPECT_EQ("wait svc 7", service_thread_name("wait", 7));
    EXPECT_EQ("connect svc 12", service_thread_name("connect", 12));
    EXPECT_EQ("connect svc 123", service_thread_name("connect", 12345));
    EXPECT_EQ(15u, service_thread_name("a-very-long-service-name", 3).size());
}

// start_service_thread gives one end of a socket pair to the function on a new thread and returns
// the other end to the caller.
TEST(ServiceThread, RunsTheFunctionOnANamedThreadOverASocketPair) {
    std::promise<std::string> seen_name;
    std::promise<int> seen_fd;
    unique_fd ours = start_service_thread("wait", [&](unique_fd fd) {
        std::string comm;
        // The running thread reads its own name, and Trim drops the trailing newline that the
        // kernel adds.
        android::base::ReadFileToString("/proc/thread-self/comm", &comm);
        seen_name.set_value(android::base::Trim(comm));
        seen_fd.set_value(fd.get());
        write(fd.get(), "hi", 2);
    });
    ASSERT_GE(ours.get(), 0);
    // The returned end must carry close-on-exec.
    EXPECT_TRUE(fcntl(ours.get(), F_GETFD) & FD_CLOEXEC);

    // Blocking on the futures waits until the thread reports, so its name can be compared with its
    // own descriptor number.
    int thread_fd = seen_fd.get_future().get();
    EXPECT_EQ("wait svc " + std::to_string(thread_fd), seen_name.get_future().get());
    // The thread's end closes when the function returns.
    EXPECT_EQ("hi", read_until_eof(ours.get()));
}

// Each reply is FAIL followed by a four-hex-digit length. "short wait-for-: any" is 20 characters,
// hence "0014", and the empty spec leaves 17 characters, hence "0011".
TEST(WaitForService, RefusesMalformedRequestsAtOnce) {
    struct Case {
        const char* spec;
        const char* reply;
    } cases[] = {
            {"any", "FAIL0014short wait-for-: any"},
            {"", "FAIL0011short wait-for-: "},
            {"foo-device", "FAIL0023bad wait-for- transport: foo-device"},
            {"any-", "FAIL0019bad wait-for- state: any-"},
            {"local-device-nope", "FAIL0026bad wait-for- state: local-device-nope"},
    };
    for (const Case& c : cases) {
        auto [ours, theirs] = make_socket_pair();
        // The socket end is moved into the call, so it is closed once the call returns and the
        // read reaches end of stream.
        run_wait_for_service(std::move(theirs), "", 0, c.spec);
        EXPECT_EQ(c.reply, read_until_eof(ours.get())) << c.spec;
    }
}

TEST(WaitForService, DisconnectIsReachedAtOnceWithoutUsbHandles) {
    auto [ours, theirs] = make_socket_pair();
    run_wait_for_service(std::move(theirs), "", 0, "any-disconnect");
    EXPECT_EQ("OKAY", read_until_eof(ours.get()));
}

TEST(WaitForService, EndsSoonAfterTheClientGoesAway) {
    auto [ours, theirs] = make_socket_pair();
    std::atomic<bool> done{false};
    // The wait blocks, so it runs on its own thread, which owns the other end.
    std::thread waiter([&, fd = std::move(theirs)]() mutable {
        run_wait_for_service(std::move(fd), "nowhere", 0, "any-device");
        done = true;
    });
    // Still waiting: no device will come.
    pollfd pfd = {ours.get(), POLLIN, 0};
    // A zero return after 250 ms means no reply has been written while the named device is absent.
    EXPECT_EQ(0, poll(&pfd, 1, 250));
    EXPECT_FALSE(done);

    // Closing our end is the only signal the waiter gets, and it must then return within two
    // seconds.
    ours.reset();
    EXPECT_TRUE(eventually([&] { return done.load(); }, 2000ms));
    waiter.join();
}

// Ports go through C base detection, so "0x15b2" is hex 5554 and "012" is octal 10, as the message
// shows. Only the prefix is compared because the connect error that follows depends on the system.
TEST(ConnectService, EmulatorPortsAreParsedInAnyCBase) {
    struct Case {
        const char* spec;
        std::string prefix;
    } cases[] = {
            {"5554", "unable to parse '5554' as <console port>,<adb port>"},
            {"1,2,3", "unable to parse '1,2,3' as <console port>,<adb port>"},
            {"0,5555", "Invalid port numbers: 0,5555"},
            {"5554,0", "Invalid port numbers: 5554,0"},
            {"x,5555", "Invalid port numbers: x,5555"},
            {"-5,5555", "Invalid port numbers: -5,5555"},
            {"0x15b2,012", "Could not connect to emulator on ports 5554,10: "},
            {"5554,5555", "Could not connect to emulator on ports 5554,5555: "},
    };
    for (const Case& c : cases) {
        std::string response;
        connect_emulator_ports(c.spec, &response);
        EXPECT_TRUE(android::base::StartsWith(response, c.prefix))
                << c.spec << " -> " << response;
    }
}

TEST(PollRetrying, ReportsReadinessAndTimeouts) {
    auto [a, b] = make_socket_pair();
    pollfd pfd = {a.get(), POLLIN, 0};
    // With nothing written, a 10 ms wait ends with 0. After one byte arrives, the call returns 1
    // and sets POLLIN.
    EXPECT_EQ(0, poll_retrying(&pfd, 1, 10));
    ASSERT_EQ(1, write(b.get(), "x", 1));
    EXPECT_EQ(1, poll_retrying(&pfd, 1, 1000));
    EXPECT_TRUE(pfd.revents & POLLIN);
}

}  // namespace
