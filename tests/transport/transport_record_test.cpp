// The transport record on its own: ids, defaults, features, target matching,
// the rendezvous, disconnect callbacks, kicks and the key queue with no keys.

#include <errno.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <android-base/logging.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>

#include "adb/packet.h"
#include "adb/transport.h"
#include "transport_test_support.h"

using namespace std::chrono_literals;

namespace {

// Points at the Kicks fixture's vector only while a Kicks test runs; otherwise it is null and
// capture_logger drops the message.
std::vector<std::string>* captured_lines = nullptr;

// Keeps only the message text and ignores the log id, severity, tag, file and line.
void capture_logger(android::base::LogId, android::base::LogSeverity, const char*, const char*,
                    unsigned int, const char* message) {
    if (captured_lines) captured_lines->push_back(message);
}

size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    // StartsWith gives a bool, which counts as 1 when added.
    for (const auto& line : lines) n += android::base::StartsWith(line, prefix);
    return n;
}

}  // namespace

// The counts assume no transport was made earlier in this executable. next_transport_id takes an
// id as well: after a gets 1 and b gets 2 the call returns 3, so c gets 4.
TEST(TransportRecord, IdsStartAtOneAndAreNeverReused) {
    atransport a(nullptr, kCsOffline);
    atransport b(nullptr, kCsOffline);
    EXPECT_EQ(1u, a.id);
    EXPECT_EQ(2u, b.id);
    EXPECT_EQ(3u, next_transport_id());
    atransport c(nullptr, kCsOffline);
    EXPECT_EQ(4u, c.id);
}

TEST(TransportRecord, NewTransportDefaults) {
    atransport t(nullptr, kCsConnecting);
    EXPECT_FALSE(t.online);
    EXPECT_EQ(kAnyTransport, t.type);
    EXPECT_FALSE(t.IsTcpDevice());
    EXPECT_EQ("<unknown>", t.serial_name());
    EXPECT_FALSE(t.use_tls);
    EXPECT_FALSE(t.kicked());
    EXPECT_TRUE(t.features().empty());
    EXPECT_EQ(A_PROTOCOL_VERSION_MIN, t.protocol_version);
    EXPECT_EQ(static_cast<size_t>(MAX_PACKET_PAYLOAD), t.max_payload);
    EXPECT_EQ(kCsConnecting, t.connection_state());
    EXPECT_EQ(nullptr, t.connection());
    EXPECT_EQ(nullptr, t.GetUsbHandle());
    EXPECT_NE(nullptr, t.connection_waitable());

    // Once it has a serial and the local type, the record reports that serial as its name and
    // counts as a TCP device; with the default kAnyTransport it did not.
    t.serial = "1.2.3.4:5555";
    t.type = kLocalTransport;
    EXPECT_EQ("1.2.3.4:5555", t.serial_name());
    EXPECT_TRUE(t.IsTcpDevice());
}

TEST(TransportRecord, StateChangesBeforeAnyLoopRuns) {
    atransport t(nullptr, kCsOffline);
    t.set_connection_state(kCsDevice);
    EXPECT_EQ(kCsDevice, t.connection_state());
}

// ---- Features ----

TEST(Features, LocalListHoldsTheSeventeenNamesInOrder) {
    // The order matters, as the lists are compared element by element.
    const FeatureList expected = {"shell_v2",
                                  "cmd",
                                  "stat_v2",
                                  "ls_v2",
                                  "fixed_push_mkdir",
                                  "apex",
                                  "abb",
                                  "fixed_push_symlink_timestamp",
                                  "abb_exec",
                                  "remount_shell",
                                  "track_app",
                                  "sendrecv_v2",
                                  "sendrecv_v2_brotli",
                                  "sendrecv_v2_lz4",
                                  "sendrecv_v2_zstd",
                                  "sendrecv_v2_dry_run_send",
                                  "openscreen_mdns"};
    EXPECT_EQ(expected, local_feature_list());
    // Both calls return the same address, so the list is one shared object and is not rebuilt on
    // each call.
    EXPECT_EQ(&local_feature_list(), &local_feature_list());

    std::string text = android::base::Join(local_feature_list(), ",");
    // The joined text is 219 characters, and with the 15-character "host::features=" prefix it is
    // 234; parsing the joined text gives back the same list.
    EXPECT_EQ(219u, text.size());
    EXPECT_EQ(234u, ("host::features=" + text).size());
    EXPECT_EQ(local_feature_list(), parse_feature_list(text));
}

