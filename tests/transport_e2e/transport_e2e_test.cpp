// Device transports end to end: the in-process server, a raw smart-socket
// client, and the simulated device over loopback TCP.

#include <stdlib.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/fdevent/fdevent.h"
#include "adb/sysdeps/socket_helpers.h"
#include "adb/transport_reconnector.h"
#include "adb_status_hook.h"
#include "devsim/device_simulator.h"
#include "smart_socket_client.h"

using android::base::StringPrintf;
using namespace std::chrono_literals;

namespace {

// The kernel thread id, so the thread a status callback ran on can be compared with the event
// loop's thread.
pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Prefixes text with its length as four lowercase hex digits: "hi" becomes "0002hi", and an empty
// text becomes "0000".
std::string Framed(const std::string& text) {
    return StringPrintf("%04zx", text.size()) + text;
}

// The full reply to a successful host request; for example, Okay("") is "OKAY0000", which is the
// reply for an empty device list.
std::string Okay(const std::string& text) {
    return "OKAY" + Framed(text);
}

// Polls every 5 ms. pred always runs at least once, and the result is false only once the bound
// has passed with pred still false.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Deterministic bytes for the large stream, the same on both sides.
class ByteStream {
  public:
    explicit ByteStream(uint64_t seed) : state_(seed) {}
    // Each byte is bits 24 to 31 of the state after three xor-shift steps. Two streams from the
    // same seed therefore yield the same bytes, however the reads are split into chunks.
    std::string Next(size_t n) {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            out[i] = static_cast<char>(state_ >> 24);
        }
        return out;
    }

  private:
    uint64_t state_;
};

// XORs each byte into the hash and then multiplies by a fixed constant. The hash is carried in and
// out, so folding chunks one after another gives the same value as one pass over them joined. This
// lets sender and receiver split the stream differently.
uint64_t Fnv1a(uint64_t hash, const std::string& data) {
    for (unsigned char c : data) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
// 64 MiB sent in 256 KiB chunks, which is 256 writes by the shell handler.
constexpr size_t kBigStreamSize = 64u << 20;
constexpr size_t kBigChunk = 256u << 10;

class TransportEndToEndTest : public ::testing::Test {
  protected:
    // The callback may run on another thread, so it appends under status_mutex_ and records the
    // calling thread's id.
    void SetUp() override {
        set_adb_status_callback([this](const std::string& serial, const std::string& state) {
            std::lock_guard<std::mutex> lock(status_mutex_);
            statuses_.push_back({serial, state, ThreadId()});
        });
        port_ = start_test_server();
        ASSERT_GT(port_, 0);
        std::promise<pid_t> tid;
        // Blocking on a task posted to the loop gives the loop's thread id. It also ensures the
        // loop is already running tasks before any test starts.
        fdevent_post_to_loop([&tid] { tid.set_value(ThreadId()); });
        loop_tid_ = tid.get_future().get();
    }

    // Cleared because the installed lambda captures this fixture.
    void TearDown() override { set_adb_status_callback(nullptr); }

    bool StartDevice(devsim::DeviceOptions options = devsim::DeviceOptions()) {
        device_ = std::make_unique<devsim::DeviceSimulator>(std::move(options));
        std::string error;
        bool started = device_->Start(&error);
        EXPECT_TRUE(started) << error;
        // The serial is the simulator's listening address, which is what host:connect takes and
        // what the listings show.
        serial_ = StringPrintf("127.0.0.1:%u", device_->port());
        return started;
    }

    // The whole reply of a one-shot request.
    std::string Query(const std::string& request, int timeout_ms = 15000) {
        SmartSocketClient client(port_);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(client.send_request(request));
        return client.read_to_end(timeout_ms);
    }

    std::string Devices() { return Query("host:devices"); }

    // The transport id in the long listing of serial_, or 0.
    uint64_t TransportId() {
        // Only the first "transport_id:" is read, so this is meaningful while serial_ is the only
        // device. The 13 skips the length of "transport_id:", and strtoull stops at the newline; a
        // missing field gives 0.
        std::string listing = Query("host:devices-l");
        size_t at = listing.find("transport_id:");
        if (at == std::string::npos) return 0;
        return strtoull(listing.c_str() + at + 13, nullptr, 10);
    }

    // A stream to the device: selects it by serial, then opens the service.
    std::unique_ptr<SmartSocketClient> OpenService(const std::string& service) {
        auto client = std::make_unique<SmartSocketClient>(port_);
        // The first OKAY answers the transport selection. The second, allowed 15 s, answers the
        // service open.
        EXPECT_TRUE(client->send_request("host:transport:" + serial_));
        EXPECT_EQ("OKAY", client->read_exactly(4));
        EXPECT_TRUE(client->send_request(service));
        EXPECT_EQ("OKAY", client->read_exactly(4, 15000));
        return client;
    }

    struct Status {
        std::string serial;
        std::string state;
        pid_t tid;
    };
    // Returns a copy taken under the lock, so callers can iterate while the callback keeps
    // appending.
    std::vector<Status> Statuses() {
        std::lock_guard<std::mutex> lock(status_mutex_);
        return statuses_;
    }

    int port_ = -1;
    pid_t loop_tid_ = 0;
    std::unique_ptr<devsim::DeviceSimulator> device_;
    std::string serial_;
    std::mutex status_mutex_;
    std::vector<Status> statuses_;
};

TEST_F(TransportEndToEndTest, ConnectListsTheDeviceAndASecondConnectIsRefused) {
    ASSERT_TRUE(StartDevice());
    EXPECT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));
    EXPECT_EQ(Okay(serial_ + "\tdevice\n"), Devices());

    uint64_t id = TransportId();
    ASSERT_GT(id, 0u);
    // %-22s pads the serial to 22 columns before the state. The long form then adds the
    // simulator's product, model and device names and the transport id.
    std::string long_line = StringPrintf("%-22s %s", serial_.c_str(), "device") +
                            " product:devsim_product model:Devsim device:devsim" +
                            StringPrintf(" transport_id:%llu\n", static_cast<unsigned long long>(id));
    EXPECT_EQ(Okay(long_line), Query("host:devices-l"));

    EXPECT_EQ(Okay("already connected to " + serial_), Query("host:connect:" + serial_));
    // The refused second connection is closed; the first one stays.
    EXPECT_TRUE(WaitUntil([&] { return device_->connection_count() == 1; }));
    EXPECT_EQ(Okay(serial_ + "\tdevice\n"), Devices());
}

