// Registration through the socket pair on a running event loop,
// add_socket_transport and its outcomes, kicks and resets.

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/packet.h"
#include "adb/transport.h"
#include "adb/transport_reconnector.h"
#include "adb/transport_select.h"
#include "transport_test_support.h"

using android::base::unique_fd;
using namespace std::chrono_literals;

namespace {

struct SocketPair {
    unique_fd ours;
    unique_fd theirs;
};

// Creates a connected AF_UNIX stream pair. The check is EXPECT rather than ASSERT because a fatal
// gtest assertion cannot be used in a function that returns a value.
SocketPair MakeSocketPair() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    return {unique_fd(fds[0]), unique_fd(fds[1])};
}

// True when the other end of the pair was closed.
bool PeerClosed(const unique_fd& fd) {
    char c;
    // A read of 0 bytes is end-of-file, meaning the peer end was closed. While the peer is open
    // and has written nothing, this read blocks, so it is used only where the close is expected to
    // have happened already.
    return read(fd.get(), &c, 1) == 0;
}

// for_each_transport visits both the registered and the pending lists, so this finds a transport
// that find_transport_by_serial would miss. Returning false from the visitor stops the walk at the
// first match. The const_cast is needed because the visitor receives a const pointer.
atransport* FindBySerialAnywhere(const std::string& serial) {
    atransport* found = nullptr;
    for_each_transport([&](const atransport* t) {
        if (t->serial != serial) return true;
        found = const_cast<atransport*>(t);
        return false;
    });
    return found;
}

// find_transport_by_serial sees only registered transports, so this polls until the event loop has
// finished a queued registration. It returns null, and records a non-fatal failure, if WaitFor
// gives up.
atransport* WaitForRegistered(const std::string& serial) {
    atransport* t = nullptr;
    EXPECT_TRUE(WaitFor([&] {
        t = find_transport_by_serial(serial.c_str());
        return t != nullptr;
    }));
    return t;
}

// Holds the bool returned by add_socket_transport and the errno value it wrote through its
// out-parameter.
struct AddResult {
    bool ok;
    int error;
};

// Runs add_socket_transport on its own thread because the calls made here wait for the connection
// outcome. That leaves the test thread free to drive the loop or remove the transport. The lambda
// is mutable so the captured fd can be moved out again.
std::future<AddResult> AddInBackground(unique_fd fd, const std::string& serial) {
    return std::async(std::launch::async, [fd = std::move(fd), serial]() mutable {
        int error = 0;
        bool ok = add_socket_transport(std::move(fd), serial, 5555, 0, nullptr, false, &error);
        return AddResult{ok, error};
    });
}

}  // namespace

class Registration : public testing::Test {
  protected:
    LoopThread loop_;
};

TEST_F(Registration, RegisterStartsTheConnectionSendsCnxnAndLists) {
    std::shared_ptr<FakeConnection> c;
    // RegisterFake returns a transport that is already registered. The connection must be started
    // exactly once, and a CNXN must be its only packet.
    atransport* t = RegisterFake("dev", kLocalTransport, &c);
    EXPECT_TRUE(InTransportList(t));
    EXPECT_FALSE(InPendingList(t));
    EXPECT_EQ(1, c->starts);
    EXPECT_EQ(t, c->transport_);
    EXPECT_EQ((std::vector<uint32_t>{A_CNXN}), c->written_commands());
}

TEST_F(Registration, NewestRegistrationFirst) {
    atransport* a = RegisterFake("a", kLocalTransport);
    atransport* b = RegisterFake("b", kLocalTransport);
    // Registration pushes to the front of transport_list, so b, the later one, comes first. The
    // lock is held because the list is read directly.
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    EXPECT_EQ((std::list<atransport*>{b, a}), transport_list);
}

