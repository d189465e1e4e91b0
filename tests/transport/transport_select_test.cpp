// Device selection, the short and long device lists and the device trackers,
// over transports placed in the registered list directly.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/adb_utils.h"
#include "adb/packet_path.h"
#include "adb/socket.h"
#include "adb/transport_select.h"
#include "transport_test_support.h"

namespace {

// A client's end of a tracker: records what the tracker sends.
struct FakePeer : asocket {
    // Each payload the tracker enqueued, stored as text in arrival order.
    std::vector<std::string> frames;
    // How many times the tracker closed this peer.
    int closes = 0;
    // The value each enqueue returns to the tracker. It is 0 unless a test sets it.
    int enqueue_result = 0;
};

// The static_cast holds because ConnectTracker installs this function only on FakePeer objects.
int fake_peer_enqueue(asocket* s, Block data) {
    auto* peer = static_cast<FakePeer*>(s);
    peer->frames.emplace_back(data.begin(), data.end());
    return peer->enqueue_result;
}

void fake_peer_close(asocket* s) {
    ++static_cast<FakePeer*>(s)->closes;
}

// Links the new tracker and the peer both ways. The tracker then sends its frames to the peer's
// enqueue and closes it through the peer's close.
asocket* ConnectTracker(bool long_output, FakePeer* peer) {
    asocket* tracker = create_device_tracker(long_output);
    peer->enqueue = fake_peer_enqueue;
    peer->close = fake_peer_close;
    peer->peer = tracker;
    tracker->peer = peer;
    return tracker;
}

}  // namespace

// ---- Lists ----

TEST(DeviceList, EmptyWithoutTransports) {
    EXPECT_EQ("", list_transports(false));
    EXPECT_EQ("", list_transports(true));
}

TEST(DeviceList, ShortAndLongFormsAreByteExactAndSorted) {
    // b's product holds a newline and its model a '!'. The long form shows both as '_'.
    atransport* b = ListDirectly("127.0.0.1:5557", kLocalTransport, kCsDevice);
    b->product = "pro\nduct";
    b->model = "Pixel 7!";
    b->device = "panther";
    atransport* a = ListDirectly("127.0.0.1:5555", kLocalTransport, kCsUnauthorized);
    atransport* any = ListDirectly("0-first-but-any", kAnyTransport, kCsOffline);
    // A transport with an empty serial is shown as "(no serial number)".
    atransport* unnamed = ListDirectly("", kLocalTransport, kCsOffline);

    // The kAnyTransport entry comes after the local ones even though its serial sorts first. Among
    // the local ones, the order is by serial, with the empty serial first.
    EXPECT_EQ("(no serial number)\toffline\n"
              "127.0.0.1:5555\tunauthorized\n"
              "127.0.0.1:5557\tdevice\n"
              "0-first-but-any\toffline\n",
              list_transports(false));

    std::string expected_long =
            "(no serial number)     offline transport_id:" + std::to_string(unnamed->id) + "\n" +
            "127.0.0.1:5555         unauthorized transport_id:" + std::to_string(a->id) + "\n" +
            "127.0.0.1:5557         device product:pro_duct model:Pixel_7_ device:panther"
            " transport_id:" + std::to_string(b->id) + "\n" +
            "0-first-but-any        offline transport_id:" + std::to_string(any->id) + "\n";
    EXPECT_EQ(expected_long, list_transports(true));
}

TEST(DeviceList, LongSerialsAreNotCut) {
    // A serial longer than 22 columns is printed whole, followed by a single space.
    atransport* t = ListDirectly("a-serial-longer-than-22-columns", kLocalTransport, kCsDevice);
    EXPECT_EQ("a-serial-longer-than-22-columns device transport_id:" + std::to_string(t->id) +
                      "\n",
              list_transports(true));
}

