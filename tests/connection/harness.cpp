/*
 * Collects every log message of the process into one shared list while still passing each message
 * on to standard error, and runs the fdevent loop on its own thread for transport tests. The
 * TransportHarness constructor hooks the status callback, sets up transport registration, starts
 * the loop thread and waits for its thread id before the first task is posted. Run posts a task to
 * the loop and blocks for its result. AddTransport gives each transport one end of a socket pair,
 * queues its registration and polls until it shows up in transport_list. The destructor kicks
 * every transport on the loop, then stops and joins the loop and unhooks the callback.
 */
#include "harness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <list>

#include <android-base/logging.h>

#include "adb/client/transport_local.h"
#include "adb/connection.h"
#include "adb_status_hook.h"
#include "peer_wire.h"

using android::base::unique_fd;

namespace {

// Allocated with new and never destroyed, so a logger call from any thread during static
// destruction still finds both objects alive.
std::mutex& log_mutex = *new std::mutex();
std::vector<std::string>& log_lines = *new std::vector<std::string>();

// The message is appended under the lock, and the lock is released before forwarding, so writing
// to standard error never holds it.
void CapturingLogger(android::base::LogId id, android::base::LogSeverity severity,
                     const char* tag, const char* file, unsigned int line, const char* message) {
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.push_back(message);
    }
    android::base::StderrLogger(id, severity, tag, file, line, message);
}

}  // namespace

// Every LogCapture installs the same function over the shared list, so Lines returns messages from
// any earlier capture in the process as well.
LogCapture::LogCapture() {
    android::base::SetLogger(CapturingLogger);
    // The logging library sets itself up on first use; doing that here,
    // before any other thread logs, keeps that set-up off the threads.
    LOG(INFO) << "log capture on";
}

// Returns a copy, so callers scan it without holding the lock while other threads keep logging.
std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log_lines;
}

// Counts matching messages, not occurrences: a message that contains the text twice adds one.
size_t LogCapture::Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Lines()) {
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

// Polls Count every millisecond through WaitUntil and takes a fresh snapshot on each poll.
bool LogCapture::WaitForCount(const std::string& text, size_t n,
                              std::chrono::milliseconds bound) const {
    return WaitUntil([&] { return Count(text) >= n; }, bound);
}

// The index is into a snapshot taken by this call, so it matches what Lines returned only if
// nothing was logged in between.
long LogCapture::IndexOf(const std::string& text) const {
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
}

// The predicate is checked before the deadline, so a predicate that already holds returns true
// even with a zero bound. After the deadline passes, the next failed check returns false.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TransportHarness::TransportHarness() {
    // See LogCapture: the logging library's set-up stays off the threads.
    LOG(INFO) << "transport harness starting";
    // Each report records whether it ran on the loop thread by comparing against loop_tid_, which
    // stays 0 until the loop thread has reported its id.
    set_adb_status_callback([this](const std::string& serial, const std::string& state) {
        std::lock_guard<std::mutex> lock(status_mutex_);
        statuses_.push_back({serial, state, gettid() == loop_tid_});
    });
    setup_transport_registration();
    std::promise<pid_t> tid;
    // Capturing tid by reference is sound only because the constructor blocks on its future below
    // before tid goes out of scope.
    thread_ = std::thread([&tid] {
        tid.set_value(gettid());
        fdevent_run_loop();
    });
    loop_tid_ = tid.get_future().get();
    // The empty task returns only once the loop is taking posted work, so the constructor finishes
    // with the loop ready.
    Run([] {});
}

TransportHarness::~TransportHarness() {
    // Stops every connection still running, so that no connection thread
    // outlives the test.
    Run([] {
        // transport_lock is held across both lists so neither changes while they are walked.
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        for (const auto* list : {&transport_list, &pending_list}) {
            for (atransport* t : *list) t->KickConnection();
        }
    });
    // The loop is stopped only after the kick task has finished, because Run blocks until it has
    // run.
    fdevent_terminate_loop();
    thread_.join();
    // Cleared after the join, so no callback can push into statuses_ once this object is going
    // away.
    set_adb_status_callback(nullptr);
}

atransport* TransportHarness::AddTransport(const std::string& serial, unique_fd* device,
                                           TransportType type) {
    int sv[2];
    // sv[0] becomes the host end behind the connection and sv[1] the test's device end.
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    device->reset(sv[1]);
    // The reconnect callback gives up, so a transport whose connection fails is not retried. Each
    // transport starts offline.
    auto* t = new atransport([](atransport*) { return ReconnectResult::GiveUp; }, kCsOffline);
    t->serial = serial;
    t->SetConnection(std::make_shared<BlockingConnectionAdapter>(
            std::make_unique<FdConnection>(unique_fd(sv[0]))));
    t->type = type;
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        // Added to pending_list under transport_lock before its registration is queued.
        pending_list.push_front(t);
    }
    queue_transport_registration(t);
    // A failed wait is only recorded by EXPECT_TRUE, and t is returned either way.
    EXPECT_TRUE(WaitUntil([&] { return Registered(t); }));
    return t;
}

// Reads exactly one packet and fails if it is not CNXN. It then answers with the given version and
// payload size, using DeviceBanner() when banner is empty, and polls Online until the host has
// processed the answer.
bool TransportHarness::Handshake(atransport* t, int device, uint32_t version,
                                 uint32_t max_payload, const std::string& banner) {
    WirePacket cnxn;
    if (!ReadPacket(device, &cnxn) || cnxn.command != kCnxn) return false;
    if (!SendPacket(device, kCnxn, version, max_payload,
                    banner.empty() ? DeviceBanner() : banner)) {
        return false;
    }
    return WaitUntil([&] { return Online(t); });
}

bool TransportHarness::Registered(const atransport* t) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (const atransport* x : transport_list) {
        if (x == t) return true;
    }
    return false;
}

// online is read on the loop thread, which is where the transport's state is changed.
bool TransportHarness::Online(atransport* t) {
    return Run([t] { return t->online; });
}

// Returns a copy taken under status_mutex_.
std::vector<StatusReport> TransportHarness::Statuses() {
    std::lock_guard<std::mutex> lock(status_mutex_);
    return statuses_;
}