TEST_F(TransportEndToEndTest, AHugeOrControlCharacterProductNameKeepsTheListsWhole) {
    SmartSocketClient long_tracker(port_);
    // Started before any device exists, so its first frame is the empty list: OKAY followed by
    // length 0000.
    ASSERT_TRUE(long_tracker.send_request("host:track-devices-l"));
    EXPECT_EQ("OKAY0000", long_tracker.read_exactly(8));

    devsim::DeviceOptions options;
    // 70000 characters exceeds the largest length that four hex digits can state (0xffff, 65535),
    // so an uncut product name could not fit in one tracker frame.
    options.product = std::string(70000, 'p');
    options.model = "M\r\x1b[2J";
    ASSERT_TRUE(StartDevice(options));
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));

    // The expected line shows the product cut to 4096 characters and each of the three characters
    // after M in the model shown as '_'.
    const std::string line = StringPrintf("%-22s device product:%s model:M___2J device:devsim",
                                          serial_.c_str(), std::string(4096, 'p').c_str()) +
                             StringPrintf(" transport_id:%llu\n",
                                          static_cast<unsigned long long>(TransportId()));
    EXPECT_EQ(Okay(line), Query("host:devices-l"));
    // The tracker's frames stay whole up to the one with the device online.
    bool seen = false;
    // Frames before the online one are read and skipped, up to ten in all. Each frame must arrive
    // whole within 15 s, so a length header that disagreed with its body would fail here.
    for (int frame = 0; frame < 10 && !seen; ++frame) {
        std::string length = long_tracker.read_exactly(4, 15000);
        ASSERT_EQ(4u, length.size());
        size_t n = strtoul(length.c_str(), nullptr, 16);
        std::string body = long_tracker.read_exactly(n, 15000);
        ASSERT_EQ(n, body.size());
        seen = body == line;
    }
    EXPECT_TRUE(seen);
}

TEST_F(TransportEndToEndTest, APortWhereNothingListensFailsPromptly) {
    ASSERT_TRUE(StartDevice());
    // Stopping the simulator leaves nothing listening on its port, so the connect is refused at
    // once rather than timing out.
    device_->Stop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Okay("failed to connect to '" + serial_ + "': Connection refused"),
              Query("host:connect:" + serial_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(Okay(""), Devices());
}

TEST_F(TransportEndToEndTest, TheStatusHookSeesOfflineThenDeviceOnTheLoopThread) {
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));
    std::vector<std::string> states;
    // Statuses for other serials are skipped. Each status for this device must come from the loop
    // thread, and only the first (offline) and last (device) entries are checked.
    for (const Status& s : Statuses()) {
        if (s.serial != serial_) continue;
        EXPECT_EQ(loop_tid_, s.tid);
        states.push_back(s.state);
    }
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ("offline", states.front());
    EXPECT_EQ("device", states.back());
}

