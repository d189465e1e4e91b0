// The in-process server against peers that break the rules: simulated devices
// in a hostile mode, clients of another local user, and a process out of
// descriptors. Each case runs in a process of its own (one server per process).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "client/command_line_globals.h"
#include "devsim/device_simulator.h"
#include "fdevent/fdevent.h"
#include "smart_socket_client.h"
#include "support/descriptor_table.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "hostile_peer_support.h"
#include "support/peer_lookup.h"
#include "sysdeps/peer_admission.h"
#include "sysdeps/tcp_socket_lookup.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMiB = 1024 * 1024;

size_t resident_bytes() {
    std::string statm;
    android::base::ReadFileToString("/proc/self/statm", &statm);
    std::vector<std::string> fields = android::base::Split(statm, " ");
    return fields.size() > 1 ? std::stoull(fields[1]) * static_cast<size_t>(sysconf(_SC_PAGESIZE))
                             : 0;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's CPU time over `window` of waiting.
double cpu_seconds_over(std::chrono::milliseconds window) {
    double before = cpu_seconds();
    std::this_thread::sleep_for(window);
    return cpu_seconds() - before;
}

// Reads whatever is left and tells whether the stream then ended.
bool drains_to_end(int fd, int timeout_ms) {
    char buf[65536];
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return false;
        ssize_t r = read(fd, buf, sizeof(buf));
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;
    }
}

class HostilePeerTest : public testing::Test {
  protected:
    void SetUp() override {
        port_ = start_test_server();
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        if (device_) device_->Stop();
    }

    std::string start_device(devsim::HostileMode mode) {
        devsim::DeviceOptions options;
        options.faults.hostile = mode;
        device_ = std::make_unique<devsim::DeviceSimulator>(options);
        std::string error;
        EXPECT_TRUE(device_->Start(&error)) << error;
        return "127.0.0.1:" + std::to_string(device_->port());
    }

    std::string request(const std::string& text, int timeout_ms = 30000) {
        SmartSocketClient client(port_);
        if (!client.send_request(text)) return "(no server)";
        return client.read_to_end(timeout_ms);
    }

    // Forwards a free local port to the device's tcp:8080: that port, or 0
    // (with a failure) when the server made no forward.
    int forward_to_device(const std::string& serial) {
        std::string reply = request("host-serial:" + serial + ":forward:tcp:0;tcp:8080");
        EXPECT_EQ(0u, reply.find("OKAYOKAY")) << reply;
        return reply.rfind("OKAYOKAY", 0) == 0 ? atoi(reply.substr(12).c_str()) : 0;
    }

    bool listed(const std::string& serial) {
        return request("host:devices").find(serial) != std::string::npos;
    }

    size_t accepted_connections() {
        return device_->log().EntriesOfKind(devsim::log_kind::kAccept).size();
    }

    int port_ = -1;
    std::unique_ptr<devsim::DeviceSimulator> device_;
};

// A client that never reads, and a device that keeps sending: the stream may
// hold a few payloads, then it is closed and its memory freed.
TEST_F(HostilePeerTest, AFloodingDeviceIsHeldToABoundAndItsStreamCloses) {
    std::string serial = start_device(devsim::HostileMode::kFloodWrites);
    ASSERT_NE(std::string::npos, request("host:connect:" + serial).find("connected to " + serial));

    const size_t start = resident_bytes();
    const size_t bound = 64 * kMiB;
    SmartSocketClient client(port_);
    ASSERT_TRUE(client.send_request("host:transport:" + serial));
    ASSERT_EQ("OKAY", client.read_exactly(4, 30000));
    ASSERT_TRUE(client.send_request("shell:flood"));
    ASSERT_EQ("OKAY", client.read_exactly(4, 30000));

    // The client reads nothing more; the flood ends when the server closes
    // the stream. Give up early, well past the bound, rather than fill the
    // machine when it is not held.
    size_t highest = start;
    bool ended = wait_until([&] {
        highest = std::max(highest, resident_bytes());
        if (highest > start + 4 * bound) return true;
        return !device_->log().Texts(devsim::log_kind::kFault).empty() &&
               android::base::StartsWith(device_->log().Texts(devsim::log_kind::kFault).back(),
                                         "flood-ended");
    });
    ASSERT_TRUE(ended);
    ASSERT_LT(highest, start + bound) << "resident " << highest / kMiB << " MiB, started at "
                                      << start / kMiB << " MiB";
    EXPECT_TRUE(drains_to_end(client.fd(), 30000)) << "the flooded stream was not closed";
    EXPECT_LT(resident_bytes(), start + bound);

    // The device and the server go on serving.
    EXPECT_NE(std::string::npos, request("host:devices").find(serial + "\tdevice"));
}

