/*
 * Runs the receiver thread on one end of a socket pair while the test writes device messages into
 * the other end. On the main thread, the test takes the SDL events the receiver posts and hands
 * them to vl_receiver_handle_event, which updates the local SDL clipboard. Log captures and
 * SDL_PeepEvents show what the receiver did without taking events. The receiver must end, on its
 * own or through a socket shutdown, and be joined before its pending events are dropped and it is
 * destroyed.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "control_test_support.h"
#include "events.h"
#include "receiver.h"
#include "util/binary.h"
#include "util/log.h"

namespace {

using control_test::Bytes;

// Type 0, the text length as a big-endian 32-bit value, then the text bytes.
Bytes clipboard_msg(const std::string& text) {
    Bytes b(5 + text.size());
    b[0] = 0x00;
    vl_write32be(&b[1], (uint32_t) text.size());
    memcpy(&b[5], text.data(), text.size());
    return b;
}

// An ack whose 8-byte sequence has only its last byte set.
Bytes ack_msg(uint8_t sequence) { return {0x01, 0, 0, 0, 0, 0, 0, 0, sequence}; }

// The receiver runs on its thread; the test body is the main thread, which
// takes the device clipboard events as the run's event loop does.
class ReceiverTest : public testing::Test {
protected:
    void SetUp() override {
        // The dummy video driver lets SDL's clipboard and events work without a display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // Verbose logging, so the log lines these tests search for are not filtered out.
        vl_log_set_level(VL_LOG_LEVEL_VERBOSE);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        ASSERT_TRUE(vl_receiver_init(&receiver_, sv_[0]));
        ASSERT_TRUE(vl_receiver_start(&receiver_));
    }

    void TearDown() override {
        // Shutting the socket down wakes the receiver from its blocking read so the join returns;
        // tests that ended the receiver themselves set joined_.
        if (!joined_) {
            shutdown(sv_[0], SHUT_RDWR);
            vl_receiver_join(&receiver_);
        }
        // Clipboard events still in the SDL queue own their texts, so they are dropped before the
        // receiver is destroyed.
        vl_receiver_drop_pending_events();
        vl_receiver_destroy(&receiver_);
        close(sv_[0]);
        close(sv_[1]);
        SDL_Quit();
    }

    void send_bytes(const Bytes& bytes) {
        ASSERT_EQ(send(sv_[1], bytes.data(), bytes.size(), 0), (ssize_t) bytes.size());
    }

    // Handles the next device clipboard event; false when none came in time.
    bool handle_next_clipboard_event(int timeout_ms) {
        Uint32 deadline = SDL_GetTicks() + timeout_ms;
        for (;;) {
            SDL_Event event;
            // The remaining time is an unsigned difference cast to int, so a deadline already
            // passed gives zero or less and the wait ends.
            int left = (int) (deadline - SDL_GetTicks());
            if (left <= 0 || !SDL_WaitEventTimeout(&event, left)) {
                return false;
            }
            // Events of other kinds are skipped; only a handled device clipboard event counts.
            if (vl_receiver_handle_event(&event)) {
                return true;
            }
        }
    }

    std::string local_clipboard() {
        // SDL returns a copy that must be freed with SDL_free; null becomes an empty string.
        char* text = SDL_GetClipboardText();
        std::string out = text ? text : "";
        SDL_free(text);
        return out;
    }

    int sv_[2] = {-1, -1};
    vl_receiver receiver_{};
    bool joined_ = false;
};

TEST_F(ReceiverTest, ClipboardSplitOverTwoWritesGivesOneChange) {
    Bytes msg = clipboard_msg("hello");
    // The first 7 bytes are the 5-byte header and "he", an incomplete message.
    send_bytes(Bytes(msg.begin(), msg.begin() + 7));
    // Half a message must not reach the clipboard.
    EXPECT_FALSE(handle_next_clipboard_event(200));
    send_bytes(Bytes(msg.begin() + 7, msg.end()));
    ASSERT_TRUE(handle_next_clipboard_event(10000));
    EXPECT_EQ(local_clipboard(), "hello");
    // The two writes together must give exactly one event.
    EXPECT_FALSE(handle_next_clipboard_event(100));
}

TEST_F(ReceiverTest, TwoMessagesInOneWriteEndWithTheNewestText) {
    control_test::LogCapture log;
    Bytes both = clipboard_msg("one");
    Bytes second = clipboard_msg("two");
    both.insert(both.end(), second.begin(), second.end());
    send_bytes(both);
    // "one" may have been replaced before the main thread took it.
    while (local_clipboard() != "two") {
        ASSERT_TRUE(handle_next_clipboard_event(10000)) << "the newest text never came";
    }
    // After the newest text no further clipboard event remains.
    EXPECT_FALSE(handle_next_clipboard_event(100));
}

// A device that sends clipboard texts without pause while the main thread
// takes none: at most one text waits, the newest, so the memory held stays
// bounded however many come.
TEST_F(ReceiverTest, AFloodOfClipboardTextsKeepsOnlyTheNewest) {
    constexpr int kMessages = 400;
    // Each text is 64 KiB plus its number, so the last one can be told apart from the others.
    const std::string big(64 * 1024, 'x');
    control_test::LogCapture log;
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::string text = big + std::to_string(i);
            Bytes msg = clipboard_msg(text);
            size_t sent = 0;
            while (sent < msg.size()) {
                // MSG_NOSIGNAL keeps a closed receiver from raising SIGPIPE in this thread; the
                // sender just stops.
                ssize_t r = send(sv_[1], msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
                if (r <= 0) return;
                sent += (size_t) r;
            }
        }
        send_bytes(ack_msg(1));  // the end mark: logged once everything before it was handled
    });
    int most_pending = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Every millisecond, peeks without removing how many device clipboard events wait, until the
    // end mark is logged or a minute passes.
    while (!log.contains("Received unexpected ack") && std::chrono::steady_clock::now() < deadline) {
        int pending = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, VL_EVENT_DEVICE_CLIPBOARD,
                                     VL_EVENT_DEVICE_CLIPBOARD);
        most_pending = std::max(most_pending, pending);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.join();
    ASSERT_TRUE(log.contains("Received unexpected ack")) << "the receiver did not get through the flood";
    // At no moment did more than one clipboard event wait, and exactly one remains, holding the
    // last text.
    EXPECT_LE(most_pending, 1);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, VL_EVENT_DEVICE_CLIPBOARD, VL_EVENT_DEVICE_CLIPBOARD), 1);
    ASSERT_TRUE(handle_next_clipboard_event(10000));
    EXPECT_EQ(local_clipboard(), big + std::to_string(kMessages - 1));
}

TEST_F(ReceiverTest, AckWithoutSynchroniserIsLoggedAndSkipped) {
    control_test::LogCapture log;
    Bytes bytes = ack_msg(5);
    // A clipboard message after the ack shows the receiver keeps parsing past the ack.
    Bytes clip = clipboard_msg("after the ack");
    bytes.insert(bytes.end(), clip.begin(), clip.end());
    send_bytes(bytes);
    ASSERT_TRUE(handle_next_clipboard_event(10000));
    EXPECT_EQ(local_clipboard(), "after the ack");
    EXPECT_TRUE(log.contains("Received unexpected ack"));
}

TEST_F(ReceiverTest, UnchangedClipboardIsNotSetAgain) {
    control_test::LogCapture log;
    // Setting the local clipboard first makes the received text equal to it.
    ASSERT_EQ(SDL_SetClipboardText("same"), 0);
    send_bytes(clipboard_msg("same"));
    ASSERT_TRUE(handle_next_clipboard_event(10000));
    EXPECT_TRUE(log.contains("Computer clipboard unchanged"));
    EXPECT_FALSE(log.contains("Device clipboard copied"));

    send_bytes(clipboard_msg("different"));
    ASSERT_TRUE(handle_next_clipboard_event(10000));
    EXPECT_TRUE(log.contains("Device clipboard copied"));
    EXPECT_EQ(local_clipboard(), "different");
}

TEST_F(ReceiverTest, ClipboardTextNeverReachesTheLog) {
    control_test::LogCapture log;
    send_bytes(clipboard_msg("secret-1234"));
    ASSERT_TRUE(handle_next_clipboard_event(10000));
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("secret-1234"), std::string::npos) << line;
    }
}

TEST_F(ReceiverTest, UnknownTypeEndsTheReceiver) {
    control_test::LogCapture log;
    // Type 7 is unknown, which ends the receiver.
    send_bytes({0x07});
    // No shutdown: the receiver ends on its own.
    vl_receiver_join(&receiver_);
    joined_ = true;
    EXPECT_TRUE(log.contains("Unknown device message type: 7"));
}

TEST_F(ReceiverTest, EndOfStreamEndsTheReceiver) {
    // Closing the peer's write side gives the receiver end of stream.
    shutdown(sv_[1], SHUT_WR);
    vl_receiver_join(&receiver_);
    joined_ = true;
}

// A clipboard text that arrived after the event loop ended is freed with the
// pending event (LeakSanitizer checks).
TEST_F(ReceiverTest, PendingClipboardEventsAreFreed) {
    send_bytes(clipboard_msg("never read"));
    shutdown(sv_[1], SHUT_WR);
    vl_receiver_join(&receiver_);
    joined_ = true;
    // The event is still queued; TearDown's vl_receiver_drop_pending_events frees its text.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, VL_EVENT_DEVICE_CLIPBOARD, VL_EVENT_DEVICE_CLIPBOARD), 1);
}

} // namespace