TEST(DeviceList, BannerValuesAreHeldToTheBannerLimit) {
    atransport* t = ListDirectly("127.0.0.1:5555", kLocalTransport, kCsOffline);
    const std::string huge(70000, 'p');
    // The banner is the state, "::", then key=value pairs separated by ';'. Each value is 70000
    // bytes, far over the limit.
    parse_banner("device::ro.product.name=" + huge + ";ro.product.model=" + huge +
                         ";ro.product.device=" + huge + ";features=shell_v2,cmd",
                 t);
    // Each banner value is cut to 4096 bytes, while the features and the "device" state still
    // parse.
    EXPECT_EQ(std::string(4096, 'p'), t->product);
    EXPECT_EQ(std::string(4096, 'p'), t->model);
    EXPECT_EQ(std::string(4096, 'p'), t->device);
    EXPECT_EQ(FeatureList({"shell_v2", "cmd"}), t->features());
    EXPECT_EQ(kCsDevice, t->connection_state());
    EXPECT_LE(list_transports(true).size(), kMaxDeviceListLength);
}

TEST(DeviceList, DetailsThatWouldOverflowTheFrameAreLeftOut) {
    std::vector<atransport*> all;
    // Eight devices with three 4096-byte values each carry 98304 bytes of detail, more than a
    // 65535-byte frame holds. Each product uses its own letter so the test can tell which device's
    // product survived.
    for (int i = 0; i < 8; ++i) {
        atransport* t = ListDirectly("127.0.0.1:" + std::to_string(5555 + i), kLocalTransport,
                                     kCsDevice);
        t->product = std::string(4096, 'a' + i);
        t->model = std::string(4096, 'M');
        t->device = std::string(4096, 'd');
        all.push_back(t);
    }
    std::string list = list_transports(true);
    EXPECT_LE(list.size(), kMaxDeviceListLength);
    // Every device is there with its transport id; the first ones in full.
    for (atransport* t : all) {
        char head[64];
        // The same 22-column padding as the long form, so the search matches the start of a line.
        snprintf(head, sizeof(head), "%-22s device ", t->serial.c_str());
        EXPECT_NE(std::string::npos, list.find(head)) << t->serial;
        EXPECT_NE(std::string::npos, list.find(" transport_id:" + std::to_string(t->id) + "\n"));
    }
    // The first device in sort order, 5555, keeps its details, and the last loses them. The
    // serial, state and transport_id of every device remain.
    EXPECT_NE(std::string::npos, list.find("product:" + all[0]->product + " "));
    EXPECT_EQ(std::string::npos, list.find("product:" + all[7]->product + " "));
    std::string frame;
    // The trimmed list still fits in one tracker frame.
    EXPECT_TRUE(device_tracker_frame(list, &frame));
}

TEST(DeviceList, PendingTransportsAreNotListed) {
    auto* t = new atransport(nullptr, kCsOffline);
    t->serial = "pending";
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        pending_list.push_front(t);
    }
    EXPECT_EQ("", list_transports(false));
    EXPECT_EQ(nullptr, find_transport_by_serial("pending"));
}

TEST(DeviceList, SanitizeTable) {
    // With false, control bytes (newline, CR, ESC, tab, DEL) become '_', while spaces, '[' and
    // UTF-8 bytes are kept. With true, spaces become '_' too, and so does each byte of the
    // two-byte "é".
    EXPECT_EQ("a_b c", sanitize_info_value("a\nb c", false));
    EXPECT_EQ("a_b_[2J_c_", sanitize_info_value("a\rb\x1b[2J\tc\x7f", false));
    EXPECT_EQ("caf\xc3\xa9 x", sanitize_info_value("caf\xc3\xa9 x", false));
    EXPECT_EQ("a_b_c", sanitize_info_value("a\nb c", true));
    EXPECT_EQ("AZaz09", sanitize_info_value("AZaz09", true));
    EXPECT_EQ("__", sanitize_info_value("\xc3\xa9", true));

    std::string out;
    // An empty value appends nothing, even when a label is given.
    append_transport_info(&out, "model:", "", true);
    EXPECT_EQ("", out);
    // With an empty label, the value is appended after a single space.
    append_transport_info(&out, "", "usb:1-1", false);
    EXPECT_EQ(" usb:1-1", out);
}

// ---- Selection ----