TEST_F(TransportEndToEndTest, TrackersGetAFrameAtEachChange) {
    SmartSocketClient short_tracker(port_);
    SmartSocketClient long_tracker(port_);
    ASSERT_TRUE(short_tracker.send_request("host:track-devices"));
    ASSERT_TRUE(long_tracker.send_request("host:track-devices-l"));
    EXPECT_EQ("OKAY0000", short_tracker.read_exactly(8));
    EXPECT_EQ("OKAY0000", long_tracker.read_exactly(8));

    // Returns nullopt on a short read, so the EXPECT_EQ against a string fails instead of the test
    // hanging. The length header is waited for up to 15 s.
    auto next_frame = [](SmartSocketClient& tracker) -> std::optional<std::string> {
        std::string length = tracker.read_exactly(4, 15000);
        if (length.size() != 4) return std::nullopt;
        size_t n = strtoul(length.c_str(), nullptr, 16);
        std::string body = tracker.read_exactly(n);
        if (body.size() != n) return std::nullopt;
        return body;
    };

    // Long delays keep the vanished device offline while its frames are read below.
    set_reconnect_delays_for_testing(10s, 10s);
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));

    // Registration, then the banner's state change and the banner's own report.
    const std::string offline = serial_ + "\toffline\n";
    const std::string online = serial_ + "\tdevice\n";
    // Three short-form frames are expected in order: offline at registration, then online twice.
    EXPECT_EQ(offline, next_frame(short_tracker));
    EXPECT_EQ(online, next_frame(short_tracker));
    EXPECT_EQ(online, next_frame(short_tracker));

    // The long frames include the id, so it is fetched first; frames already sent wait in the
    // socket meanwhile.
    const unsigned long long id = TransportId();
    ASSERT_GT(id, 0u);
    EXPECT_EQ(StringPrintf("%-22s offline transport_id:%llu\n", serial_.c_str(), id),
              next_frame(long_tracker));
    const std::string long_online =
            StringPrintf("%-22s device product:devsim_product model:Devsim device:devsim "
                         "transport_id:%llu\n",
                         serial_.c_str(), id);
    EXPECT_EQ(long_online, next_frame(long_tracker));
    EXPECT_EQ(long_online, next_frame(long_tracker));

    // The device vanishes: offline (and queued for a reconnect); then a
    // disconnect removes it.
    device_->Disappear();
    EXPECT_EQ(offline, next_frame(short_tracker));
    // Unlike the registration frame, the offline line after the drop still carries product, model
    // and device.
    EXPECT_EQ(StringPrintf("%-22s offline product:devsim_product model:Devsim device:devsim "
                           "transport_id:%llu\n",
                           serial_.c_str(), id),
              next_frame(long_tracker));
    Query("host:disconnect:" + serial_);
    // Removing the only device sends an empty frame, whose length header is 0000.
    EXPECT_EQ("", next_frame(short_tracker));
    EXPECT_EQ("", next_frame(long_tracker));
}

TEST_F(TransportEndToEndTest, AClientStreamReachesTheDeviceShell) {
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));
    auto client = OpenService("shell:echo hi");
    EXPECT_EQ("hi\n", client->read_to_end());
    // The simulator's log shows both the service open and the shell command it ran.
    EXPECT_TRUE(device_->log().Contains(devsim::log_kind::kOpen, "shell:echo hi"));
    EXPECT_TRUE(device_->log().Contains(devsim::log_kind::kShell, "echo hi"));
}

TEST_F(TransportEndToEndTest, ADeviceReachesTheHostThroughAReverseTunnel) {
    std::string error;
    // Port 0 lets the system choose a free loopback port, which is read back to build the tcp:
    // spec the device forwards to.
    android::base::unique_fd listener(network_loopback_server(0, SOCK_STREAM, &error, true));
    ASSERT_GE(listener.get(), 0) << error;
    const std::string host_spec = StringPrintf("tcp:%d", adb_socket_get_local_port(listener.get()));
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));

    auto setup = OpenService("reverse:forward:tcp:7100;" + host_spec);
    // The reverse service sends its own OKAY after the one OpenService already consumed.
    EXPECT_EQ("OKAY", setup->read_exactly(4));
    auto stream = device_->OpenReverseStream("tcp:7100", &error);
    ASSERT_TRUE(stream) << error;
    android::base::unique_fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.get(), 0);
    ASSERT_TRUE(stream->Write("ping"));
    char buffer[4];
    // MSG_WAITALL blocks until all four bytes arrive. MSG_NOSIGNAL on the send below avoids
    // SIGPIPE if the peer has gone.
    ASSERT_EQ(4, recv(accepted.get(), buffer, 4, MSG_WAITALL));
    EXPECT_EQ("ping", std::string(buffer, 4));
    ASSERT_EQ(4, send(accepted.get(), "pong", 4, MSG_NOSIGNAL));
    std::string reply;
    ASSERT_TRUE(stream->ReadExactly(4, &reply));
    EXPECT_EQ("pong", reply);
    stream->Close();
}