// A maximum payload of 0 is refused at the banner; a client that then asks
// for the device gets an answer, and the loop stays idle.
TEST_F(HostilePeerTest, AZeroMaximumPayloadIsRefusedAndTheLoopStaysIdle) {
    std::string serial = start_device(devsim::HostileMode::kZeroMaxPayload);
    std::string reply = request("host:connect:" + serial);
    EXPECT_NE(std::string::npos, reply.find("failed to connect to " + serial)) << reply;
    EXPECT_NE(std::string::npos, reply.find("at most 0 bytes")) << reply;
    EXPECT_TRUE(wait_until([&] { return !listed(serial); }));

    SmartSocketClient client(port_);
    ASSERT_TRUE(client.send_request("host:transport:" + serial));
    std::string answer = client.read_exactly(4, 30000);
    if (answer == "OKAY") {
        ASSERT_TRUE(client.send_request("shell:echo hi"));
    }
    double busy = cpu_seconds_over(4s);
    EXPECT_LT(busy, 1.0) << "the process used " << busy << " s of CPU in 4 s";
    EXPECT_EQ("FAIL", answer);
}

// A peer that takes TCP connections and hangs up without a word: "connect"
// fails, the address leaves the list, and the dialling stops.
TEST_F(HostilePeerTest, APeerThatNeverSpeaksAdbIsDialledABoundedNumberOfTimes) {
    std::string serial = start_device(devsim::HostileMode::kNotAdb);
    std::string reply = request("host:connect:" + serial);
    EXPECT_NE(std::string::npos, reply.find("failed to connect to " + serial)) << reply;
    EXPECT_TRUE(wait_until([&] { return !listed(serial); }));

    size_t dialled = accepted_connections();
    // Longer than the pause between two reconnection attempts.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(dialled, accepted_connections()) << "still dialled after connect failed";
    EXPECT_LE(dialled, 8u);
    EXPECT_FALSE(listed(serial));
}

// 0 when the server at port closes a request of this process without a reply.
int refused_without_reply(int port, const std::string& request) {
    SmartSocketClient client(port);
    if (!client.connected()) return 1;
    client.send_request(request);
    std::string reply = client.read_to_end(30000);
    return reply.empty() ? 0 : 2;
}

TEST_F(HostilePeerTest, AClientOfAnotherUserGetsNoService) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::string serial = start_device(devsim::HostileMode::kNone);
    ASSERT_NE(std::string::npos, request("host:connect:" + serial).find("connected to " + serial));
    int forward_port = forward_to_device(serial);
    ASSERT_GT(forward_port, 0);

    EXPECT_EQ(0, run_as_nobody([&] { return refused_without_reply(port_, "host:version"); }));
    EXPECT_EQ(0, run_as_nobody([&] { return refused_without_reply(port_, "host:kill"); }));
    EXPECT_EQ(0, run_as_nobody([&] { return refused_without_reply(port_, "host:transport:" + serial); }));
    // The forward's connection is closed before the device hears of it.
    EXPECT_EQ(0, run_as_nobody([&] {
        SmartSocketClient client(forward_port);
        return client.closed_by_server(30000) ? 0 : 3;
    }));
    EXPECT_TRUE(device_->log().Texts(devsim::log_kind::kOpen).empty());

    // The server still serves its own user.
    EXPECT_EQ("OKAY00040029", request("host:version"));
    EXPECT_NE(std::string::npos, request("host:devices").find(serial + "\tdevice"));
}

// The command line of another user finds this user's server on its port and
// refuses to start its commands there.
TEST_F(HostilePeerTest, TheCommandLineOfAnotherUserRefusesThisUsersServer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command line as another user";
    std::string serial = start_device(devsim::HostileMode::kNone);
    ASSERT_NE(std::string::npos, request("host:connect:" + serial).find("connected to " + serial));

    std::string command = "env HOME=/nonexistent " +
                          as_nobody_command(android::base::StringPrintf(
                                  "%s -P %d -s %s shell echo hi 2>&1", VISTLE_ADB_PATH, port_,
                                  serial.c_str()));
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
    int status = pclose(pipe);
    EXPECT_NE(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("belongs to another user")) << output;
    EXPECT_TRUE(device_->log().Texts(devsim::log_kind::kShell).empty());
    EXPECT_EQ("OKAY00040029", request("host:version"));
}

