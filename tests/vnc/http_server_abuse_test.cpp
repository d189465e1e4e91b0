// The static-file HTTP server of VNC mode under a slow or greedy local
// client: idle connections, trickled requests, bursts past its connection
// limit, a FIFO in its folder. Other requests must still be answered, and nothing may leak.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HTTPServer/ConnectionGuard.h"
#include "HTTPServer/HTTPServer.h"
#include "programs.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The server closes a connection that sent nothing for 10 s; a request
// behind idle connections is answered once they are gone. The bound leaves
// room for a loaded machine.
constexpr auto kAnsweredWithin = 10s + 30s;

constexpr char kPage[] = "<!DOCTYPE html><title>page</title>\n";

// A non-blocking connect to 127.0.0.1:port; the descriptor, or -1.
int connectWithoutWaiting(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return fd;
}

// One GET through curl; true when the page came back whole.
bool pageAnswered(uint16_t port, std::chrono::seconds maxTime) {
    ProgramResult run = runProgram({"curl", "-s", "--max-time", std::to_string(maxTime.count()),
                                    "http://127.0.0.1:" + std::to_string(port) + "/vnc.html"},
                                   maxTime + 10s);
    return run.status == 0 && run.output == kPage;
}

// Asks again and again until the page is answered; the time it took, or
// nothing when `within` passed first.
std::optional<std::chrono::milliseconds> timeUntilAnswered(uint16_t port, std::chrono::milliseconds within) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pageAnswered(port, 5s)) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

// Sockets of this network namespace in CLOSE-WAIT on the server's side
// (local port `port`), from the kernel's table.
int closeWaitSockets(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    char wanted[8];
    snprintf(wanted, sizeof(wanted), "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.size() > 5 && local.substr(local.size() - 4) == wanted && state == "08") ++count;
    }
    return count;
}

class HTTPServerAbuseTest : public testing::Test {
  protected:
    void SetUp() override {
        // The server runs with the descriptors a desktop session gives a
        // program (1024); the idle connections come from another process.
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit_), 0);
        if (limit_.rlim_max < 1300) GTEST_SKIP() << "too few descriptors for the test's connections";
        rlimit desktop = limit_;
        desktop.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);
        limit_changed_ = true;

        root_ = dir_.path() + "/web";
        mkdir(root_.c_str(), 0700);
        std::ofstream(root_ + "/vnc.html", std::ios::binary) << kPage;
        server_.setDocumentRoot(root_);
        std::string error;
        ASSERT_TRUE(server_.start(&error)) << error;
        port_ = server_.listeningPort();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        server_.stop();
        if (limit_changed_) setrlimit(RLIMIT_NOFILE, &limit_);
    }

    rlimit limit_{};
    bool limit_changed_ = false;
    TempDir dir_;
    std::string root_;
    httpserver::HTTPServer server_;
    uint16_t port_ = 0;
};

}  // namespace

// Another process holds `count` connections to the port open without a
// full request (half send nothing, half an unfinished request) until it is
// killed; it has said so once `ready` can be read.
pid_t holdIdleConnections(uint16_t port, int count, int* ready) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        static const char kPartial[] = "GET /vnc.html HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < count; ++i) {
            int fd = connectWithoutWaiting(port);
            if (fd >= 0 && i % 2 == 0) {
                usleep(1000);
                (void)!send(fd, kPartial, sizeof(kPartial) - 1, MSG_NOSIGNAL);
            }
        }
        (void)!write(fds[1], "r", 1);
        for (;;) pause();
    }
    close(fds[1]);
    *ready = fds[0];
    return pid;
}

TEST_F(HTTPServerAbuseTest, IdleConnectionsDoNotKeepARequestOut) {
    int ready = -1;
    pid_t holder = holdIdleConnections(port_, 1100, &ready);
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(read(ready, &byte, 1), 1);
    close(ready);
    std::this_thread::sleep_for(500ms);

    std::optional<std::chrono::milliseconds> took = timeUntilAnswered(port_, kAnsweredWithin);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(took) << "no answer while 1,100 connections stayed idle";
    printf("a GET behind 1,100 idle connections was answered after %.1f s\n", took->count() / 1000.0);
}

