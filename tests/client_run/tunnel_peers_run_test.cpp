// Who may connect to the reverse tunnel during a run: the adb server of this
// user, even when it is not this process's own, and nobody else; other
// users' connections, reset before the run looks at them, are refused and
// the run goes on. Each run mirrors and records.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "adb/sysdeps/peer_admission.h"
#include "mirror_run_fixture.h"
#include "recorded_packets.h"
#include "support/as_nobody.h"
#include "vistle.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kFirstTunnelPort = 27183;
constexpr uint16_t kLastTunnelPort = 27199;

// Until that many video frames are in the recording.
std::function<bool()> recorded(int video_frames) {
    reset_recorded_packets();
    return [=] { return recorded_packets(AVMEDIA_TYPE_VIDEO) >= video_frames; };
}

bool connects(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The adb server already runs when the run starts: `vistle-adb server
// nodaemon` of this user on the run's server port. The run uses it, so the
// tunnel's connections are made by that process.
class SharedServerRunTest : public MirrorRunTest {
  protected:
    void SetUp() override {
        const std::string port = getenv("ANDROID_ADB_SERVER_PORT");
        log_path_ = path("adb-server.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const char* argv[] = {VISTLE_ADB_PATH, "-P", port.c_str(), "server", "nodaemon", nullptr};
        int r = posix_spawn(&server_, VISTLE_ADB_PATH, &actions, nullptr, const_cast<char**>(argv),
                            environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(r, 0) << "cannot start " << VISTLE_ADB_PATH;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!connects(static_cast<uint16_t>(std::stoi(port))) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(connects(static_cast<uint16_t>(std::stoi(port)))) << ServerLog();
        MirrorRunTest::SetUp();  // finds the server running
    }

    void TearDown() override {
        MirrorRunTest::TearDown();  // kill-server ends the shared server
        if (server_ <= 0) return;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (waitpid(server_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the shared server did not end at kill-server";
                kill(server_, SIGKILL);
                waitpid(server_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (HasFailure()) printf("the shared server's log:\n%s\n", ServerLog().c_str());
    }

    std::string ServerLog() const {
        std::ifstream in(log_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t server_ = -1;
    std::string log_path_;
};

TEST_F(SharedServerRunTest, MirrorsAndRecordsThroughARunningServerOfThisUser) {
    StartMirrorDevice({});
    testing::internal::CaptureStderr();
    int result = RunClientUntil({"-N", "--no-audio", "--record=" + path("shared.mkv")}, recorded(10));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, VL_EXIT_NORMAL) << err;
    EXPECT_EQ(err.find("refused a connection"), std::string::npos) << err;
    RecordedVideo rec = read_recording(path("shared.mkv"));
    EXPECT_EQ(rec.width, 360);
    EXPECT_GE(rec.frames, 10);
}

// Connections of the user nobody to each of the tunnel's ports, each reset
// (SO_LINGER 0) as soon as it is made; the number made on a listening port.
int ResetConnectionsAsNobody(int rounds) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!become_nobody()) _exit(255);
        int made = 0;
        for (int round = 0; round < rounds; ++round) {
            for (uint16_t port = kFirstTunnelPort; port <= kLastTunnelPort; ++port) {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (fd < 0) _exit(254);
                sockaddr_in sin{};
                sin.sin_family = AF_INET;
                sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                sin.sin_port = htons(port);
                // The tunnel's listener keeps a short queue: a connection
                // that does not complete at once is given up, not retried.
                bool connected = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
                if (!connected && errno == EINPROGRESS) {
                    pollfd pfd = {fd, POLLOUT, 0};
                    int error = 0;
                    socklen_t length = sizeof(error);
                    connected = poll(&pfd, 1, 200) == 1 &&
                                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                }
                linger reset = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                close(fd);
                made += connected;
            }
        }
        _exit(made > 250 ? 250 : made);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(MirrorRunTest, ConnectionsOfAnotherUserResetDuringTheStartAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    constexpr int kRounds = 20;
    int made = -1;
    devsim::MirrorOptions mirror;
    // The run listens on the tunnel's port and waits for the device.
    mirror.before_reverse_connect = [&] { made = ResetConnectionsAsNobody(kRounds); };
    StartMirrorDevice(mirror);
    testing::internal::CaptureStderr();
    int result = RunClientUntil({"-N", "--no-audio", "--record=" + path("reset.mkv")}, recorded(10));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, VL_EXIT_NORMAL) << err;
    // Enough of them for the log to sum some up (a few may find the
    // listener's queue full and be given up).
    printf("%d connections made and reset\n", made);
    ASSERT_GT(made, RefusalLog::kLinesBeforeSummary) << "the tunnel's connections were not made";
    RecordedVideo rec = read_recording(path("reset.mkv"));
    EXPECT_EQ(rec.width, 360);
    EXPECT_GE(rec.frames, 10);
    // The first refusals each, the rest summed up in one line.
    EXPECT_EQ(count(err, "Tunnel: refused a connection on tcp:27183: "),
              static_cast<size_t>(RefusalLog::kLinesBeforeSummary))
            << err;
    EXPECT_EQ(count(err, "more connections on tcp:27183"), 1u) << err;
}

// Processes of the user nobody, each connecting to 127.0.0.1:port again and
// again without waiting, holding its last kHeld connections and resetting
// the older ones (SO_LINGER 0), until stopped.
class NobodyConnectFlood {
  public:
    static constexpr int kHeld = 256;

    // The processes share at most two of this process's processors: enough
    // to keep the tunnel's queue full, without taking a machine of many
    // processors from the tests that run beside this one.
    NobodyConnectFlood(int processes, uint16_t port) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof(allowed), &allowed);
        CPU_ZERO(&processors_);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &processors_);
                ++taken;
            }
        }
        for (int i = 0; i < processes; ++i) {
            pid_t child = fork();
            if (child == 0) Flood(port, processors_);
            if (child > 0) children_.push_back(child);
        }
    }
    ~NobodyConnectFlood() { Stop(); }

    // Whether every process still floods (none failed to become nobody).
    bool Running() const {
        for (pid_t child : children_) {
            if (waitpid(child, nullptr, WNOHANG) != 0) return false;
        }
        return !children_.empty();
    }

    void Stop() {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
        children_.clear();
    }

  private:
    // In the child of a threaded process: system calls only, no allocation.
    [[noreturn]] static void Flood(uint16_t port, const cpu_set_t& processors) {
        sched_setaffinity(0, sizeof(processors), &processors);
        if (!become_nobody()) _exit(255);
        int held[kHeld];
        for (int& fd : held) fd = -1;
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(port);
        linger reset = {1, 0};
        for (unsigned next = 0;; next = (next + 1) % kHeld) {
            if (held[next] >= 0) {
                setsockopt(held[next], SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                close(held[next]);
            }
            held[next] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (held[next] >= 0) connect(held[next], reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        }
    }

    cpu_set_t processors_;
    std::vector<pid_t> children_;
};

// host:devices asked of the server at port: the time until the whole answer
// came, or a negative time when none came within `limit`.
std::chrono::milliseconds DevicesAnswerTime(uint16_t port, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    bool answered = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0 &&
                    write(fd, "000chost:devices", 16) == 16;
    // OKAY, a length, the list: read to the end, which the server closes.
    std::string reply;
    while (answered) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                start + limit - std::chrono::steady_clock::now());
        pollfd pfd = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) {
            answered = false;
            break;
        }
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    if (!answered || reply.compare(0, 4, "OKAY") != 0) return std::chrono::milliseconds(-1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Another user floods the tunnel's port while the device opens it through
// the running server: the run mirrors and records, and the server answers
// host:devices promptly all along.
TEST_F(SharedServerRunTest, AnotherUsersConnectFloodOnTheTunnelPortStallsNeitherTheRunNorTheServer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer slows the tunnel's accept many times over while the flood
    // keeps its pace: on a loaded machine the race would be between the two
    // speeds, not the code's. The plain build runs it.
    GTEST_SKIP() << "a flood's pace says nothing against a sanitized accept";
#endif
    const uint16_t server_port = static_cast<uint16_t>(std::stoi(getenv("ANDROID_ADB_SERVER_PORT")));
    StartMirrorDevice({});
    NobodyConnectFlood flood(4, kFirstTunnelPort);

    std::atomic<bool> asking{true};
    std::atomic<int> answers{0};
    std::atomic<int64_t> slowest_ms{0};
    std::thread asker([&] {
        while (asking) {
            auto took = DevicesAnswerTime(server_port, 10s);
            if (took.count() < 0) took = 10s;
            if (took.count() > slowest_ms) slowest_ms = took.count();
            ++answers;
            std::this_thread::sleep_for(100ms);
        }
    });

    testing::internal::CaptureStderr();
    int result = RunClientUntil({"-N", "--no-audio", "--record=" + path("flood.mkv")}, recorded(10));
    std::string err = testing::internal::GetCapturedStderr();
    bool flooding = flood.Running();
    asking = false;
    asker.join();
    flood.Stop();

    EXPECT_TRUE(flooding) << "a flooding process ended early";
    printf("host:devices answered %d times during the flood, the slowest in %lld ms\n",
           answers.load(), static_cast<long long>(slowest_ms.load()));
    EXPECT_GT(answers.load(), 0);
    EXPECT_LT(slowest_ms.load(), 2000);
    ASSERT_EQ(result, VL_EXIT_NORMAL) << err << ServerLog();
    // Whether the flood reached the tunnel before the device did varies.
    printf("%zu refusals logged by the tunnel\n", count(err, "Tunnel: refused"));
    RecordedVideo rec = read_recording(path("flood.mkv"));
    EXPECT_GE(rec.frames, 10);
}

}  // namespace