TEST_F(TransportEndToEndTest, A64MebibyteStreamFromTheDeviceArrivesIntact) {
    // Shared so the handler's copy stays valid however teardown is ordered. Atomic because this
    // thread reads it while the handler adds to it.
    auto produced = std::make_shared<std::atomic<size_t>>(0);
    devsim::DeviceOptions options;
    options.shell_handler = [produced](const std::string& command,
                                       devsim::ShellIo& io) -> std::optional<int> {
        // Other commands are declined. A failed write ends the command with exit status 1.
        if (command != "bigdata") return std::nullopt;
        ByteStream bytes(42);
        for (size_t sent = 0; sent < kBigStreamSize; sent += kBigChunk) {
            if (!io.write_stdout(bytes.Next(kBigChunk))) return 1;
            *produced += kBigChunk;
        }
        return 0;
    };
    ASSERT_TRUE(StartDevice(std::move(options)));
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));

    // The expected hash replays seed 42 over the same 256 chunks the handler sends.
    uint64_t expected = kFnvBasis;
    {
        ByteStream bytes(42);
        for (size_t n = 0; n < kBigStreamSize; n += kBigChunk) {
            expected = Fnv1a(expected, bytes.Next(kBigChunk));
        }
    }

    auto client = OpenService("shell:bigdata");

    // A client that does not read holds the device back: the device's output
    // stops growing long before the whole stream could have been sent.
    size_t last = 0;
    int unchanged = 0;
    // Samples every 50 ms and succeeds after four samples in a row without change, that is, about
    // 200 ms with no growth.
    ASSERT_TRUE(WaitUntil([&] {
        std::this_thread::sleep_for(50ms);
        size_t now = produced->load();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
        return unchanged >= 4;
    }));
    // Staying under 32 MiB shows that flow control stopped the device well short of the full 64
    // MiB.
    EXPECT_LT(last, kBigStreamSize / 2);

    uint64_t received_hash = kFnvBasis;
    size_t received = 0;
    while (received < kBigStreamSize) {
        // Reads at most 1 MiB at a time, with the last piece trimmed to what remains. An empty
        // read means end of stream or a timeout, and the loop breaks so the size check reports the
        // shortfall.
        std::string piece = client->read_exactly(std::min<size_t>(1 << 20, kBigStreamSize - received),
                                                 15000);
        if (piece.empty()) break;
        received += piece.size();
        received_hash = Fnv1a(received_hash, piece);
    }
    EXPECT_EQ(kBigStreamSize, received);
    EXPECT_EQ(expected, received_hash);
    // After the last byte the server must close the stream within 15 s.
    EXPECT_TRUE(client->closed_by_server(15000));
    // The device saw no WRTE beyond its window and no other protocol fault.
    EXPECT_TRUE(device_->log().Texts(devsim::log_kind::kError).empty());
}

TEST_F(TransportEndToEndTest, AVanishedDeviceComesBackWithTheSameTransportId) {
    set_reconnect_delays_for_testing(50ms, 100ms);
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));
    uint64_t id = TransportId();
    ASSERT_GT(id, 0u);

    device_->Disappear();
    // The device is still listed as offline while it is retried.
    ASSERT_TRUE(WaitUntil([&] { return Devices() == Okay(serial_ + "\toffline\n"); }));
    std::string error;
    ASSERT_TRUE(device_->Reappear(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return Devices() == Okay(serial_ + "\tdevice\n"); }));
    // The id is unchanged after the device reappears, so the listing still refers to the same
    // transport.
    EXPECT_EQ(id, TransportId());

    auto client = OpenService("shell:echo again");
    EXPECT_EQ("again\n", client->read_to_end());
}

TEST_F(TransportEndToEndTest, ADeviceThatNeverReturnsIsRemovedWhenAttemptsRunOut) {
    set_reconnect_delays_for_testing(10ms, 10ms);
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));
    // Stop leaves nothing listening, so each retry is refused at once; with 10 ms delays the
    // attempts run out well within the polling bound.
    device_->Stop();
    EXPECT_TRUE(WaitUntil([&] { return Devices() == Okay(""); }));
}