// Another process keeps `count` connections trickling an endless request
// header, one byte on each every `interval`, and opens a new one whenever
// the server closes one, until it is killed; it has said so once `ready`
// can be read (every connection has sent its first byte).
pid_t trickleRequests(uint16_t port, int count, std::chrono::milliseconds interval, int* ready) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        static const std::string kHeader = "GET /vnc.html HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        struct Trickler {
            int fd = -1;
            size_t sent = 0;
        };
        std::vector<Trickler> tricklers(count);
        auto sendOne = [&](Trickler& t) {
            if (t.fd < 0) {
                t.fd = connectWithoutWaiting(port);
                t.sent = 0;
            }
            char byte = t.sent < kHeader.size() ? kHeader[t.sent] : 'a';
            if (send(t.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                ++t.sent;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS && errno != ENOTCONN) {
                close(t.fd);  // closed by the server: come back
                t.fd = -1;
            }
        };
        for (int round = 0;; ++round) {
            for (Trickler& t : tricklers) {
                sendOne(t);
                usleep(static_cast<useconds_t>(std::chrono::microseconds(interval).count() / count));
            }
            if (round == 0) (void)!write(fds[1], "r", 1);
        }
    }
    close(fds[1]);
    *ready = fds[0];
    return pid;
}

// 200 connections that each send a byte of a request now and then: the page
// is answered all the same, and in good time.
TEST_F(HTTPServerAbuseTest, TrickledRequestsDoNotKeepThePageOut) {
    int ready = -1;
    pid_t trickler = trickleRequests(port_, 200, 1s, &ready);
    ASSERT_GT(trickler, 0);
    char byte = 0;
    ASSERT_EQ(read(ready, &byte, 1), 1);
    close(ready);

    std::optional<std::chrono::milliseconds> took = timeUntilAnswered(port_, 20s);
    kill(trickler, SIGKILL);
    waitpid(trickler, nullptr, 0);
    ASSERT_TRUE(took) << "no answer within 20 s while 200 connections trickled";
    printf("a GET while 200 connections trickled was answered after %.1f s\n", took->count() / 1000.0);
}

// A connection that sends a byte every 100 ms is never idle, yet its request
// must be complete by the deadline counted from the accept.
TEST_F(HTTPServerAbuseTest, ATricklingRequestIsClosedAtTheHeaderDeadline) {
    constexpr auto kDeadline = 1500ms;
    server_.stop();
    {
        // Only this server gets the short deadline: the next test's gets the
        // usual one, in one process as in one of its own.
        struct Restore {
            std::chrono::milliseconds deadline;
            ~Restore() { httpserver::setRequestHeaderDeadlineForTesting(deadline); }
        } restore{httpserver::setRequestHeaderDeadlineForTesting(kDeadline)};
        std::string error;
        ASSERT_TRUE(server_.start(&error)) << error;
    }
    port_ = server_.listeningPort();

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    auto start = std::chrono::steady_clock::now();
    // Ends once the server closed it; bounded for a server that never does.
    bool closed = false;
    const std::string header = "GET /vnc.html HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (size_t i = 0; !closed && std::chrono::steady_clock::now() - start < 30s; ++i) {
        char byte = i < header.size() ? header[i] : 'a';
        if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, 100) > 0) {
            char buffer[256];
            closed = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0;
        }
    }
    auto lasted = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_TRUE(closed) << "still open after 30 s of trickling";
    EXPECT_GE(lasted, kDeadline - 100ms);
    printf("a trickling request was closed after %.1f s\n", std::chrono::duration<double>(lasted).count());
    EXPECT_TRUE(pageAnswered(port_, 20s));
}

// At the limit with every connection busy with a request (a client that
// reads its response a few bytes at a time is never idle): a new connection
// takes the place of the one with the oldest request, once that request is
// older than the header deadline, and is turned away while none is.
TEST(HTTPServerConnectionGuard, ANewConnectionTakesThePlaceOfTheOldestLongBusyOne) {
    using Clock = httpserver::ConnectionGuard::Clock;
    constexpr auto kDeadline = 1s;
    httpserver::ConnectionGuard guard(2, kDeadline);
    int older[2], newer[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, older), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, newer), 0);
    // True once the guard has shut the server's end of `pair` down.
    auto ended = [](const int pair[2]) {
        char byte;
        return recv(pair[1], &byte, 1, MSG_DONTWAIT) == 0;
    };

    Clock::time_point start{};
    httpserver::ConnectionGuard::Connection* first = guard.opened(older[0], start);
    httpserver::ConnectionGuard::Connection* second = guard.opened(newer[0], start + 300ms);
    httpserver::ConnectionGuard::headerComplete(first);
    httpserver::ConnectionGuard::headerComplete(second);

    EXPECT_FALSE(guard.admit(start + kDeadline - 1ms));
    EXPECT_FALSE(ended(older));
    EXPECT_FALSE(ended(newer));

    ASSERT_TRUE(guard.admit(start + kDeadline));
    EXPECT_TRUE(ended(older));
    EXPECT_FALSE(ended(newer));
    EXPECT_EQ(guard.count(), 1u);

    guard.closed(first);
    httpserver::ConnectionGuard::Connection* third = guard.opened(older[0], start + kDeadline);
    httpserver::ConnectionGuard::headerComplete(third);
    // The second is not yet open for the deadline; then it is, and it goes
    // before the newer third.
    EXPECT_FALSE(guard.admit(start + 300ms + kDeadline - 1ms));
    EXPECT_FALSE(ended(newer));
    ASSERT_TRUE(guard.admit(start + 300ms + kDeadline));
    EXPECT_TRUE(ended(newer));
    guard.closed(second);
    guard.closed(third);
    for (int fd : {older[0], older[1], newer[0], newer[1]}) close(fd);
}

