// The server bootstrap end to end: the in-process adb server, a simulated
// device playing the device-side server over loopback TCP, and the real
// tunnel over the fixed reverse-tunnel ports (each test process runs in a
// network namespace of its own, see CMakeLists.txt).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "adb/process.h"
#include "adb/sysdeps/tcp_socket_lookup.h"
#include "adb_fixture.h"
#include "client/commandline.h"
#include "devsim/mirror_server.h"
#include "options.h"
#include "server.h"
#include "support/as_nobody.h"
#include "support/isolated_child.h"
#include "support/silent_address.h"
#include "util/log.h"
#include "util/net.h"
#include "vistle.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace log_kind = devsim::log_kind;

namespace {

constexpr auto kWait = 30s;
const char kServerCommandPrefix[] =
        "CLASSPATH=/data/local/tmp/vistle-server.jar app_process / com.quillomark.vistle.Server 2.4 ";

// The client's log lines, kept for the test to wait on (and still printed).
class LogRecorder {
  public:
    void Install() {
        vl_log_configure();
        SDL_LogSetOutputFunction(&LogRecorder::Output, this);
    }
    void Uninstall() { vl_log_configure(); }
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return text_.find(text) != std::string::npos; });
    }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_.find(text) != std::string::npos;
    }

  private:
    static void Output(void* userdata, int category, SDL_LogPriority priority,
                       const char* message) {
        auto* self = static_cast<LogRecorder*>(userdata);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->text_ += std::string(message) + "\n";
            self->changed_.notify_all();
        }
        log_output_print(nullptr, category, priority, message);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

// What the callbacks reported, in order.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;  // "connected", "failed", "disconnected"
    Clock::time_point failed_at;

    void Add(const char* event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        if (std::string(event) == "failed") failed_at = Clock::now();
        changed.notify_all();
    }
    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    bool WaitFor(const std::string& event, int count = 1, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::count(events.begin(), events.end(), event) >= count;
        });
    }
    // Waits for the bootstrap's outcome: true when connected.
    bool WaitForOutcome() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kWait, [&] {
            for (const std::string& event : events) {
                if (event == "connected" || event == "failed") return true;
            }
            return false;
        });
        return std::count(events.begin(), events.end(), "connected") == 1;
    }
};

void OnConnectionFailed(vl_server*, void* userdata) { static_cast<Reports*>(userdata)->Add("failed"); }
void OnConnected(vl_server*, void* userdata) { static_cast<Reports*>(userdata)->Add("connected"); }
void OnDisconnected(vl_server*, void* userdata) {
    static_cast<Reports*>(userdata)->Add("disconnected");
}
const vl_server_callbacks kCallbacks = {OnConnectionFailed, OnConnected, OnDisconnected};

