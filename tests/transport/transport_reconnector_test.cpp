// Teardown after a connection failure and the background reconnection, with
// fake reconnect callbacks and shortened delays (one test keeps the real
// first delay).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "adb/transport.h"
#include "adb/transport_reconnector.h"
#include "adb/transport_select.h"
#include "transport_test_support.h"

using namespace std::chrono_literals;

namespace {

// The record was deleted: its destructor signalled failure to the rendezvous.
bool Deleted(const std::shared_ptr<ConnectionWaitable>& w) {
    // The destructor signals from another thread, so the flags are read under the waitable's
    // mutex.
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->established && !w->success;
}

// Counts attempts and answers from a script; Reconnected installs a fresh
// FakeConnection first.
struct ScriptedReconnect {
    std::mutex mutex;
    std::vector<ReconnectResult> script;  // the last answer repeats
    std::atomic<int> calls{0};
    std::shared_ptr<FakeConnection> newest;

    ReconnectCallback callback() {
        return [this](atransport* t) {
            std::lock_guard<std::mutex> lock(mutex);
            // The index is clamped to the last entry: with {TryAgain, Reconnected}, call 0 answers
            // TryAgain and every later call answers Reconnected. The script must not be empty,
            // since size() - 1 would wrap.
            size_t i = std::min(static_cast<size_t>(calls.load()), script.size() - 1);
            ++calls;
            ReconnectResult r = script[i];
            if (r == ReconnectResult::Reconnected) {
                // The new connection is installed before Reconnected is returned, and newest lets
                // the test watch it start and write. The mutex is held because the test reads
                // newest from its own thread.
                newest = std::make_shared<FakeConnection>();
                t->SetConnection(newest);
            }
            return r;
        };
    }
};

}  // namespace

TEST(ReconnectAttempt, OrderedByDeadlineThenAddress) {
    auto now = std::chrono::steady_clock::now();
    // These addresses are only compared by the ordering and are never dereferenced.
    atransport* low = reinterpret_cast<atransport*>(0x1000);
    atransport* high = reinterpret_cast<atransport*>(0x2000);
    struct Case {
        ReconnectAttempt a, b;
        bool less;
    };
    // An earlier deadline sorts first whatever the address; with equal deadlines the lower address
    // sorts first; the third field plays no part, so the last pair compares equal both ways.
    const Case cases[] = {
            {{high, now, 0}, {low, now + 1ns, 0}, true},
            {{low, now + 1ns, 0}, {high, now, 0}, false},
            {{low, now, 5}, {high, now, 0}, true},
            {{high, now, 0}, {low, now, 5}, false},
            {{low, now, 0}, {low, now, 7}, false},  // same deadline and transport: equal
    };
    for (const auto& c : cases) EXPECT_EQ(c.less, c.a < c.b);
}

class Reconnector : public testing::Test {
  protected:
    void SetUp() override {
        // Both delays are cut to 5 ms, and the reconnector is started on the loop thread, where
        // each Destroy also runs.
        set_reconnect_delays_for_testing(5ms, 5ms);
        loop_.Run([] { start_reconnector_once(); });
    }

    void Destroy(atransport* t) {
        loop_.Run([t] { destroy_transport(t); });
    }

    LoopThread loop_;
};

TEST_F(Reconnector, FailedTcpDeviceIsDialledAgainAndKeepsItsIdentity) {
    ScriptedReconnect script;
    script.script = {ReconnectResult::TryAgain, ReconnectResult::Reconnected};
    std::shared_ptr<FakeConnection> old_c;
    atransport* t = RegisterFake("10.0.0.1:5555", kLocalTransport, &old_c, script.callback());
    uint64_t id = t->id;
    // Taking a key before the failure lets the check below show that teardown forgets the keys.
    t->AdvanceAuthKey();

    // Teardown of a TCP device stops its old connection once but keeps the record in the list
    // while reconnection is pending.
    Destroy(t);
    EXPECT_EQ(1, old_c->stops);
    EXPECT_EQ(nullptr, t->CurrentAuthKey());  // keys forgotten
    EXPECT_TRUE(InTransportList(t));

    // The first call answers TryAgain and the second installs and starts a fresh connection, which
    // is why two calls are expected.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(script.mutex);
        return script.newest && script.newest->starts == 1;
    }));
    EXPECT_EQ(2, script.calls);
    EXPECT_TRUE(InTransportList(t));
    // Same id and serial: the existing record is reused for the new connection.
    EXPECT_EQ(id, t->id);
    EXPECT_EQ("10.0.0.1:5555", t->serial);
    EXPECT_EQ(t, script.newest->transport_);
    // CNXN sent again: it leaves on the connection's write thread, which may
    // not have run yet when the start is seen.
    EXPECT_TRUE(WaitFor([&] { return !script.newest->written_commands().empty(); }));
}