TEST(AcquireOneTransport, NothingRegistered) {
    struct Case {
        TransportType type;
        const char* serial;
        uint64_t id;
        const char* error;
    };
    // The error text depends on the requested type. A serial gives "not found", and a nonzero id
    // takes precedence over the serial. The largest uint64 is printed in full as an unsigned
    // number.
    const Case cases[] = {
            {kAnyTransport, nullptr, 0, "no devices/emulators found"},
            {kLocalTransport, nullptr, 0, "no emulators found"},
            {kUsbTransport, nullptr, 0, "no devices found"},
            {kHostTransport, nullptr, 0, "no devices found"},
            {kAnyTransport, "emulator-5554", 0, "device 'emulator-5554' not found"},
            {kAnyTransport, "emulator-5554", 18446744073709551615ull,
             "no device with transport id '18446744073709551615'"},
    };
    for (const auto& c : cases) {
        std::string error;
        bool ambiguous = false;
        EXPECT_EQ(nullptr, acquire_one_transport(c.type, c.serial, c.id, &ambiguous, &error));
        EXPECT_EQ(c.error, error);
        EXPECT_FALSE(ambiguous);
    }
}

TEST(AcquireOneTransport, SelectorsTable) {
    atransport* d1 = ListDirectly("10.0.0.1:5555", kLocalTransport, kCsDevice);
    atransport* d2 = ListDirectly("10.0.0.2:5555", kLocalTransport, kCsDevice);
    d2->model = "M M";
    atransport* other = ListDirectly("usb-like", kAnyTransport, kCsDevice);

    struct Case {
        TransportType type;
        const char* serial;
        uint64_t id;
        atransport* expected;
        const char* error;
        bool ambiguous;
    };
    // Two local devices make the no-selector cases ambiguous. None match USB or host selection.
    // The id wins over the serial. A serial without a port finds d1, "tcp:" finds d2, and
    // "model:M_M" matches d2's model "M M" once its space becomes '_'. An empty serial gives a
    // different ambiguity text than a null one.
    const Case cases[] = {
            {kAnyTransport, nullptr, 0, nullptr, "more than one device/emulator", true},
            {kLocalTransport, nullptr, 0, nullptr, "more than one emulator", true},
            {kUsbTransport, nullptr, 0, nullptr, "no devices found", false},
            {kHostTransport, nullptr, 0, nullptr, "no devices found", false},
            {kAnyTransport, nullptr, d1->id, d1, "success", false},
            {kAnyTransport, "10.0.0.1:5555", d2->id, d2, "success", false},  // the id wins
            {kAnyTransport, "10.0.0.1", 0, d1, "success", false},
            {kAnyTransport, "tcp:10.0.0.2:5555", 0, d2, "success", false},
            {kAnyTransport, "model:M_M", 0, d2, "success", false},
            {kAnyTransport, "usb-like", 0, other, "success", false},
            {kAnyTransport, "", 0, nullptr, "more than one device", true},
            {kAnyTransport, "10.0.0.3", 0, nullptr, "device '10.0.0.3' not found", false},
            {kAnyTransport, nullptr, 9999, nullptr, "no device with transport id '9999'", false},
    };
    for (const auto& c : cases) {
        std::string error;
        bool ambiguous = false;
        atransport* t = acquire_one_transport(c.type, c.serial, c.id, &ambiguous, &error);
        // The label identifies which table row failed.
        std::string label = std::string("serial ") + (c.serial ? c.serial : "(none)") + " id " +
                            std::to_string(c.id) + " type " + std::to_string(c.type);
        EXPECT_EQ(c.expected, t) << label;
        EXPECT_EQ(c.error, error) << label;
        EXPECT_EQ(c.ambiguous, ambiguous) << label;
    }
    // is_ambiguous may be null.
    std::string error;
    // A null is_ambiguous is accepted, and the error text is still set.
    EXPECT_EQ(nullptr, acquire_one_transport(kAnyTransport, nullptr, 0, nullptr, &error));
    EXPECT_EQ("more than one device/emulator", error);
}