int connect_nonblocking(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// The process's open socket descriptors.
size_t socket_descriptor_count() {
    size_t count = 0;
    struct CloseDir {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir("/proc/self/fd"));
    if (!dir) return 0;
    while (dirent* entry = readdir(dir.get())) {
        char target[64] = {};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
            android::base::StartsWith(target, "socket:")) {
            ++count;
        }
    }
    return count;
}

// Holds the server's event loop in a task until released. The task shares
// its state, since it may still run after this object has gone.
class LoopHold {
  public:
    LoopHold() : state_(std::make_shared<State>()) {
        fdevent_post_to_loop([state = state_] {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->held = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [this] { return state_->held; });
    }
    ~LoopHold() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// Clients and server share this process's descriptor table: connections wait
// to be accepted while the table is full, and the listener must wait for
// descriptors rather than spin on its failing accept.
TEST_F(HostilePeerTest, OutOfDescriptorsTheListenerWaitsAndServiceReturns) {
    // An answer shows the server's start-up done, its acknowledgement pipe
    // closed. The served connection's descriptors must be gone too before
    // the table is filled, or the server would have one to accept with.
    size_t sockets = socket_descriptor_count();
    ASSERT_EQ("OKAY00040029", request("host:version"));
    ASSERT_TRUE(wait_until([&] { return socket_descriptor_count() == sockets; }));
    std::vector<unique_fd> connections;
    std::vector<unique_fd> fillers;
    LogRecorder* log = nullptr;
    {
        LowDescriptorLimit limit(256);
        {
            // The loop takes no connection until the table is full.
            LoopHold hold;
            // Its start-up done and the loop held, the server is not logging.
            log = &LogRecorder::Install();
            for (int i = 0; i < 16; ++i) {
                int fd = connect_nonblocking(port_);
                ASSERT_GE(fd, 0);
                connections.emplace_back(fd);
            }
            fill_descriptor_table(&fillers);
            ASSERT_EQ(EMFILE, errno);
        }
        // A descriptor another thread of the process closes late would let
        // the server take one connection more: the table is kept full.
        ASSERT_TRUE(wait_until(
                [&] {
                    fill_descriptor_table(&fillers);
                    return log->Saw("cannot accept on");
                },
                30s));

        double busy = cpu_seconds_over(4s);
        EXPECT_LT(busy, 1.0) << "the process used " << busy << " s of CPU in 4 s";

        fillers.clear();
        connections.clear();
    }
    // Service returns once the descriptors are free.
    EXPECT_TRUE(wait_until([&] { return request("host:version", 5000) == "OKAY00040029"; }));
    EXPECT_TRUE(log->Saw("accepting on tcp:" + std::to_string(port_) + " again"));
}

// The connection is accepted with the last free descriptor: the server has
// none left to ask the kernel who made it. That one is refused; the listener
// pauses and goes on, and serves again once descriptors are free.
TEST_F(HostilePeerTest, OutOfDescriptorsToTellWhoConnectsOneIsRefusedAndServiceReturns) {
    size_t sockets = socket_descriptor_count();
    ASSERT_EQ("OKAY00040029", request("host:version"));
    ASSERT_TRUE(wait_until([&] { return socket_descriptor_count() == sockets; }));
    const std::string listener = "tcp:" + std::to_string(port_);
    LogRecorder* log = nullptr;
    unique_fd waiting;
    std::vector<unique_fd> fillers;
    {
        LowDescriptorLimit limit(256);
        {
            LoopHold hold;
            log = &LogRecorder::Install();
            waiting.reset(connect_nonblocking(port_));
            ASSERT_GE(waiting.get(), 0);
            // Descriptors other threads close late are taken up too, so
            // that the server has exactly one: the accept's.
            for (int i = 0; i < 5; ++i) {
                fill_descriptor_table(&fillers);
                ASSERT_EQ(EMFILE, errno);
                std::this_thread::sleep_for(20ms);
            }
            fillers.pop_back();
        }
        EXPECT_TRUE(wait_until(
                [&] {
                    return log->Saw("refused a connection on " + listener) ||
                           log->Saw("stopped listening on " + listener);
                },
                30s));
        EXPECT_TRUE(drains_to_end(waiting.get(), 30000)) << "the waiting connection was not closed";
        fillers.clear();
    }
    EXPECT_TRUE(log->Saw("Too many open files"));
    EXPECT_FALSE(log->Saw("stopped listening on " + listener));
    EXPECT_TRUE(wait_until([&] { return request("host:version", 5000) == "OKAY00040029"; }, 30s));
}

// The total of the refusals written, one by one or summed up, on `listener`.
size_t refusals_written(const std::vector<std::string>& lines, const std::string& listener) {
    size_t total = 0;
    for (const std::string& line : lines) {
        if (line.find("refused a connection on " + listener + ":") != std::string::npos) ++total;
        size_t more = line.find(" more connection");
        size_t start = line.find("refused ");
        if (more != std::string::npos && start != std::string::npos &&
            line.find(" on " + listener + " in the last ") != std::string::npos) {
            total += std::stoul(line.substr(start + 8, more - start - 8));
        }
    }
    return total;
}

// Refusals past the first few are summed up; those held back when the
// refusals stop are written once no other came for the interval, without
// waiting for another refusal.
TEST_F(HostilePeerTest, RefusalsHeldBackAreSummedUpOnceTheyStop) {
    const std::string listener = "tcp:" + std::to_string(port_);
    const size_t refused = RefusalLog::kLinesBeforeSummary + 3;
    RefusalLog::set_summary_interval_for_testing(2s);
    LogRecorder* log = nullptr;
    {
        // Each is closed before the server looks: it has no owner then.
        LoopHold hold;
        log = &LogRecorder::Install();
        for (size_t i = 0; i < refused; ++i) {
            SmartSocketClient client(port_);
            ASSERT_TRUE(client.connected());
        }
    }
    auto written = [&] { return refusals_written(log->Lines(), listener); };
    EXPECT_TRUE(wait_until([&] { return written() == refused; }, 30s))
            << written() << " of " << refused << " written";
    EXPECT_TRUE(log->Saw("more connections on " + listener + " in the last"));
    RefusalLog::set_summary_interval_for_testing(10s);
}

// Connects as nobody, sends and closes at once; 0 once sent.
int send_and_close(int port, const std::vector<std::string>& requests) {
    SmartSocketClient client(port);
    if (!client.connected()) return 1;
    for (const std::string& request : requests) {
        if (!client.send_request(request)) return 2;
    }
    return 0;
}

class ClosedRequest : public HostilePeerTest, public testing::WithParamInterface<Lookup> {
  protected:
    LookupMode mode_{GetParam()};
};

// Another user connects, sends its requests and closes before the server
// looks. The kernel still lists the closed socket, finishing its close,
// without a descriptor and (in the listings) with root as its user: the
// server must not take that for its own (root's) user.
TEST_P(ClosedRequest, RequestsOfAnotherUserClosedBeforeTheServerLooksAreNotServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::string serial = start_device(devsim::HostileMode::kNone);
    ASSERT_NE(std::string::npos, request("host:connect:" + serial).find("connected to " + serial));
    int forward_port = forward_to_device(serial);
    ASSERT_GT(forward_port, 0);

    LogRecorder* log = nullptr;
    {
        // The server takes no connection before every request was sent and
        // closed.
        LoopHold hold;
        log = &LogRecorder::Install();
        EXPECT_EQ(0, run_as_nobody([&] {
                      return send_and_close(port_, {"host:transport:" + serial, "shell:echo hi"});
                  }));
        EXPECT_EQ(0, run_as_nobody([&] { return send_and_close(port_, {"host:kill"}); }));
        EXPECT_EQ(0, run_as_nobody([&] {
                      SmartSocketClient client(forward_port);
                      return client.connected() && write(client.fd(), "GET / HTTP/1.0\r\n\r\n", 18) == 18
                                     ? 0
                                     : 1;
                  }));
    }
    EXPECT_TRUE(wait_until([&] { return log->Count("has no owner now") >= 3; }));

    // The server lives on and serves its own user; nothing reached the device.
    EXPECT_EQ("OKAY00040029", request("host:version"));
    EXPECT_NE(std::string::npos, request("host:devices").find(serial + "\tdevice"));
    EXPECT_TRUE(device_->log().Texts(devsim::log_kind::kOpen).empty());
    EXPECT_TRUE(device_->log().Texts(devsim::log_kind::kShell).empty());
}

INSTANTIATE_TEST_SUITE_P(Kernel, ClosedRequest, testing::ValuesIn(kLookups), LookupName());

// Runs the command line as this user; its output and exit status.
std::pair<std::string, int> run_command_line(const std::string& arguments) {
    TempDir home;
    std::string command = "env HOME=" + home.path() + " ADB_USB=0 " + VISTLE_ADB_PATH + " " +
                          arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"(popen failed)", -1};
    std::string output;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
    return {output, pclose(pipe)};
}

// Another user holds the server's port with a listener that never accepts:
// the command line tells at once whose it is, from the listening socket.
TEST(CommandLineAgainstAStrangersPort, FailsAtOnceWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    int port = pick_free_tcp_port();
    ASSERT_GT(port, 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(release, O_CLOEXEC));
    unique_fd ready_read(ready[0]), release_write(release[1]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(release[1]);
        if (!become_nobody()) _exit(1);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd, 16) != 0 || write(ready[1], "r", 1) != 1) {
            _exit(2);
        }
        char byte;
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(1, read(ready_read.get(), &byte, 1));