TEST_F(Registration, NoPermissionTransportIsListedButNotStarted) {
    std::shared_ptr<FakeConnection> c;
    // A transport in kCsNoPermissions still appears in the list, but its connection is never
    // started and nothing is written to it.
    atransport* t = RegisterFake("noperm", kLocalTransport, &c, nullptr, kCsNoPermissions);
    EXPECT_TRUE(InTransportList(t));
    EXPECT_EQ(0, c->starts);
    EXPECT_TRUE(c->written_commands().empty());
}

TEST_F(Registration, RemoveRecordUnlistsAndDeletes) {
    std::shared_ptr<FakeConnection> c;
    atransport* t = RegisterFake("gone", kLocalTransport, &c);
    // The waitable is taken before removal because the record itself is deleted. The shared_ptr
    // keeps the rendezvous readable afterwards.
    std::shared_ptr<ConnectionWaitable> w = t->connection_waitable();
    std::weak_ptr<FakeConnection> weak = c;
    // The test drops its own reference, so weak expires only once the deleted record has released
    // the connection.
    c.reset();

    // Deletion is asynchronous, which is why the checks below poll with WaitFor.
    remove_transport_entry(t);
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));  // the record released it
    EXPECT_FALSE(InTransportList(t));
    std::lock_guard<std::mutex> lock(w->mutex);
    EXPECT_TRUE(w->established);  // the destructor signalled failure
    EXPECT_FALSE(w->success);
}

TEST_F(Registration, RegisterAndRemoveFromOneThreadKeepTheirOrder) {
    // The transport is built by hand and placed in pending_list, the state that
    // queue_transport_registration works on.
    auto* t = new atransport(nullptr, kCsOffline);
    t->serial = "quick";
    auto c = std::make_shared<FakeConnection>();
    t->SetConnection(c);
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        pending_list.push_front(t);
    }
    std::weak_ptr<FakeConnection> weak = c;
    // The registration is queued and then removed from the same thread. An empty list afterwards
    // shows that the removal did not run before the registration.
    queue_transport_registration(t);
    remove_transport_entry(t);
    c.reset();
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
    EXPECT_EQ("", list_transports(false));
}

// ---- add_socket_transport ----

TEST_F(Registration, EmulatorAddReturnsAtOnceAndRegisters) {
    SocketPair pair = MakeSocketPair();
    int error = 0;
    // With true as the sixth argument, the call returns success without waiting for the device.
    // Registration then completes on the loop.
    ASSERT_TRUE(add_socket_transport(std::move(pair.ours), "emulator-5554", 5555, 1, nullptr, true,
                                     &error));
    atransport* t = WaitForRegistered("emulator-5554");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(kLocalTransport, t->type);
    EXPECT_EQ(kCsOffline, t->connection_state());
    // The transport stays offline because nothing has answered on the other end. use_tls reflects
    // the true passed to add_socket_transport.
    EXPECT_TRUE(t->use_tls);
}

TEST_F(Registration, DuplicateSerialIsRefusedTable) {
    // The table runs twice: once with the first holder of the serial only pending, and once with
    // it fully registered. Each case uses its own serial so the first pass cannot interfere with
    // the second.
    for (bool first_registered : {false, true}) {
        SCOPED_TRACE(first_registered ? "first registered" : "first pending");
        std::string serial = first_registered ? "10.0.0.1:5555" : "10.0.0.2:5555";
        atransport* first;
        if (first_registered) {
            SocketPair pair = MakeSocketPair();
            ASSERT_TRUE(add_socket_transport(std::move(pair.ours), serial, 5555, 1, nullptr, false,
                                             nullptr));
            first = WaitForRegistered(serial);
        } else {
            // The pending case is never registered. It only occupies the serial in pending_list.
            first = new atransport(nullptr, kCsOffline);
            first->serial = serial;
            std::lock_guard<std::recursive_mutex> lock(transport_lock);
            pending_list.push_front(first);
        }
        ASSERT_NE(nullptr, first);

        SocketPair second = MakeSocketPair();
        int error = 0;
        // The duplicate is refused at once with EALREADY, and its fd is closed, so the kept end
        // sees EOF. The first transport is neither kicked nor moved between lists.
        EXPECT_FALSE(add_socket_transport(std::move(second.ours), serial, 5555, 0, nullptr, false,
                                          &error));
        EXPECT_EQ(EALREADY, error);
        EXPECT_TRUE(PeerClosed(second.theirs));
        EXPECT_FALSE(first->kicked());
        EXPECT_EQ(first, FindBySerialAnywhere(serial));
        EXPECT_EQ(first_registered, InTransportList(first));
        EXPECT_EQ(!first_registered, InPendingList(first));
    }
}