TEST(AcquireOneTransport, OnlyEmulatorTypeCountsForLocalSelector) {
    // Local selection counts only kLocalTransport transports, so the kAnyTransport one does not
    // make it ambiguous.
    atransport* tcp = ListDirectly("emulator-5554", kLocalTransport, kCsDevice);
    ListDirectly("any", kAnyTransport, kCsDevice);
    std::string error;
    EXPECT_EQ(tcp, acquire_one_transport(kLocalTransport, nullptr, 0, nullptr, &error));
    EXPECT_EQ("success", error);
}

TEST(AcquireOneTransport, StateOfTheChosenTransportTable) {
    // The unauthorized text reports that the variable is not set, so it is cleared first.
    unsetenv("ADB_VENDOR_KEYS");
    const std::string unauthorized_unset =
            "device unauthorized.\n"
            "This adb server's $ADB_VENDOR_KEYS is not set\n"
            "Try 'adb kill-server' if that seems wrong.\n"
            "Otherwise check for a confirmation dialog on your device.";
    struct Case {
        ConnectionState state;
        std::string error;  // with accept_any_state false
    };
    // With accept_any_state false, the four not-ready states refuse with their own text. Device,
    // bootloader, recovery and detached are accepted. With true, every state is accepted.
    const Case cases[] = {
            {kCsConnecting, "device still connecting"},
            {kCsAuthorizing, "device still authorizing"},
            {kCsUnauthorized, unauthorized_unset},
            {kCsOffline, "device offline"},
            {kCsDevice, "success"},
            {kCsBootloader, "success"},
            {kCsRecovery, "success"},
            {kCsDetached, "success"},
    };
    for (const auto& c : cases) {
        // The transport lives on the stack and goes into transport_list by raw pointer. It is
        // removed again before it goes out of scope.
        atransport t(nullptr, c.state);
        t.serial = "state-" + std::to_string(c.state);
        {
            std::lock_guard<std::recursive_mutex> lock(transport_lock);
            transport_list.push_front(&t);
        }
        std::string error;
        atransport* chosen =
                acquire_one_transport(kAnyTransport, t.serial.c_str(), 0, nullptr, &error, false);
        EXPECT_EQ(c.error, error) << c.state;
        EXPECT_EQ(c.error == "success" ? &t : nullptr, chosen) << c.state;

        error.clear();
        EXPECT_EQ(&t, acquire_one_transport(kAnyTransport, t.serial.c_str(), 0, nullptr, &error,
                                            true));
        EXPECT_EQ("success", error);

        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        transport_list.remove(&t);
    }
}

TEST(AcquireOneTransport, UnauthorizedTextNamesTheVendorKeys) {
    // The colon-separated value is quoted verbatim in the unauthorized text.
    setenv("ADB_VENDOR_KEYS", "/keys/a:/keys/b", 1);
    ListDirectly("dev", kLocalTransport, kCsUnauthorized);
    std::string error;
    EXPECT_EQ(nullptr, acquire_one_transport(kAnyTransport, "dev", 0, nullptr, &error));
    EXPECT_EQ("device unauthorized.\n"
              "This adb server's $ADB_VENDOR_KEYS is /keys/a:/keys/b\n"
              "Try 'adb kill-server' if that seems wrong.\n"
              "Otherwise check for a confirmation dialog on your device.",
              error);
    // The variable is cleared so later tests see it unset.
    unsetenv("ADB_VENDOR_KEYS");
}

TEST(AcquireOneTransport, NoPermissionTransportsAreSkipped) {
    // A transport in kCsNoPermissions is skipped. On its own it yields the permissions text, and
    // once a usable device is added, that device is chosen without ambiguity.
    ListDirectly("noperm", kLocalTransport, kCsNoPermissions);
    std::string error;
    EXPECT_EQ(nullptr, acquire_one_transport(kAnyTransport, nullptr, 0, nullptr, &error));
    EXPECT_EQ(insufficient_permissions_text(), error);

    atransport* ok = ListDirectly("ok", kLocalTransport, kCsDevice);
    EXPECT_EQ(ok, acquire_one_transport(kAnyTransport, nullptr, 0, nullptr, &error));
    EXPECT_EQ("success", error);
}