TEST_F(Reconnector, UnreachableDeviceGetsTwentyOneAttemptsThenGoes) {
    ScriptedReconnect script;
    script.script = {ReconnectResult::TryAgain};
    atransport* t = RegisterFake("10.0.0.2:5555", kLocalTransport, nullptr, script.callback());
    auto w = t->connection_waitable();
    Destroy(t);
    ASSERT_TRUE(WaitFor([&] { return Deleted(w); }));
    // With TryAgain every time, the transport gets 21 attempts in all before its record is deleted
    // and the list is empty.
    EXPECT_EQ(21, script.calls);
    EXPECT_EQ("", list_transports(false));
}

TEST_F(Reconnector, GiveUpRemovesAtTheFirstAttempt) {
    ScriptedReconnect script;
    script.script = {ReconnectResult::GiveUp};
    atransport* t = RegisterFake("emulator-5554", kLocalTransport, nullptr, script.callback());
    auto w = t->connection_waitable();
    Destroy(t);
    ASSERT_TRUE(WaitFor([&] { return Deleted(w); }));
    // GiveUp ends it after one attempt, with no retry.
    EXPECT_EQ(1, script.calls);
}

TEST_F(Reconnector, KickedOrNonTcpTransportsAreRemovedWithoutAttempt) {
    // A kicked TCP transport and a transport that is not TCP are both deleted without any
    // reconnect call.
    for (bool tcp : {true, false}) {
        ScriptedReconnect script;
        script.script = {ReconnectResult::Reconnected};
        std::shared_ptr<FakeConnection> c;
        atransport* t = RegisterFake(tcp ? "kicked:5555" : "not-tcp",
                                     tcp ? kLocalTransport : kAnyTransport, &c, script.callback());
        auto w = t->connection_waitable();
        if (tcp) kick_registered_transport(t, false);
        Destroy(t);
        ASSERT_TRUE(WaitFor([&] { return Deleted(w); }));
        EXPECT_EQ(0, script.calls);
    }
}

TEST_F(Reconnector, KickOfAQueuedTransportRemovesItBeforeItsDeadline) {
    // 60 s delays keep the transport waiting in the queue, so deletion well under 30 s can only
    // come from the kick.
    set_reconnect_delays_for_testing(60s, 60s);
    ScriptedReconnect script;
    script.script = {ReconnectResult::Reconnected};
    atransport* t = RegisterFake("queued:5555", kLocalTransport, nullptr, script.callback());
    auto w = t->connection_waitable();
    Destroy(t);
    auto start = std::chrono::steady_clock::now();
    kick_registered_transport(t, false);
    ASSERT_TRUE(WaitFor([&] { return Deleted(w); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(0, script.calls);
}

TEST_F(Reconnector, KickDuringASuccessfulAttemptStillDisconnects) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto newest = std::make_shared<FakeConnection>();
    std::atomic<int> calls{0};
    auto callback = [&](atransport* t) {
        // Only the first call fulfils the promise, since a second set_value on it would throw.
        if (calls++ == 0) entered.set_value();
        released.wait();
        t->SetConnection(newest);
        return ReconnectResult::Reconnected;
    };
    atransport* t = RegisterFake("slow:5555", kLocalTransport, nullptr, callback);
    auto w = t->connection_waitable();
    Destroy(t);
    // The kick lands while the callback is blocked inside its attempt; once released, the attempt
    // answers Reconnected, yet the new connection is never started and the record is removed.
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(10s));
    kick_registered_transport(t, false);
    release.set_value();

    ASSERT_TRUE(WaitFor([&] { return Deleted(w); }));
    EXPECT_EQ(0, newest->starts);
    EXPECT_EQ(1, calls);
    EXPECT_EQ("", list_transports(false));
}

TEST_F(Reconnector, AfterStopATransportStaysOfflineUntouched) {
    // Once stopped, the reconnector takes no new work: after teardown the record stays in the
    // list, offline, with no attempt and no deletion.
    loop_.Run([] { transport_reconnector.Stop(); });
    ScriptedReconnect script;
    script.script = {ReconnectResult::Reconnected};
    atransport* t = RegisterFake("late:5555", kLocalTransport, nullptr, script.callback());
    auto w = t->connection_waitable();
    Destroy(t);
    std::this_thread::sleep_for(100ms);  // many times the shortened delay
    EXPECT_EQ(0, script.calls);
    EXPECT_FALSE(Deleted(w));
    EXPECT_TRUE(InTransportList(t));
}

TEST_F(Reconnector, StopRemovesEveryQueuedTransport) {
    set_reconnect_delays_for_testing(60s, 60s);
    ScriptedReconnect script;
    script.script = {ReconnectResult::Reconnected};
    atransport* a = RegisterFake("qa:5555", kLocalTransport, nullptr, script.callback());
    atransport* b = RegisterFake("qb:5555", kLocalTransport, nullptr, script.callback());
    auto wa = a->connection_waitable();
    auto wb = b->connection_waitable();
    Destroy(a);
    Destroy(b);
    // Stop deletes both queued records without calling either callback.
    loop_.Run([] { transport_reconnector.Stop(); });
    ASSERT_TRUE(WaitFor([&] { return Deleted(wa) && Deleted(wb); }));
    EXPECT_EQ(0, script.calls);
}

TEST_F(Reconnector, AttemptsRunOneAtATime) {
    std::atomic<int> running{0}, most{0}, calls{0};
    auto callback = [&](atransport*) {
        // running counts attempts in progress, and most keeps the highest count seen.
        int now = ++running;
        int seen = most.load();
        // compare_exchange_weak reloads seen when it fails, so the loop ends once most holds now
        // or another thread has stored a larger value.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        ++calls;
        return ReconnectResult::TryAgain;
    };
    atransport* a = RegisterFake("pa:5555", kLocalTransport, nullptr, callback);
    atransport* b = RegisterFake("pb:5555", kLocalTransport, nullptr, callback);
    auto wa = a->connection_waitable();
    auto wb = b->connection_waitable();
    // Both are torn down in one loop task, so both are queued together.
    loop_.Run([a, b] {
        destroy_transport(a);
        destroy_transport(b);
    });
    ASSERT_TRUE(WaitFor([&] { return Deleted(wa) && Deleted(wb); }));
    // 21 attempts for each of the two transports give 42, and a peak of 1 shows no two attempts
    // overlapped.
    EXPECT_EQ(42, calls);
    EXPECT_EQ(1, most);
}

TEST_F(Reconnector, RestartForgetsQueuedAndInFlightTransports) {
    set_reconnect_delays_for_testing(50ms, 50ms);
    ScriptedReconnect queued_script;
    queued_script.script = {ReconnectResult::Reconnected};
    atransport* queued = RegisterFake("rq:5555", kLocalTransport, nullptr, queued_script.callback());

    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto newest = std::make_shared<FakeConnection>();
    auto callback = [&](atransport* t) {
        entered.set_value();
        released.wait();
        t->SetConnection(newest);
        return ReconnectResult::Reconnected;
    };
    // The delay in force when a transport is torn down sets its deadline: 1 ms makes in_flight's
    // attempt start quickly, and 50 ms gives queued a deadline still ahead at the reset.
    set_reconnect_delays_for_testing(1ms, 1ms);
    atransport* in_flight = RegisterFake("rf:5555", kLocalTransport, nullptr, callback);
    Destroy(in_flight);
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(10s));
    set_reconnect_delays_for_testing(50ms, 50ms);
    Destroy(queued);

    // The lists are reset while in_flight is blocked in its callback and queued is still waiting
    // for its deadline.
    reset_transport_lists();
    release.set_value();
    std::this_thread::sleep_for(200ms);  // past the queued transport's deadline
    EXPECT_EQ(0, queued_script.calls);
    EXPECT_EQ(0, newest->starts);
    // Neither record was deleted: after the reset no attempt is made for queued, and in_flight's
    // new connection is not started.
    EXPECT_FALSE(Deleted(in_flight->connection_waitable()));
    EXPECT_FALSE(Deleted(queued->connection_waitable()));
}