TEST_F(Registration, NoAnswerTimesOutAndTheTransportStaysOffline) {
    // The connect wait is shortened so the timeout path finishes in about 100 ms.
    set_transport_connect_wait_for_testing(100ms);
    SocketPair pair = MakeSocketPair();
    int error = 0;
    // Nothing ever answers on the other end. The call fails with ETIMEDOUT, yet the transport
    // remains registered as offline.
    EXPECT_FALSE(add_socket_transport(std::move(pair.ours), "silent:5555", 5555, 0, nullptr, false,
                                      &error));
    EXPECT_EQ(ETIMEDOUT, error);
    atransport* t = WaitForRegistered("silent:5555");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(kCsOffline, t->connection_state());
    // The short list has one line per transport: the serial, a tab, the state and a newline.
    EXPECT_EQ("silent:5555\toffline\n", list_transports(false));
}

TEST_F(Registration, AcceptedDeviceSucceeds) {
    SocketPair pair = MakeSocketPair();
    auto result = AddInBackground(std::move(pair.ours), "ok:5555");
    atransport* t = WaitForRegistered("ok:5555");
    ASSERT_NE(nullptr, t);
    // The device's answer is simulated on the loop: the state becomes kCsDevice and
    // SignalConnected(true) wakes the waiting add, which then reports success.
    loop_.Run([t] {
        t->set_connection_state(kCsDevice);
        t->SignalConnected(true);
    });
    // The wait is bounded so that a lost wakeup fails the test instead of hanging it.
    ASSERT_EQ(std::future_status::ready, result.wait_for(10s));
    AddResult r = result.get();
    EXPECT_TRUE(r.ok);
}

TEST_F(Registration, RefusedKeysGivePermissionError) {
    SocketPair pair = MakeSocketPair();
    auto result = AddInBackground(std::move(pair.ours), "refuses:5555");
    atransport* t = WaitForRegistered("refuses:5555");
    ASSERT_NE(nullptr, t);
    // A signalled connection left in kCsUnauthorized makes the waiter fail with EPERM. The
    // transport stays listed as unauthorized.
    loop_.Run([t] {
        t->set_connection_state(kCsUnauthorized);
        t->SignalConnected(true);
    });
    ASSERT_EQ(std::future_status::ready, result.wait_for(10s));
    AddResult r = result.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(EPERM, r.error);
    EXPECT_EQ("refuses:5555\tunauthorized\n", list_transports(false));
}

// The real 10 s wait: the deletion must wake the waiter long before.
TEST_F(Registration, TransportDeletedWhileWaitingWakesTheWaiter) {
    SocketPair pair = MakeSocketPair();
    auto start = std::chrono::steady_clock::now();
    auto result = AddInBackground(std::move(pair.ours), "dropped:5555");
    atransport* t = WaitForRegistered("dropped:5555");
    ASSERT_NE(nullptr, t);
    // Removing the record signals failure on its waitable, as RemoveRecordUnlistsAndDeletes shows.
    // The waiting add wakes and reports ETIMEDOUT.
    remove_transport_entry(t);
    ASSERT_EQ(std::future_status::ready, result.wait_for(10s));
    AddResult r = result.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ETIMEDOUT, r.error);
    // An 8 s limit, under the 10 s wait, shows the wakeup came from the deletion rather than from
    // the wait running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// The outcome is signalled and the transport deleted at once: the waiter