// Reads exactly n bytes, waiting at most 10 s; fewer on an end or time-out.
std::string ReadSome(vl_socket sock, size_t n) {
    std::string out;
    auto deadline = Clock::now() + 10s;
    while (out.size() < n && Clock::now() < deadline) {
        pollfd pfd{sock, POLLIN, 0};
        if (poll(&pfd, 1, 100) != 1) continue;
        char buf[4096];
        ssize_t r = read(sock, buf, std::min(sizeof(buf), n - out.size()));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

class ServerBootstrap : public ClientAdbTest {
  protected:
    void SetUp() override {
        ClientAdbTest::SetUp();
        setenv("VISTLE_SERVER_PATH", VISTLE_SERVER_FILE, 1);
        log_.Install();
    }
    void TearDown() override {
        for (auto& run : runs_) Finish(*run);
        log_.Uninstall();
        ClientAdbTest::TearDown();
    }

    struct Run {
        vl_server server;
        Reports reports;
        bool started = false;
        bool finished = false;
    };

    devsim::DeviceSimulator* MirrorDevice(devsim::MirrorOptions mirror = {}) {
        devsim::DeviceOptions options;
        options.mirror = mirror;
        options.mirror.enabled = true;
        return StartDevice(options);
    }

    vl_server_params Params(devsim::DeviceSimulator* device, uint32_t scid) {
        serials_.push_back(Address(device));
        vl_server_params params;
        vl_server_params_from_options(&params, &vl_default_options, scid);
        params.req_serial = serials_.back().c_str();
        return params;
    }

    Run& Start(const vl_server_params& params) {
        runs_.push_back(std::make_unique<Run>());
        Run& run = *runs_.back();
        EXPECT_TRUE(vl_server_init(&run.server, &params, &kCallbacks, &run.reports));
        run.started = vl_server_start(&run.server);
        EXPECT_TRUE(run.started);
        return run;
    }

    void Finish(Run& run) {
        if (run.finished) return;
        run.finished = true;
        vl_server_stop(&run.server);
        if (run.started) vl_server_join(&run.server);
        vl_server_destroy(&run.server);
    }

    // Waits until the device logged that entry count times.
    static bool WaitForLogCount(devsim::DeviceSimulator* device, const char* kind,
                                const std::string& text, int count) {
        return device->log().WaitFor(
                [&](const std::vector<devsim::LogEntry>& entries) {
                    int seen = 0;
                    for (const auto& entry : entries) seen += entry.kind == kind && entry.text == text;
                    return seen >= count;
                },
                kWait);
    }

    // The device's shell command texts that started a mirroring server.
    static std::vector<std::string> ServerCommands(devsim::DeviceSimulator* device) {
        std::vector<std::string> commands;
        for (const std::string& text : device->log().Texts(log_kind::kShell)) {
            if (text.rfind("CLASSPATH=", 0) == 0) commands.push_back(text);
        }
        return commands;
    }

    LogRecorder log_;
    std::vector<std::string> serials_;
    std::vector<std::unique_ptr<Run>> runs_;
};

TEST_F(ServerBootstrap, ReverseTunnelDeliversTheSocketsInOrderAndTheName) {
    devsim::MirrorOptions mirror;
    mirror.device_name = "Pixel Sim";
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    Run& run = Start(Params(device, 0x1a2b3c4d));
    ASSERT_TRUE(run.reports.WaitForOutcome());

    EXPECT_EQ(ServerCommands(device),
              std::vector<std::string>{std::string(kServerCommandPrefix) +
                                       "scid=1a2b3c4d log_level=info"});
    EXPECT_STREQ(run.server.info.device_name, "Pixel Sim");
    EXPECT_STREQ(run.server.serial, Address(device).c_str());
    EXPECT_FALSE(run.server.tunnel.enabled);  // closed once the sockets were there
    // Each socket carries what its stream must: video, audio, then control.
    EXPECT_EQ(ReadSome(run.server.video_socket, 4), "h264");
    EXPECT_EQ(ReadSome(run.server.audio_socket, 4), "opus");
    ASSERT_EQ(vl_net_send_all(run.server.control_socket, "\x0b", 1), 1);
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kControl, "rotate-device", kWait));
    EXPECT_EQ(device->log().Texts(log_kind::kReverse),
              (std::vector<std::string>{"forward:localabstract:vistle_1a2b3c4d;tcp:27183",
                                        "killforward:localabstract:vistle_1a2b3c4d"}));

    // Stopping shuts the sockets down; the device-side server ends within
    // the stop's one-second grace (it is not killed), and the stop takes no
    // longer than that grace and the joins (with room for a loaded machine).
    auto stop_at = Clock::now();
    Finish(run);
    EXPECT_LT(Clock::now() - stop_at, 5s);
    EXPECT_EQ(run.reports.events, (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_FALSE(log_.Contains("Killing the server..."));
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kMirror, "ended 0", kWait));
}