// A kept-alive connection's age at the limit is its current request's: one
// that has just asked again keeps its place however long ago it came, and a
// newer connection whose request is older goes first.
TEST(HTTPServerConnectionGuard, AKeptAliveConnectionIsAgedFromItsCurrentRequest) {
    using Clock = httpserver::ConnectionGuard::Clock;
    constexpr auto kDeadline = 1s;
    httpserver::ConnectionGuard guard(2, kDeadline);
    int kept[2], other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, kept), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    auto ended = [](const int pair[2]) {
        char byte;
        return recv(pair[1], &byte, 1, MSG_DONTWAIT) == 0;
    };

    Clock::time_point start{};
    httpserver::ConnectionGuard::Connection* first = guard.opened(kept[0], start);
    httpserver::ConnectionGuard::headerComplete(first);
    httpserver::ConnectionGuard::Connection* second = guard.opened(other[0], start + 5s);
    httpserver::ConnectionGuard::headerComplete(second);
    // The first asks again: its new request has just had its header.
    guard.responseDone(first, start + 5500ms);
    httpserver::ConnectionGuard::headerComplete(first);

    EXPECT_FALSE(guard.admit(start + 5600ms));
    EXPECT_FALSE(ended(kept));
    EXPECT_FALSE(ended(other));

    ASSERT_TRUE(guard.admit(start + 6s));
    EXPECT_FALSE(ended(kept));
    EXPECT_TRUE(ended(other));
    guard.closed(first);
    guard.closed(second);
    for (int fd : {kept[0], kept[1], other[0], other[1]}) close(fd);
}

TEST_F(HTTPServerAbuseTest, BurstsPastTheLimitLeaveNothingBehind) {
    // Each burst opens more connections than the server takes and drops them
    // all again, some after a partial request.
    for (int burst = 0; burst < 30; ++burst) {
        std::vector<int> burstFds;
        for (int i = 0; i < 400; ++i) {
            int fd = connectWithoutWaiting(port_);
            ASSERT_GE(fd, 0);
            burstFds.push_back(fd);
        }
        std::this_thread::sleep_for(50ms);
        for (size_t i = 0; i < burstFds.size(); ++i) {
            if (i % 3 == 0) (void)!send(burstFds[i], "GET /", 5, MSG_NOSIGNAL);
            close(burstFds[i]);
        }
    }

    std::optional<std::chrono::milliseconds> took = timeUntilAnswered(port_, kAnsweredWithin);
    ASSERT_TRUE(took) << "no answer after 30 bursts";
    printf("after 30 bursts a GET was answered after %.1f s\n", took->count() / 1000.0);

    // Every dropped connection is closed on the server's side too.
    auto deadline = std::chrono::steady_clock::now() + kAnsweredWithin;
    while (closeWaitSockets(port_) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(closeWaitSockets(port_), 0);
    EXPECT_TRUE(pageAnswered(port_, 20s));
}

TEST_F(HTTPServerAbuseTest, AFifoInTheFolderDoesNotBlockOtherRequests) {
    ASSERT_EQ(mkfifo((root_ + "/pipe.html").c_str(), 0600), 0);
    // Asked for and left waiting: it is no file to serve.
    ProgramResult fifo = runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                                     "http://127.0.0.1:" + std::to_string(port_) + "/pipe.html"},
                                    30s);
    EXPECT_EQ(fifo.output, "404");
    EXPECT_TRUE(pageAnswered(port_, 20s));
}