// reads only the shared rendezvous, never the deleted record.
TEST_F(Registration, OutcomeSurvivesTheTransport) {
    SocketPair pair = MakeSocketPair();
    auto result = AddInBackground(std::move(pair.ours), "brief:5555");
    atransport* t = WaitForRegistered("brief:5555");
    ASSERT_NE(nullptr, t);
    // Both steps run in one loop closure, so the record can be gone before the waiter reads the
    // outcome. EPERM is still reported.
    loop_.Run([t] {
        t->set_connection_state(kCsUnauthorized);
        t->SignalConnected(true);
        remove_transport_entry(t);
    });
    ASSERT_EQ(std::future_status::ready, result.wait_for(10s));
    AddResult r = result.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(EPERM, r.error);
    // Deletion is asynchronous, so the test polls until the list is empty.
    EXPECT_TRUE(WaitFor([] { return list_transports(false).empty(); }));
}

TEST_F(Registration, ConcurrentAddsWithOneDuplicatePair) {
    std::vector<std::string> serials;
    // Eight distinct serials, plus a copy of serials[3] at index 8, give nine concurrent adds.
    for (int i = 0; i < 8; ++i) serials.push_back("10.1.0." + std::to_string(i) + ":5555");
    serials.push_back(serials[3]);

    std::vector<SocketPair> pairs;
    for (size_t i = 0; i < serials.size(); ++i) pairs.push_back(MakeSocketPair());
    std::vector<int> errors(serials.size(), 0);
    // vector<bool> packs its elements into shared words, so writes from different threads could
    // touch the same memory. char gives each thread its own byte.
    std::vector<char> oks(serials.size(), 0);  // not vector<bool>: one element per thread
    std::vector<std::thread> threads;
    // All threads spin on go, so the nine adds start together and contend for the same serial.
    std::atomic<bool> go{false};
    for (size_t i = 0; i < serials.size(); ++i) {
        // i is captured by value, and each thread moves only its own pairs[i].ours.
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            int error = 0;
            oks[i] = add_socket_transport(std::move(pairs[i].ours), serials[i], 5555, 1, nullptr,
                                          false, &error);
            errors[i] = error;
        });
    }
    go = true;
    for (auto& th : threads) th.join();

    // Exactly one of the two adds with the same serial wins, but which one depends on timing. If
    // oks[3] is true, index 8 is the refused one; otherwise it is index 3.
    EXPECT_NE(oks[3], oks[8]);
    size_t refused = oks[3] ? 8 : 3;
    EXPECT_EQ(EALREADY, errors[refused]);
    EXPECT_TRUE(PeerClosed(pairs[refused].theirs));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(nullptr, WaitForRegistered(serials[i])) << serials[i];
    }
    std::string list = list_transports(false);
    // The short list has one newline per transport, so a count of 8 shows the duplicate serial was
    // registered once.
    EXPECT_EQ(8, std::count(list.begin(), list.end(), '\n')) << list;
}

// ---- Kicks and resets ----

TEST_F(Registration, KickRegisteredTransportKicksOrResetsOnlyRegistered) {
    std::shared_ptr<FakeConnection> kicked_c, reset_c;
    atransport* k = RegisterFake("k", kLocalTransport, &kicked_c);
    atransport* r = RegisterFake("r", kLocalTransport, &reset_c);

    auto* pending = new atransport(nullptr, kCsOffline);
    auto pending_c = std::make_shared<FakeConnection>();
    pending->SetConnection(pending_c);
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        pending_list.push_front(pending);
    }

    // false stops the connection and true resets it. A transport that is only pending is left
    // untouched.
    kick_registered_transport(k, false);
    kick_registered_transport(r, true);
    kick_registered_transport(pending, false);
    EXPECT_EQ(1, kicked_c->stops);
    EXPECT_EQ(1, reset_c->resets);
    EXPECT_EQ(0, reset_c->stops);
    EXPECT_FALSE(pending->kicked());
    EXPECT_EQ(0, pending_c->stops + pending_c->resets);
    EXPECT_TRUE(k->kicked());
    EXPECT_TRUE(r->kicked());
}