// Another user's process connects to the reverse tunnel's port before the
// device-side server does. Only connections of this process's user (its adb
// server's) may become the mirroring sockets: that one is closed without a
// byte, and the device's sockets still come in order.
TEST_F(ServerBootstrap, ReverseTunnelRefusesAConnectionOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as nobody";
    FILE* intruder = nullptr;
    devsim::MirrorOptions mirror;
    mirror.before_reverse_connect = [&] {
        // Connects, says so, then counts what it receives until the end.
        intruder = popen(as_nobody_command("timeout 60 bash -c 'exec 3<>/dev/tcp/127.0.0.1/27183 && "
                                           "echo connected && cat <&3 | wc -c'")
                                 .c_str(),
                         "r");
        char line[64] = {};
        if (intruder) fgets(line, sizeof(line), intruder);
        EXPECT_STREQ(line, "connected\n");
    };
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    Run& run = Start(Params(device, 0x2b2b2b2b));
    ASSERT_TRUE(run.reports.WaitForOutcome());
    ASSERT_NE(intruder, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), intruder), nullptr);
    EXPECT_STREQ(line, "0\n") << "the intruder received bytes";
    EXPECT_EQ(pclose(intruder), 0);
    EXPECT_TRUE(log_.Contains("refused a connection on tcp:27183: the peer belongs to uid 65534"));

    EXPECT_STREQ(run.server.info.device_name, "Devsim");
    EXPECT_EQ(ReadSome(run.server.video_socket, 4), "h264");
    EXPECT_EQ(ReadSome(run.server.audio_socket, 4), "opus");
    ASSERT_EQ(vl_net_send_all(run.server.control_socket, "\x0b", 1), 1);
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kControl, "rotate-device", kWait));
    EXPECT_EQ(device->log().Texts(log_kind::kReverse),
              (std::vector<std::string>{"forward:localabstract:vistle_2b2b2b2b;tcp:27183",
                                        "killforward:localabstract:vistle_2b2b2b2b"}));
    Finish(run);
    EXPECT_EQ(run.reports.events, (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(ServerBootstrap, ForwardTunnelReadsTheDummyByteOnTheFirstSocketOnly) {
    devsim::DeviceSimulator* device = MirrorDevice();
    vl_server_params params = Params(device, 0x0000abcd);
    params.force_adb_forward = true;
    params.control = false;
    params.audio_codec = VL_CODEC_RAW;
    Run& run = Start(params);
    ASSERT_TRUE(run.reports.WaitForOutcome());

    EXPECT_EQ(ServerCommands(device),
              std::vector<std::string>{std::string(kServerCommandPrefix) +
                                       "scid=0000abcd log_level=info audio_codec=raw "
                                       "tunnel_forward=true control=false"});
    EXPECT_STREQ(run.server.info.device_name, "Devsim");
    EXPECT_TRUE(run.server.tunnel.forward);
    EXPECT_EQ(run.server.control_socket, VL_SOCKET_NONE);
    // Neither socket has a byte left over: the video one goes on with its
    // codec, the audio one starts with its own.
    EXPECT_EQ(ReadSome(run.server.video_socket, 4), "h264");
    EXPECT_EQ(ReadSome(run.server.audio_socket, 4), std::string("\0raw", 4));
    Finish(run);
    EXPECT_EQ(run.reports.Count("connected"), 1);
}

TEST_F(ServerBootstrap, WithoutVideoTheAudioSocketComesFirstAndCarriesTheName) {
    devsim::MirrorOptions mirror;
    mirror.device_name = std::string(64, 'N');  // 64 bytes without a NUL
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    vl_server_params params = Params(device, 7);
    params.video = false;
    Run& run = Start(params);
    ASSERT_TRUE(run.reports.WaitForOutcome());
    EXPECT_EQ(std::string(run.server.info.device_name), std::string(63, 'N'));
    EXPECT_EQ(run.server.video_socket, VL_SOCKET_NONE);
    EXPECT_EQ(ReadSome(run.server.audio_socket, 4), "opus");
    ASSERT_EQ(vl_net_send_all(run.server.control_socket, "\x05", 1), 1);
    EXPECT_TRUE(device->log().WaitForEntry(log_kind::kControl, "expand-notification-panel", kWait));
    ASSERT_EQ(device->mirror().Commands().size(), 1u);
    EXPECT_FALSE(device->mirror().Commands()[0].video);
}

TEST_F(ServerBootstrap, KnownTcpipAddressIsConnectedThenMirrored) {
    auto* device = StartDevice(
            [] {
                devsim::DeviceOptions options;
                options.mirror.enabled = true;
                return options;
            }(),
            false);
    serials_.push_back(Address(device));
    vl_server_params params;
    vl_server_params_from_options(&params, &vl_default_options, 9);
    params.tcpip = true;
    params.tcpip_dst = serials_.back().c_str();
    Run& run = Start(params);
    ASSERT_TRUE(run.reports.WaitForOutcome());
    EXPECT_STREQ(run.server.serial, Address(device).c_str());
    EXPECT_TRUE(log_.Contains("Connected to " + Address(device)));
}

TEST_F(ServerBootstrap, StopDuringTheForwardRetriesEndsAtOnce) {
    devsim::MirrorOptions mirror;
    mirror.never_accept_forward = true;
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    vl_server_params params = Params(device, 0x11);
    params.force_adb_forward = true;
    Run& run = Start(params);
    // A few attempts were refused.
    ASSERT_TRUE(WaitForLogCount(device, log_kind::kRefused, "localabstract:vistle_00000011", 3));
    auto stop_at = Clock::now();
    vl_server_stop(&run.server);
    ASSERT_TRUE(run.reports.WaitFor("failed"));
    // Far inside the ten seconds the remaining attempts would take, with
    // room for a loaded machine.
    EXPECT_LT(run.reports.failed_at - stop_at, 3s);
    Finish(run);
    EXPECT_TRUE(log_.Contains("Connection attempt stopped"));
    EXPECT_EQ(run.reports.Count("failed"), 1);
    EXPECT_EQ(run.reports.Count("connected"), 0);
}

TEST_F(ServerBootstrap, ServerEndingBeforeTheSocketsGivesBothCallbacks) {
    devsim::MirrorOptions mirror;
    mirror.exit_early = true;
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    Run& run = Start(Params(device, 0x12));
    EXPECT_FALSE(run.reports.WaitForOutcome());
    ASSERT_TRUE(run.reports.WaitFor("disconnected"));
    EXPECT_EQ(run.reports.Count("failed"), 1);
    EXPECT_EQ(run.reports.Count("connected"), 0);
    EXPECT_TRUE(device->log().Contains(log_kind::kMirror, "fault: exit at start-up"));
}

// Every command number the bootstrap drew, so that a test can check they
// were all given back.
struct DrawnNumbers {
    static std::mutex mutex;
    static std::vector<vl_pid> numbers;
    static int forced;  // handed out instead of a random number when >= 0
    static uint32_t Draw() {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t n = forced >= 0 ? (uint32_t)forced : arc4random() % 10000;
        numbers.push_back((vl_pid)n);
        return n;
    }
};
std::mutex DrawnNumbers::mutex;
std::vector<vl_pid> DrawnNumbers::numbers;
int DrawnNumbers::forced = -1;

// A bootstrap that fails after the server command started closes that
// command's number: otherwise it stays taken for the rest of the process.
TEST_F(ServerBootstrap, FailedBootstrapGivesEveryNumberBack) {
    static const vl_process_backend kRecordingDraw = {nullptr, nullptr, DrawnNumbers::Draw, nullptr};
    vl_process_set_backend(&kRecordingDraw);
    devsim::MirrorOptions mirror;
    mirror.exit_early = true;
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    Run& run = Start(Params(device, 0x13));
    EXPECT_FALSE(run.reports.WaitForOutcome());
    ASSERT_TRUE(run.reports.WaitFor("disconnected"));
    Finish(run);
    std::vector<vl_pid> drawn;
    {
        std::lock_guard<std::mutex> lock(DrawnNumbers::mutex);
        drawn = DrawnNumbers::numbers;
    }
    ASSERT_GE(drawn.size(), 4u);  // start-server, devices, push, reverse, the server...
    // A number that is free again is handed out when drawn; a taken one is
    // skipped. A command forgotten while it ran frees its number when it
    // ends: wait for that.
    auto start_with = [](vl_pid n) {
        {
            std::lock_guard<std::mutex> lock(DrawnNumbers::mutex);
            DrawnNumbers::forced = n;
        }
        const char* const argv[] = {"adb", "version", nullptr};
        vl_pid pid = VL_PROCESS_NONE;
        EXPECT_EQ(vl_process_start(argv, &pid), VL_PROCESS_SUCCESS);
        vl_process_await(pid);
        vl_process_close(pid);
        return pid;
    };
    for (vl_pid n : drawn) {
        auto deadline = Clock::now() + kWait;
        vl_pid got;
        while ((got = start_with(n)) != n && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(got, n) << "number " << n << " was never given back";
    }
    {
        std::lock_guard<std::mutex> lock(DrawnNumbers::mutex);
        DrawnNumbers::forced = -1;
    }
    vl_process_set_backend(nullptr);
}

TEST_F(ServerBootstrap, ServerIgnoringTheShutdownIsForgottenAfterOneSecond) {
    devsim::MirrorOptions mirror;
    mirror.ignore_shutdown = true;
    mirror.linger_after_shutdown_ms = 6000;
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    Run& first = Start(Params(device, 0x21));
    ASSERT_TRUE(first.reports.WaitForOutcome());
    auto stop_at = Clock::now();
    Finish(first);
    auto stop_took = Clock::now() - stop_at;
    // After the grace, and well before the device's server ends by itself
    // (with room for a loaded machine).
    EXPECT_GE(stop_took, 900ms);
    EXPECT_LT(stop_took, 4500ms);
    EXPECT_TRUE(log_.Contains("Killing the server..."));

    // A second bootstrap in the same process, while the first server's
    // command still runs and then ends.
    Run& second = Start(Params(device, 0x22));
    ASSERT_TRUE(second.reports.WaitForOutcome());
    ASSERT_TRUE(WaitForLogCount(device, log_kind::kMirror, "ended 0", 1));
    EXPECT_EQ(device->mirror().running(), 1u);
    EXPECT_EQ(second.reports.Count("disconnected"), 0);
    EXPECT_EQ(ReadSome(second.server.video_socket, 4), "h264");

    // The second server ends in time again (the device lingers only once
    // per server, so give it the time it takes).
    device->mirror().StopAll();
    ASSERT_TRUE(second.reports.WaitFor("disconnected"));
    Finish(second);
    EXPECT_EQ(second.reports.events, (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(ServerBootstrap, UnsafeOptionValueRunsNothingOnTheDevice) {
    devsim::DeviceSimulator* device = MirrorDevice();
    vl_server_params params = Params(device, 0x31);
    params.video_encoder = "x;reboot";
    Run& run = Start(params);
    EXPECT_FALSE(run.reports.WaitForOutcome());
    EXPECT_TRUE(log_.Contains("Invalid video_encoder \"x;reboot\""));
    EXPECT_TRUE(device->log().Texts(log_kind::kShell).empty());
    EXPECT_TRUE(device->log().Texts(log_kind::kOpen).empty());

    // The same with a safe value: it reaches the device byte for byte.
    params.video_encoder = "OMX.google.h264.encoder";
    params.scid = 0x32;
    Run& safe = Start(params);
    ASSERT_TRUE(safe.reports.WaitForOutcome());
    ASSERT_EQ(ServerCommands(device).size(), 1u);
    EXPECT_EQ(ServerCommands(device)[0],
              std::string(kServerCommandPrefix) +
                      "scid=00000032 log_level=info video_encoder=OMX.google.h264.encoder");
    EXPECT_EQ(device->mirror().Commands()[0].Value("video_encoder"), "OMX.google.h264.encoder");
}

TEST_F(ServerBootstrap, ListingReportsConnectedOnlyWhenTheListingSucceeded) {
    devsim::DeviceSimulator* device = MirrorDevice();
    vl_server_params params = Params(device, 0x41);
    params.list = VL_OPTION_LIST_ENCODERS;
    Run& run = Start(params);
    EXPECT_TRUE(run.reports.WaitForOutcome());
    Finish(run);
    EXPECT_EQ(run.reports.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(device->log().Contains(log_kind::kMirror, "listing"));
    EXPECT_TRUE(device->log().Texts(log_kind::kReverse).empty());

    devsim::MirrorOptions failing;
    failing.exit_early = true;
    devsim::DeviceSimulator* broken = MirrorDevice(failing);
    vl_server_params broken_params = Params(broken, 0x42);
    broken_params.list = VL_OPTION_LIST_DISPLAYS;
    Run& failed = Start(broken_params);
    EXPECT_FALSE(failed.reports.WaitForOutcome());
    Finish(failed);
    EXPECT_EQ(failed.reports.events, std::vector<std::string>{"failed"});
}

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

TEST_F(ServerBootstrap, StopDuringTheConnectionToAnAddressThatNeverAnswersEndsPromptly) {
    SilentAddress silent;
    const std::string address = silent.address();
    vl_server_params params = Params(MirrorDevice(), 0x51);
    params.tcpip_dst = address.c_str();
    Run& run = Start(params);
    ASSERT_TRUE(log_.WaitFor("Connecting to " + address + "..."));
    // Into the wait for the command's answer.
    std::this_thread::sleep_for(300ms);
    auto stop_at = Clock::now();
    vl_server_stop(&run.server);
    ASSERT_TRUE(run.reports.WaitFor("failed"));
    double ms = MillisecondsBetween(stop_at, run.reports.failed_at);
    printf("connection attempt ended %.1f ms after the stop\n", ms);
    // Promptly; the bound leaves room for a loaded machine (the command
    // itself would wait for seconds).
    EXPECT_LT(ms, 2000.0);
    Finish(run);
    EXPECT_EQ(run.reports.events, std::vector<std::string>{"failed"});
}

// The listing's server command never ends (the command line behind the
// process layer's seam holds it); every other command runs for real.
struct HeldListing {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    int running = 0;  // commands run through the seam whose threads have not ended
};

HeldListing& held_listing() {
    static HeldListing* held = new HeldListing;
    return *held;
}

bool IsServerCommand(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "app_process") == 0) return true;
    }
    return false;
}

int HoldingCommandLine(int argc, const char* const* argv, char** output) {
    HeldListing& held = held_listing();
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        held.running++;
    }
    if (!IsServerCommand(argc, argv)) return adb_commandline_with_output(argc, argv, output);
    std::unique_lock<std::mutex> lock(held.mutex);
    held.entered = true;
    held.changed.notify_all();
    held.changed.wait(lock, [&] { return held.released; });
    *output = strdup("");
    return 0;
}

void HeldCommandEnded(vl_pid) {
    HeldListing& held = held_listing();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.running--;
    held.changed.notify_all();
}

TEST_F(ServerBootstrap, StopDuringAListingThatNeverEndsEndsPromptly) {
    static const vl_process_backend kHolding = {HoldingCommandLine, nullptr, nullptr, HeldCommandEnded};
    vl_process_set_backend(&kHolding);
    vl_server_params params = Params(MirrorDevice(), 0x52);
    params.list = VL_OPTION_LIST_ENCODERS;
    Run& run = Start(params);
    HeldListing& held = held_listing();
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        EXPECT_TRUE(held.changed.wait_for(lock, kWait, [&] { return held.entered; }));
    }
    std::this_thread::sleep_for(100ms);
    auto stop_at = Clock::now();
    vl_server_stop(&run.server);
    bool failed = run.reports.WaitFor("failed", 1, 10s);
    double ms = MillisecondsBetween(stop_at, Clock::now());
    printf("listing wait ended %.1f ms after the stop\n", ms);
    EXPECT_TRUE(failed);
    if (failed) {
        EXPECT_LT(MillisecondsBetween(stop_at, run.reports.failed_at), 2000.0);
    }

    // Lets the held command end, and waits for its thread.
    vl_process_set_backend(nullptr);
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.released = true;
        held.changed.notify_all();
    }
    Finish(run);
    std::unique_lock<std::mutex> lock(held.mutex);
    EXPECT_TRUE(held.changed.wait_for(lock, kWait, [&] { return held.running == 0; }));
    EXPECT_EQ(run.reports.events, std::vector<std::string>{"failed"});
}

// The run (client_main) must report the early end above as a failed start:
// exit code 1. (A recording keeps the run from being refused as having
// nothing to do.)
TEST_F(ServerBootstrap, RunReportsAFailureWhenTheServerEndsBeforeConnecting) {
    devsim::MirrorOptions mirror;
    mirror.exit_early = true;
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    std::string serial = "--serial=" + Address(device);
    std::string record = std::string("--record=") + getenv("HOME") + "/early.mkv";
    std::vector<std::string> arguments = {"vistle", serial, "--no-video-playback",
                                          "--no-audio-playback", "--no-control", record};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    EXPECT_EQ(client_main(static_cast<int>(argv.size()), argv.data()), 1);
}

// Without socket diagnostics and without /proc (so without the kernel's
// listings) the run cannot tell the device's connections from others': it
// fails at once with the reason, rather than refusing them until stopped.
// The diagnostics go only once the tunnel is there: the adb commands before
// it check their server the same way.
TEST_F(ServerBootstrap, WhenTheKernelCannotBeAskedTheReverseTunnelFailsWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
    devsim::MirrorOptions mirror;
    mirror.before_reverse_connect = [] { set_tcp_socket_diag_disabled_for_testing(true); };
    devsim::DeviceSimulator* device = MirrorDevice(mirror);
    vl_server_params params = Params(device, 0x3c3c3c3c);
    Run* run = nullptr;
    std::string why;
    // The run's thread is started from a thread whose mount namespace has no
    // /proc, and shares it.
    std::thread starter([&] {
        if (isolate_calling_thread(kWithoutProc, &why)) run = &Start(params);
    });
    starter.join();
    if (!run) GTEST_SKIP() << why;
    EXPECT_FALSE(run->reports.WaitForOutcome());
    set_tcp_socket_diag_disabled_for_testing(false);
    EXPECT_EQ(1, run->reports.Count("failed"));
    EXPECT_TRUE(log_.Contains("Cannot tell who connects to the tunnel: "));
    EXPECT_TRUE(log_.Contains("/proc/net/tcp"));
    EXPECT_TRUE(log_.Contains("Cannot accept the device's connections safely"));
}

}  // namespace