TEST(FindTransportBySerial, ExactTextOnly) {
    atransport* t = ListDirectly("10.0.0.1:5555", kLocalTransport, kCsDevice);
    // Only the exact serial matches. The bare host and "tcp:" forms that acquire_one_transport
    // accepts are not resolved here.
    EXPECT_EQ(t, find_transport_by_serial("10.0.0.1:5555"));
    EXPECT_EQ(nullptr, find_transport_by_serial("10.0.0.1"));
    EXPECT_EQ(nullptr, find_transport_by_serial("tcp:10.0.0.1:5555"));
}

TEST(ForEachTransport, RegisteredFirstThenPendingAndStopsAtFalse) {
    ListDirectly("r1", kLocalTransport, kCsDevice);
    ListDirectly("r2", kLocalTransport, kCsDevice);  // newest first
    auto* p = new atransport(nullptr, kCsOffline);
    p->serial = "p1";
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        pending_list.push_front(p);
    }
    std::vector<std::string> seen;
    // Registered transports come newest first, then pending ones. The walk returns true when the
    // visitor never returned false.
    EXPECT_TRUE(for_each_transport([&](const atransport* t) {
        seen.push_back(t->serial);
        // The visitor runs under the lock and may take it again.
        list_transports(false);
        return true;
    }));
    EXPECT_EQ((std::vector<std::string>{"r2", "r1", "p1"}), seen);

    seen.clear();
    // The walk stops at the first false, so p1 is never visited, and it returns false.
    EXPECT_FALSE(for_each_transport([&](const atransport* t) {
        seen.push_back(t->serial);
        return t->serial != "r1";
    }));
    EXPECT_EQ((std::vector<std::string>{"r2", "r1"}), seen);
}

TEST(KickMatchingTransports, KicksOrResetsOnlyMatches) {
    atransport* a = ListDirectly("a", kLocalTransport, kCsOffline);
    atransport* b = ListDirectly("b", kLocalTransport, kCsDevice);
    auto ca = std::make_shared<FakeConnection>();
    auto cb = std::make_shared<FakeConnection>();
    a->SetConnection(ca);
    b->SetConnection(cb);
    // Only matching transports are kicked, and true resets them. b stays online and unkicked.
    kick_matching_transports(
            [](const atransport* t) { return t->connection_state() == kCsOffline; }, true);
    EXPECT_EQ(1, ca->resets);
    EXPECT_EQ(0, ca->stops);
    EXPECT_EQ(0, cb->resets + cb->stops);
    EXPECT_FALSE(b->kicked());

    // a was already kicked, so it is skipped. Only b is stopped.
    kick_matching_transports([](const atransport*) { return true; }, false);
    EXPECT_EQ(1, cb->stops);
    EXPECT_EQ(0, ca->stops);  // already reset: kicked at most once
}

// ---- Trackers ----

TEST(DeviceTracker, FrameTable) {
    std::string frame;
    // A frame is four lowercase hex digits giving the length, then the payload. For example,
    // "abc\tdevice\n" is 11 bytes, so the prefix is "000b". 0xffff is the largest length; 0x10000
    // fails.
    EXPECT_TRUE(device_tracker_frame("", &frame));
    EXPECT_EQ("0000", frame);
    EXPECT_TRUE(device_tracker_frame("abc\tdevice\n", &frame));
    EXPECT_EQ("000babc\tdevice\n", frame);
    EXPECT_TRUE(device_tracker_frame(std::string(0xfedc, 'x'), &frame));
    EXPECT_EQ("fedc", frame.substr(0, 4));
    EXPECT_EQ(0xfedcu + 4, frame.size());
    EXPECT_TRUE(device_tracker_frame(std::string(0xffff, 'x'), &frame));
    EXPECT_FALSE(device_tracker_frame(std::string(0x10000, 'x'), &frame));
}