TEST_F(Reconnector, StopDoesNotWaitForAnAttemptInFlight) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto callback = [&](atransport*) {
        entered.set_value();
        released.wait();  // a dial that takes its time
        return ReconnectResult::TryAgain;
    };
    atransport* t = RegisterFake("slow:5555", kLocalTransport, nullptr, callback);
    auto w = t->connection_waitable();
    Destroy(t);
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(10s));

    // Stop is issued from a separate thread, so a Stop that waited for the blocked callback shows
    // up as a timeout here instead of a hung test.
    auto stopped = std::async(std::launch::async,
                              [this] { loop_.Run([] { transport_reconnector.Stop(); }); });
    bool returned = stopped.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Stop waited for the attempt";
    // The attempt is still in flight, so its transport is not yet deleted.
    EXPECT_FALSE(Deleted(w));
    release.set_value();
    // Once the attempt ends, its transport goes like the queued ones.
    EXPECT_TRUE(WaitFor([&] { return Deleted(w); }));
    // Makes sure the async task is over before the locals it uses go away.
    stopped.wait();
}

// The real first delay of 250 ms.
TEST(ReconnectorRealDelay, FirstAttemptAfterAQuarterSecond) {
    // This test sets no test delays, so the reconnector uses its own first delay.
    LoopThread loop;
    loop.Run([] { start_reconnector_once(); });
    std::promise<std::chrono::steady_clock::time_point> attempted;
    auto callback = [&](atransport*) {
        attempted.set_value(std::chrono::steady_clock::now());
        return ReconnectResult::GiveUp;
    };
    atransport* t = RegisterFake("real:5555", kLocalTransport, nullptr, callback);
    auto start = std::chrono::steady_clock::now();
    loop.Run([t] { destroy_transport(t); });
    auto f = attempted.get_future();
    ASSERT_EQ(std::future_status::ready, f.wait_for(10s));
    // At least 250 ms pass between teardown and the first attempt.
    EXPECT_GE(f.get() - start, 250ms);
}