// A TCP listener on the port whose accept queue is full: the system drops
// further connection requests without an answer, as a host whose packets
// vanish does.
struct SilentPort {
    // listener holds the bound port. queued is this process's own pending connection, which takes
    // the backlog's place.
    android::base::unique_fd listener;
    android::base::unique_fd queued;

    bool Open(uint16_t port) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int tries = 0; tries < 10; ++tries) {
            listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            int on = 1;
            // SO_REUSEADDR lets the bind succeed while earlier connections on the port still
            // linger.
            setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                listen(listener.get(), 0) != 0) {
                return false;
            }
            if (FillQueue(address)) return true;
            // A reconnect attempt came between the listen and this process's
            // own connection and took the queue's one place; closing the
            // listener resets it, and the next try starts over.
        }
        return false;
    }

  private:
    // Non-blocking, so a full queue shows up as a poll timeout rather than a connect stuck inside
    // the call.
    bool FillQueue(const sockaddr_in& address) {
        queued.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (connect(queued.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
            0) {
            return true;
        }
        if (errno != EINPROGRESS) return false;
        // Loopback answers at once unless the queue was already full.
        pollfd wait = {queued.get(), POLLOUT, 0};
        // Two seconds without becoming writable means the request was dropped: another connection
        // already took the queue's place.
        if (poll(&wait, 1, 2000) != 1) return false;
        int error = 0;
        socklen_t length = sizeof(error);
        // An SO_ERROR of 0 confirms the connection completed; any other value fails this try.
        return getsockopt(queued.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
};

TEST_F(TransportEndToEndTest, ASilentDeviceDoesNotHoldUpAnotherDevicesReconnect) {
    set_reconnect_delays_for_testing(200ms, 100ms);
    ASSERT_TRUE(StartDevice());
    const std::string silent_serial = serial_;
    ASSERT_EQ(Okay("connected to " + silent_serial), Query("host:connect:" + silent_serial));
    // A second, independent simulator whose reconnects must not wait behind the silent address.
    devsim::DeviceSimulator other{devsim::DeviceOptions()};
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    const std::string other_serial = StringPrintf("127.0.0.1:%u", other.port());
    ASSERT_EQ(Okay("connected to " + other_serial), Query("host:connect:" + other_serial));

    // The first device's address stops answering; its reconnect attempts are
    // queued first.
    const uint16_t silent_port = device_->port();
    device_->Disappear();
    SilentPort silent;
    ASSERT_TRUE(silent.Open(silent_port)) << strerror(errno);
    auto state_of = [&](const std::string& serial) {
        std::string list = Devices();
        size_t at = list.find(serial + "\t");
        if (at == std::string::npos) return std::string();
        size_t end = list.find('\n', at);
        return list.substr(at + serial.size() + 1, end - at - serial.size() - 1);
    };
    ASSERT_TRUE(WaitUntil([&] { return state_of(silent_serial) == "offline"; }));

    // The second device drops and answers again at once: it is back long
    // before a connect to the silent address would give up by itself.
    other.Disappear();
    ASSERT_TRUE(WaitUntil([&] { return state_of(other_serial) == "offline"; }));
    ASSERT_TRUE(other.Reappear(&error)) << error;
    // The generous 30 s bound still lies below how long a connect to the silent address could
    // wait, as the comment above relies on.
    EXPECT_TRUE(WaitUntil([&] { return state_of(other_serial) == "device"; }, 30s));
    // The silent device is still offline, so its attempts never succeeded while the other device
    // came back.
    EXPECT_EQ("offline", state_of(silent_serial));
}

TEST_F(TransportEndToEndTest, DisconnectDuringAQueuedReconnectRemovesItWithinASecond) {
    // 10 s delays keep the queued reconnect pending well past the one-second limit, so the removal
    // has to come from the disconnect itself.
    set_reconnect_delays_for_testing(10s, 10s);
    ASSERT_TRUE(StartDevice());
    ASSERT_EQ(Okay("connected to " + serial_), Query("host:connect:" + serial_));
    device_->Disappear();
    ASSERT_TRUE(WaitUntil([&] { return Devices() == Okay(serial_ + "\toffline\n"); }));

    auto start = std::chrono::steady_clock::now();
    // find returning 0 means the reply begins with OKAY, whatever message follows.
    EXPECT_EQ(0u, Query("host:disconnect:" + serial_).find("OKAY"));
    EXPECT_TRUE(WaitUntil([&] { return Devices() == Okay(""); }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