TEST(DeviceTracker, FirstFrameOnReadyThenOneFramePerChange) {
    FakePeer peer;
    asocket* tracker = ConnectTracker(false, &peer);

    // The first ready sends the current list, which here is empty, so the frame is "0000". Later
    // readies send nothing.
    tracker->ready(tracker);
    ASSERT_EQ(1u, peer.frames.size());
    EXPECT_EQ("0000", peer.frames[0]);
    tracker->ready(tracker);  // only the first ready sends
    EXPECT_EQ(1u, peer.frames.size());

    ListDirectly("10.0.0.1:5555", kLocalTransport, kCsDevice);
    notify_transport_change();
    ASSERT_EQ(2u, peer.frames.size());
    EXPECT_EQ("0015" "10.0.0.1:5555\tdevice\n", peer.frames[1]);

    notify_transport_change();  // the whole list again, changed or not
    ASSERT_EQ(3u, peer.frames.size());
    EXPECT_EQ(peer.frames[1], peer.frames[2]);
}

TEST(DeviceTracker, LongFormAndTwoTrackers) {
    FakePeer short_peer, long_peer;
    // Neither tracker gets ready called, yet notify_transport_change still sends each one a frame.
    ConnectTracker(false, &short_peer);
    ConnectTracker(true, &long_peer);
    atransport* t = ListDirectly("s", kLocalTransport, kCsOffline);

    notify_transport_change();
    ASSERT_EQ(1u, short_peer.frames.size());
    ASSERT_EQ(1u, long_peer.frames.size());
    // "s\toffline\n" is 1+1+7+1 = 10 bytes, so the prefix is "000a".
    EXPECT_EQ("000as\toffline\n", short_peer.frames[0]);
    std::string long_list = list_transports(true);
    EXPECT_EQ("s                      offline transport_id:" + std::to_string(t->id) + "\n",
              long_list);
    std::string frame;
    ASSERT_TRUE(device_tracker_frame(long_list, &frame));
    EXPECT_EQ(frame, long_peer.frames[0]);
}

TEST(DeviceTracker, AnyByteFromTheClientClosesAndUnlinksIt) {
    FakePeer peer, other_peer;
    asocket* tracker = ConnectTracker(false, &peer);
    ConnectTracker(false, &other_peer);

    // Any byte from the client makes the tracker refuse it with -1. The tracker then closes its
    // peer once and clears the link, so it gets no further frames.
    EXPECT_EQ(-1, tracker->enqueue(tracker, Block(1)));
    EXPECT_EQ(1, peer.closes);
    EXPECT_EQ(nullptr, peer.peer);

    notify_transport_change();
    EXPECT_TRUE(peer.frames.empty());
    EXPECT_EQ(1u, other_peer.frames.size());  // the other tracker is still served
}

TEST(DeviceTracker, ClosedByItsPeer) {
    FakePeer peer, other_peer;
    asocket* first = ConnectTracker(false, &other_peer);
    asocket* tracker = ConnectTracker(false, &peer);
    // Both links are cleared first, the way the client's socket leaves. Closing the tracker then
    // removes it from notification without calling the peer's close.
    peer.peer = nullptr;
    tracker->peer = nullptr;
    tracker->close(tracker);  // as the client's local socket does when it goes

    notify_transport_change();
    EXPECT_TRUE(peer.frames.empty());
    EXPECT_EQ(1u, other_peer.frames.size());
    EXPECT_EQ(0, peer.closes);
    // first still has its peer linked, so closing it calls that peer's close once. After that, no
    // tracker remains to be notified.
    first->close(first);
    EXPECT_EQ(1, other_peer.closes);
    notify_transport_change();
    EXPECT_EQ(1u, other_peer.frames.size());
}

TEST(DeviceTracker, AListTooLongForTheFrameEndsTheTracker) {
    FakePeer peer;
    ConnectTracker(false, &peer);
    // 4000 transports of 21-byte lines: more than 65535 bytes.
    for (int i = 0; i < 4000; ++i) {
        ListDirectly("serial-" + std::to_string(100000 + i), kLocalTransport, kCsDevice);
    }
    ASSERT_GT(list_transports(false).size(), 0xffffu);
    // The list cannot be framed, so the tracker closes its peer and stops. The next notify sends
    // it nothing.
    notify_transport_change();
    EXPECT_TRUE(peer.frames.empty());
    EXPECT_EQ(1, peer.closes);
    notify_transport_change();
    EXPECT_TRUE(peer.frames.empty());
}