    auto start = std::chrono::steady_clock::now();
    auto [output, status] = run_command_line("-P " + std::to_string(port) + " devices");
    auto took = std::chrono::steady_clock::now() - start;
    release_write.reset();
    waitpid(child, nullptr, 0);

    EXPECT_NE(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("belongs to another user (uid 65534)")) << output;
    // Far below the ten seconds a server gets to accept a connection.
    EXPECT_LT(took, 5s);
    printf("the command line gave up after %.3f s\n",
           std::chrono::duration<double>(took).count());
}

// Connects as nobody `count` times to port, keeping up to `window`
// connections open at once; 0 when every connection was made.
int connect_many(int port, int count, size_t window) {
    std::vector<unique_fd> open;
    for (int i = 0; i < count; ++i) {
        SmartSocketClient client(port);
        if (!client.connected()) return 1;
        open.emplace_back(dup(client.fd()));
        if (open.size() >= window) open.erase(open.begin());
    }
    return 0;
}

// Another user connects in a loop: the log gets the first refusals and then
// a summary now and then, not a line for each; the server's own user is
// served all the while.
TEST(RefusalFlood, AddsAFewLinesToTheLogAndTheOwnUserIsServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ServerProcess server(false);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.WaitUntilListening());
    ASSERT_TRUE(wait_until([&] {
        SmartSocketClient own(server.port());
        return own.send_request("host:version") && own.read_to_end(5000) == "OKAY00040029";
    }));
    size_t lines_before = server.LogLines().size();

    constexpr int kConnections = 4000;
    std::atomic<bool> flooding{true};
    int served_during = 0;
    int failed_during = 0;
    std::thread own_user([&] {
        while (flooding) {
            SmartSocketClient own(server.port());
            bool served = own.send_request("host:version") && own.read_to_end(5000) == "OKAY00040029";
            ++(served ? served_during : failed_during);
        }
    });
    auto start = std::chrono::steady_clock::now();
    int flood = run_as_nobody([&] { return connect_many(server.port(), kConnections, 64); });
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    flooding = false;
    own_user.join();
    ASSERT_EQ(0, flood);

    // Every connection was refused before the last own request was answered.
    SmartSocketClient own(server.port());
    ASSERT_TRUE(own.send_request("host:version"));
    EXPECT_EQ("OKAY00040029", own.read_to_end(5000));
    std::vector<std::string> lines = server.LogLines();
    size_t refusal_lines = std::count_if(lines.begin() + lines_before, lines.end(),
                                         [](const std::string& line) {
                                             return line.find("refused") != std::string::npos;
                                         });
    size_t added = lines.size() - lines_before;
    EXPECT_LE(added, 30u) << "the log grew by " << added << " lines";
    EXPECT_GE(refusal_lines, 1u);
    EXPECT_GE(served_during, 1);
    EXPECT_EQ(0, failed_during);
    printf("%d refused connections in %.2f s added %zu log lines (%zu naming refusals); the "
           "own user was served %d times meanwhile\n",
           kConnections, took, added, refusal_lines, served_during);
}

}  // namespace
