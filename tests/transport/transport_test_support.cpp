/*
 * Test helpers for the transport code. FakeConnection keeps the command of each packet written and
 * counts Start, Stop and Reset calls. LoopThread runs the fdevent loop on its own thread after
 * setting up transport registration, and stops and joins it on destruction. RegisterFake marks a
 * FakeConnection-backed transport as pending, queues it for registration and polls until it is in
 * transport_list; ListDirectly skips all of that.
 */
#include "transport_test_support.h"

#include <future>

#include <gtest/gtest.h>

#include "adb/fdevent/fdevent.h"

// Only the command word is kept and the packet is dropped on return; every write reports success.
bool FakeConnection::Write(std::unique_ptr<apacket> packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.push_back(packet->msg.command);
    return true;
}

std::vector<uint32_t> FakeConnection::written_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

LoopThread::LoopThread() {
    setup_transport_registration();
    thread_ = std::thread([] { fdevent_run_loop(); });
}

LoopThread::~LoopThread() {
    fdevent_terminate_loop();
    thread_.join();
}

void LoopThread::Run(const std::function<void()>& fn) {
    std::promise<void> done;
    fdevent_post_to_loop([&] {
        fn();
        done.set_value();
    });
    // The wait is capped at ten seconds; on a timeout the ASSERT fails the test and returns from
    // Run.
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Both lists are guarded by transport_lock, which is held for the whole walk.
static bool InList(const std::list<atransport*>& list, const atransport* t) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (const atransport* x : list) {
        if (x == t) return true;
    }
    return false;
}

bool InTransportList(const atransport* t) {
    return InList(transport_list, t);
}

bool InPendingList(const atransport* t) {
    return InList(pending_list, t);
}

atransport* RegisterFake(const std::string& serial, TransportType type,
                         std::shared_ptr<FakeConnection>* connection, ReconnectCallback reconnect,
                         ConnectionState state) {
    auto* t = new atransport(std::move(reconnect), state);
    t->serial = serial;
    t->type = type;
    auto c = std::make_shared<FakeConnection>();
    t->SetConnection(c);
    if (connection) *connection = c;
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        // Listed as pending before it is queued, so InPendingList can see it while registration is
        // still outstanding.
        pending_list.push_front(t);
    }
    queue_transport_registration(t);
    // A timeout only records a failure; the transport is still returned.
    EXPECT_TRUE(WaitFor([t] { return InTransportList(t); }));
    return t;
}

atransport* ListDirectly(const std::string& serial, TransportType type, ConnectionState state) {
    auto* t = new atransport(nullptr, state);
    t->serial = serial;
    t->type = type;
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    transport_list.push_front(t);
    return t;
}