TEST_F(Registration, KickAllTcpDevicesLeavesOthersAndPending) {
    std::shared_ptr<FakeConnection> tcp_c, other_c;
    atransport* tcp = RegisterFake("tcp", kLocalTransport, &tcp_c);
    atransport* other = RegisterFake("other", kAnyTransport, &other_c);
    auto* pending = new atransport(nullptr, kCsOffline);
    pending->type = kLocalTransport;
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        pending_list.push_front(pending);
    }
    // Only registered transports of type kLocalTransport are kicked. The kAnyTransport one and the
    // pending local one are not.
    kick_all_tcp_devices();
    EXPECT_TRUE(tcp->kicked());
    EXPECT_EQ(1, tcp_c->stops);
    EXPECT_FALSE(other->kicked());
    EXPECT_EQ(0, other_c->stops);
    EXPECT_FALSE(pending->kicked());
}

TEST_F(Registration, ResetListsKicksRegisteredAndForgetsBothLists) {
    std::shared_ptr<FakeConnection> c;
    atransport* registered = RegisterFake("reg", kLocalTransport, &c);
    auto* pending = new atransport(nullptr, kCsOffline);
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        pending_list.push_front(pending);
    }
    std::shared_ptr<ConnectionWaitable> w = registered->connection_waitable();

    // Registered transports are stopped and both lists are emptied. Pending transports are dropped
    // without being kicked.
    reset_transport_lists();
    EXPECT_EQ(1, c->stops);
    EXPECT_TRUE(registered->kicked());
    EXPECT_FALSE(pending->kicked());
    // transport_lock is taken before w->mutex, the same order as RemoveRecordUnlistsAndDeletes.
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    EXPECT_TRUE(transport_list.empty());
    EXPECT_TRUE(pending_list.empty());
    std::lock_guard<std::mutex> waitable_lock(w->mutex);
    EXPECT_FALSE(w->established);  // the record is left allocated
}

TEST_F(Registration, KickAllTransportsStopsTheReconnectorAndKicksEveryone) {
    // The reconnector is started on the loop first, so kick_all_transports, also run on the loop,
    // has one to stop.
    loop_.Run([] { start_reconnector_once(); });
    std::shared_ptr<FakeConnection> a_c, b_c;
    atransport* a = RegisterFake("a", kLocalTransport, &a_c);
    atransport* b = RegisterFake("b", kAnyTransport, &b_c);
    loop_.Run([] { kick_all_transports(); });
    EXPECT_TRUE(a->kicked());
    EXPECT_TRUE(b->kicked());
    // Each connection is stopped exactly once, whatever the transport's type.
    EXPECT_EQ(1, a_c->stops);
    EXPECT_EQ(1, b_c->stops);
}

TEST_F(Registration, StateChangesShowInTheList) {
    std::shared_ptr<FakeConnection> c;
    atransport* t = RegisterFake("10.0.0.9:5555", kLocalTransport, &c);
    std::vector<std::string> lists;
    // Both state changes and both list reads happen in one loop closure, so each snapshot shows
    // the state set just before it.
    loop_.Run([&] {
        t->set_connection_state(kCsAuthorizing);
        lists.push_back(list_transports(false));
        t->set_connection_state(kCsDevice);
        lists.push_back(list_transports(false));
    });
    EXPECT_EQ((std::vector<std::string>{"10.0.0.9:5555\tauthorizing\n",
                                        "10.0.0.9:5555\tdevice\n"}),
              lists);
}