TEST(Features, ParseTable) {
    struct Case {
        std::string text;
        FeatureList expected;
    };
    // The text is split at every comma with nothing trimmed or dropped: empty text gives an empty
    // list, "a,,b," gives four entries including two empty ones, and a trailing space stays part
    // of its name.
    const Case cases[] = {
            {"", {}},
            {"a", {"a"}},
            {"a,b", {"a", "b"}},
            {"a,,b", {"a", "", "b"}},
            {"a,,b,", {"a", "", "b", ""}},
            {",", {"", ""}},
            {"shell_v2 ,cmd", {"shell_v2 ", "cmd"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, parse_feature_list(c.text)) << "text: '" << c.text << "'";
    }
}

TEST(Features, UsableOnlyWhenBothSidesHaveIt) {
    struct Case {
        FeatureList peer;
        std::string name;
        bool usable;
    };
    // A feature is usable only when the name is in both the peer list and the local list. The
    // empty name fails even when the peer lists it, since the local list has no empty entry.
    const Case cases[] = {
            {{"shell_v2", "cmd"}, "cmd", true},
            {{"openscreen_mdns"}, "openscreen_mdns", true},
            {{"push_sync"}, "push_sync", false},  // the peer has it, this side doesn't
            {{}, "cmd", false},                   // this side has it, the peer doesn't
            {{"Shell_v2"}, "Shell_v2", false},    // exact, case-sensitive
            {{"shell_v2"}, "Shell_v2", false},
            {{""}, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.usable, feature_usable(c.peer, c.name)) << "name: '" << c.name << "'";
    }
}

TEST(Features, SetFeaturesReplacesThePeerList) {
    atransport t(nullptr, kCsOffline);
    // Each call replaces the whole list, and empty text leaves it empty, as parse_feature_list
    // does.
    t.SetFeatures("shell_v2,cmd");
    EXPECT_EQ((FeatureList{"shell_v2", "cmd"}), t.features());
    t.SetFeatures("");
    EXPECT_TRUE(t.features().empty());
}

// ---- Target matching ----

TEST(MatchesTarget, Table) {
    atransport tcp(nullptr, kCsDevice);
    tcp.serial = "192.168.1.20:5555";
    tcp.type = kLocalTransport;
    tcp.product = "my prod";
    tcp.model = "Pixel 7!";
    tcp.device = "panther";

    atransport ipv6(nullptr, kCsDevice);
    ipv6.serial = "[::1]:5555";
    ipv6.type = kLocalTransport;

    atransport other(nullptr, kCsDevice);  // same serial text, but not a TCP device
    other.serial = "192.168.1.20:5555";

    atransport unnamed(nullptr, kCsDevice);
    unnamed.type = kLocalTransport;

    struct Case {
        const atransport* t;
        std::string target;
        bool matches;
    };
    // A bare host matches by taking the serial's port; one "tcp:" or "udp:" prefix is accepted,
    // but not two. model: compares against a sanitised model, where the space and '!' of "Pixel
    // 7!" each become '_'. product: is compared exactly, and an empty target matches any record.
    const Case cases[] = {
            {&tcp, "192.168.1.20:5555", true},
            {&tcp, "tcp:192.168.1.20:5555", true},
            {&tcp, "udp:192.168.1.20:5555", true},
            {&tcp, "udp:192.168.1.20", true},
            {&tcp, "192.168.1.20", true},  // the serial's port is taken
            {&tcp, "192.168.1.20:5556", false},
            {&tcp, "tcp:udp:192.168.1.20:5555", false},
            {&tcp, "192.168.1.2", false},
            {&tcp, "model:Pixel_7_", true},
            {&tcp, "model:Pixel 7!", false},
            {&tcp, "product:my_prod", false},  // no sanitising for the product
            {&tcp, "product:my prod", true},
            {&tcp, "product:my pro", false},
            {&tcp, "product:my prodd", false},
            {&tcp, "device:panther", true},
            {&tcp, "device:", false},
            {&tcp, "panther", false},
            {&tcp, "", true},  // the device path is always empty
            {&ipv6, "[::1]:5555", true},
            {&ipv6, "tcp:[::1]:5555", true},
            {&ipv6, "[::1]", false},  // a bracketed host needs its port
            {&ipv6, "::1", true},
            {&other, "192.168.1.20:5555", true},
            {&other, "192.168.1.20", false},  // host matching is for TCP devices only
            {&other, "tcp:192.168.1.20:5555", false},
            {&unnamed, "", true},
            {&unnamed, "model:", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.matches, c.t->MatchesTarget(c.target))
                << "serial '" << c.t->serial << "', target '" << c.target << "'";
    }
}

TEST(MatchesTarget, QualifierTable) {
    struct Case {
        std::string target;
        const char* prefix;
        std::string value;
        bool sanitize;
        bool matches;
    };
    // An empty target matches only an empty value, and "model:" with nothing after it does not.
    // Otherwise the text after the prefix must equal the whole value, sanitised when asked: space,
    // '-' and each byte of a two-byte character become one '_' apiece.
    const Case cases[] = {
            {"", "model:", "", true, true},
            {"", "model:", "x", true, false},
            {"model:", "model:", "", true, false},
            {"model:a_b", "model:", "a b", true, true},
            {"model:a_b", "model:", "a b", false, false},
            {"model:a b", "model:", "a b", false, true},
            {"model:a_b", "model:", "a-b\xc3", true, false},  // one '_' per byte
            {"model:a_b__", "model:", "a-b\xc3\xa9", true, true},
            {"product:ab", "model:", "ab", true, false},
            {"model:ab", "model:", "abc", true, false},
            {"model:abc", "model:", "ab", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.matches, qualifier_matches(c.target, c.prefix, c.value, c.sanitize))
                << "target '" << c.target << "', value '" << c.value << "'";
    }
}

// ---- Rendezvous ----

TEST(ConnectionWaitable, FirstSignalWins) {
    ConnectionWaitable w;
    // The first signal sets the result; the later (false, true) call changes nothing, unauthorized
    // included, and AwaitConnected returns the stored success at once.
    w.SignalConnected(true);
    w.SignalConnected(false, true);
    EXPECT_TRUE(w.established);
    EXPECT_TRUE(w.success);
    EXPECT_FALSE(w.unauthorized);
    EXPECT_TRUE(w.AwaitConnected(0ms));
}

TEST(ConnectionWaitable, TimesOutWithoutSignal) {
    ConnectionWaitable w;
    auto start = std::chrono::steady_clock::now();
    // With no signal the full timeout passes and the result is false.
    EXPECT_FALSE(w.AwaitConnected(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(ConnectionWaitable, FailureSignalWakesTheWaiterWithFalse) {
    ConnectionWaitable w;
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        // A failure signal wakes the waiter early with false and still marks the rendezvous as
        // established.
        w.SignalConnected(false);
    });
    EXPECT_FALSE(w.AwaitConnected(10s));
    EXPECT_TRUE(w.established);
    signaller.join();
}

TEST(ConnectionWaitable, DeletedTransportWakesTheWaiterAtOnce) {
    // Made on the heap so another thread can delete it; the waitable is held through a shared_ptr
    // and outlives the record, and the waiter wakes long before its 10 s limit.
    auto* t = new atransport(nullptr, kCsOffline);
    std::shared_ptr<ConnectionWaitable> w = t->connection_waitable();
    std::thread deleter([t] {
        std::this_thread::sleep_for(20ms);
        delete t;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w->AwaitConnected(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    deleter.join();
}

TEST(ConnectionWaitable, TransportRecordsWhetherItWasUnauthorized) {
    // A transport's SignalConnected sets unauthorized from its own state, here kCsUnauthorized.
    atransport refused(nullptr, kCsUnauthorized);
    refused.SignalConnected(true);
    EXPECT_TRUE(refused.connection_waitable()->AwaitConnected(0ms));
    EXPECT_TRUE(refused.connection_waitable()->unauthorized);

    atransport accepted(nullptr, kCsDevice);
    accepted.SignalConnected(true);
    EXPECT_TRUE(accepted.connection_waitable()->AwaitConnected(0ms));
    EXPECT_FALSE(accepted.connection_waitable()->unauthorized);
}

// ---- Disconnect callbacks ----

namespace {

// Keeps the numbers of the callbacks in the order they ran, and the transport most recently passed
// to one.
struct DisconnectLog {
    std::vector<int> calls;
    atransport* other_transport_seen = nullptr;
};

// opaque is pointed back at the Recorder so the callback can find its number and log;
// remove_on_run lets a callback remove another entry while the list is being run.
struct Recorder {
    adisconnect d;
    int number;
    DisconnectLog* log;
    adisconnect* remove_on_run = nullptr;
};

void record_disconnect(void* opaque, atransport* t) {
    auto* r = static_cast<Recorder*>(opaque);
    r->log->calls.push_back(r->number);
    r->log->other_transport_seen = t;
    if (r->remove_on_run) t->RemoveDisconnect(r->remove_on_run);
}

}  // namespace

TEST(Disconnects, RunInOrderOnceThenForgotten) {
    atransport t(nullptr, kCsDevice);
    DisconnectLog log;
    Recorder r1{{record_disconnect, nullptr}, 1, &log};
    Recorder r2{{record_disconnect, nullptr}, 2, &log};
    Recorder r3{{record_disconnect, nullptr}, 3, &log};
    // opaque can be set only once the Recorder exists, as it needs the Recorder's own address.
    for (Recorder* r : {&r1, &r2, &r3}) r->d.opaque = r;

    t.AddDisconnect(&r1.d);
    t.AddDisconnect(&r2.d);
    // r2 is added twice, and the single removal below takes out both copies, so only 1 and 3 run.
    t.AddDisconnect(&r2.d);
    t.AddDisconnect(&r3.d);
    t.RemoveDisconnect(&r2.d);  // every entry equal to the pointer

    t.RunDisconnects();
    EXPECT_EQ((std::vector<int>{1, 3}), log.calls);
    EXPECT_EQ(&t, log.other_transport_seen);

    // The first run cleared the list, so a second run calls nothing.
    t.RunDisconnects();
    EXPECT_EQ((std::vector<int>{1, 3}), log.calls);
}

TEST(Disconnects, CallbackMayRemoveAnotherNotYetRun) {
    atransport t(nullptr, kCsDevice);
    DisconnectLog log;
    Recorder r1{{record_disconnect, nullptr}, 1, &log};
    Recorder r2{{record_disconnect, nullptr}, 2, &log};
    r1.d.opaque = &r1;
    r2.d.opaque = &r2;
    // r1 removes r2 before r2's turn comes, and r2 is then skipped.
    r1.remove_on_run = &r2.d;
    t.AddDisconnect(&r1.d);
    t.AddDisconnect(&r2.d);
    t.RunDisconnects();
    EXPECT_EQ((std::vector<int>{1}), log.calls);
}

// ---- Kicks ----

class Kicks : public testing::Test {
  protected:
    void SetUp() override {
        captured_lines = &lines_;
        // TearDown puts back the stderr logger and clears captured_lines, so later tests do not
        // write into a destroyed vector.
        android::base::SetLogger(capture_logger);
    }
    void TearDown() override {
        android::base::SetLogger(android::base::StderrLogger);
        captured_lines = nullptr;
    }
    std::vector<std::string> lines_;
};

TEST_F(Kicks, KickTwiceStopsOnceAndLogsOnce) {
    atransport t(nullptr, kCsDevice);
    t.serial = "dev1";
    auto c = std::make_shared<FakeConnection>();
    t.SetConnection(c);

    // A second kick does nothing, and a reset after a kick does nothing either: one stop, no
    // reset, one "kicking transport" line ending in the serial.
    t.KickConnection();
    t.KickConnection();
    t.ResetConnection();
    EXPECT_TRUE(t.kicked());
    EXPECT_EQ(1, c->stops);
    EXPECT_EQ(0, c->resets);
    EXPECT_EQ(1u, CountLinesStartingWith(lines_, "kicking transport "));
    EXPECT_EQ(0u, CountLinesStartingWith(lines_, "resetting transport "));
    for (const auto& line : lines_) {
        if (android::base::StartsWith(line, "kicking transport ")) {
            EXPECT_TRUE(android::base::EndsWith(line, " dev1")) << line;
        }
    }
}

TEST_F(Kicks, ResetFirstThenKickDoesNothing) {
    atransport t(nullptr, kCsDevice);
    auto c = std::make_shared<FakeConnection>();
    t.SetConnection(c);

    // After a reset, a kick does nothing: one reset, no stop, and only the reset is logged.
    t.ResetConnection();
    t.KickConnection();
    EXPECT_EQ(1, c->resets);
    EXPECT_EQ(0, c->stops);
    EXPECT_EQ(1u, CountLinesStartingWith(lines_, "resetting transport "));
    EXPECT_EQ(0u, CountLinesStartingWith(lines_, "kicking transport "));
}

TEST_F(Kicks, KickWithoutConnectionOnlyMarks) {
    atransport t(nullptr, kCsDevice);
    // With no connection there is nothing to stop, yet the record is still marked as kicked.
    t.KickConnection();
    EXPECT_TRUE(t.kicked());
}

// ---- Key queue with no loaded keys, and the rest ----

TEST(KeyQueue, WithNoKeysEveryAdvanceGivesNone) {
    atransport t(nullptr, kCsOffline);
    EXPECT_EQ(nullptr, t.CurrentAuthKey());
    // With no keys loaded, each advance gives null, and ForgetAuthKeys leaves it null.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(nullptr, t.AdvanceAuthKey()) << i;
    t.ForgetAuthKeys();
    EXPECT_EQ(nullptr, t.CurrentAuthKey());
}

TEST(TransportRecord, AttachAndDetachAlwaysFail) {
    atransport t(nullptr, kCsDevice);
    std::string error;
    // Attach and Detach both fail here, setting the same fixed message.
    EXPECT_FALSE(t.Attach(&error));
    EXPECT_EQ("attach/detach only implemented for libusb backend", error);
    error.clear();
    EXPECT_FALSE(t.Detach(&error));
    EXPECT_EQ("attach/detach only implemented for libusb backend", error);
}

TEST(TransportRecord, ReconnectRunsTheCallbackWithTheTransport) {
    atransport* seen = nullptr;
    // Reconnect passes the record itself to its callback and returns the callback's answer.
    atransport t([&](atransport* x) { seen = x; return ReconnectResult::GiveUp; }, kCsOffline);
    EXPECT_EQ(ReconnectResult::GiveUp, t.Reconnect());
    EXPECT_EQ(&t, seen);
}
