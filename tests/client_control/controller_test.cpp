/*
 * Drives the controller's writer thread over a Unix socket pair. The controller owns one end, and
 * the test reads the bytes it writes from the other end. Tests either inspect the controller's
 * queue under its mutex or leave the writer unstarted so pushed messages stay queued. start() must
 * follow a successful init. TearDown stops, wakes and joins the writer only when it was started,
 * and always destroys the controller afterwards. The clamping tests set the global current screen,
 * which vl_controller_push_msg_clamped reads to bound touch points, and clear it again before the
 * base teardown.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_support.h"
#include "controller.h"
#include "screen.h"
#include "util/log.h"

namespace {

using control_test::Bytes;

class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        // sv_[0] goes to the controller; sv_[1] stays with the test as the device side that reads
        // what the writer sends.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        ASSERT_TRUE(vl_controller_init(&controller_, sv_[0]));
    }

    void TearDown() override {
        // Only a started writer is stopped and joined; a test that already joined it clears
        // started_ so this is not done twice.
        if (started_) {
            vl_controller_stop(&controller_);
            // As the run does: shut the socket down so both threads wake.
            shutdown(sv_[0], SHUT_RDWR);
            vl_controller_join(&controller_);
        }
        // Destroy runs whether or not the writer was started, and frees whatever is still queued.
        vl_controller_destroy(&controller_);
        close(sv_[0]);
        // A test may have closed the peer end itself and set it to -1.
        if (sv_[1] >= 0) {
            close(sv_[1]);
        }
    }

    void start() {
        ASSERT_TRUE(vl_controller_start(&controller_));
        started_ = true;
    }

    size_t queued() {
        // The writer thread takes messages from this queue, so its size is read under the
        // controller mutex.
        vl_mutex_lock(&controller_.mutex);
        size_t size = controller_.queue.size;
        vl_mutex_unlock(&controller_.mutex);
        return size;
    }

    // Waits until the writer thread has taken every queued message.
    void await_queue_empty() {
        // Polls every millisecond for up to ten seconds; the final assertion fails the test
        // instead of waiting forever. Taken means dequeued by the writer, not necessarily written.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queued() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(queued(), 0u);
    }

    // The text is heap-allocated with strdup: an accepted push hands it to the controller, while a
    // refused message must be freed by the caller with vl_control_message_destroy.
    static vl_control_message text_msg(const std::string& text) {
        vl_control_message msg{};
        msg.type = VL_CTRL_INJECT_TEXT;
        msg.inject_text.text = strdup(text.c_str());
        return msg;
    }

    Bytes read_exactly(size_t len) {
        Bytes out(len);
        size_t got = 0;
        // A stream socket may return fewer bytes per recv than asked, so this loops; on end of
        // stream or error it stops and shrinks the result, which then fails the comparison.
        while (got < len) {
            ssize_t r = recv(sv_[1], out.data() + got, len - got, 0);
            if (r <= 0) {
                break;
            }
            got += r;
        }
        out.resize(got);
        return out;
    }

    int sv_[2] = {-1, -1};
    vl_controller controller_{};
    bool started_ = false;
};

TEST_F(ControllerTest, WritesQueuedMessagesInOrder) {
    start();
    vl_control_message rotate{};
    rotate.type = VL_CTRL_ROTATE_DEVICE;
    vl_control_message key{};
    key.type = VL_CTRL_INJECT_KEYCODE;
    key.inject_keycode.action = AKEY_EVENT_ACTION_DOWN;
    key.inject_keycode.keycode = AKEYCODE_HOME;
    vl_control_message text = text_msg("hi");
    ASSERT_TRUE(vl_controller_push_msg(&controller_, &rotate));
    ASSERT_TRUE(vl_controller_push_msg(&controller_, &key));
    ASSERT_TRUE(vl_controller_push_msg(&controller_, &text));

    // The rotate message is the single byte 0x0B, followed by the HOME key down and the text "hi",
    // in push order.
    Bytes expected = {0x0B};
    Bytes k = control_test::keycode_bytes(0, 3, 0, 0);
    Bytes t = control_test::text_bytes("hi");
    expected.insert(expected.end(), k.begin(), k.end());
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(read_exactly(expected.size()), expected);
}

// The peer never reads: the writer blocks on a message larger than the
// socket buffer, the queue fills up to its 64 entries and refuses the next;
// destroy then frees every queued text (LeakSanitizer checks).
TEST_F(ControllerTest, RefusesTheMessageAfterSixtyFourWhileTheWriterIsBlocked) {
    // A small send buffer means a clipboard text of the maximum length cannot fit, so the writer
    // stays blocked inside its write.
    int sndbuf = 4096;
    ASSERT_EQ(setsockopt(sv_[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)), 0);
    start();

    vl_control_message big{};
    big.type = VL_CTRL_SET_CLIPBOARD;
    // One byte more than the maximum length, for the terminating NUL.
    big.set_clipboard.text = (char*) malloc(VL_CONTROL_MSG_CLIPBOARD_TEXT_MAX_LENGTH + 1);
    memset(big.set_clipboard.text, 'b', VL_CONTROL_MSG_CLIPBOARD_TEXT_MAX_LENGTH);
    big.set_clipboard.text[VL_CONTROL_MSG_CLIPBOARD_TEXT_MAX_LENGTH] = '\0';
    ASSERT_TRUE(vl_controller_push_msg(&controller_, &big));
    // Waiting until the big message is taken keeps it out of the count, so the 64 pushes that
    // follow all stay in the queue.
    await_queue_empty();

    for (int i = 0; i < VL_CONTROL_MSG_QUEUE_MAX; ++i) {
        vl_control_message msg = text_msg("queued " + std::to_string(i));
        ASSERT_TRUE(vl_controller_push_msg(&controller_, &msg)) << i;
    }
    vl_control_message refused = text_msg("one too many");
    EXPECT_FALSE(vl_controller_push_msg(&controller_, &refused));
    // A refused message stays the caller's.
    vl_control_message_destroy(&refused);
    EXPECT_EQ(queued(), (size_t) VL_CONTROL_MSG_QUEUE_MAX);
}

TEST_F(ControllerTest, AfterAFailedWriteMessagesQueueUntilFull) {
    // With the peer closed the first write fails; after it the writer takes no more messages,
    // which is why 64 more still fit and the 65th is refused.
    close(sv_[1]);
    sv_[1] = -1;
    start();

    vl_control_message first = text_msg("lost");
    ASSERT_TRUE(vl_controller_push_msg(&controller_, &first));
    await_queue_empty();

    for (int i = 0; i < VL_CONTROL_MSG_QUEUE_MAX; ++i) {
        vl_control_message msg = text_msg("kept");
        ASSERT_TRUE(vl_controller_push_msg(&controller_, &msg)) << i;
    }
    vl_control_message refused = text_msg("refused");
    EXPECT_FALSE(vl_controller_push_msg(&controller_, &refused));
    vl_control_message_destroy(&refused);
}

TEST_F(ControllerTest, StopEndsAnIdleWriter) {
    start();
    vl_controller_stop(&controller_);
    shutdown(sv_[0], SHUT_RDWR);
    vl_controller_join(&controller_);
    // The writer is already joined, so TearDown must not stop and join it again.
    started_ = false;
}

} // namespace

namespace {

class ClampTest : public ControllerTest {
protected:
    void TearDown() override {
        // The current screen is a global read by the clamped push; clearing it keeps this test's
        // screen away from tests that expect none.
        vl_screen_current = nullptr;
        ControllerTest::TearDown();
    }
};

// The screen size 720x1600 differs from the 1080x2400 frame used below, so the test can tell that
// the point is clamped while the screen size is left alone.
vl_control_message touch_at(int32_t x, int32_t y) {
    vl_control_message msg{};
    msg.type = VL_CTRL_INJECT_TOUCH;
    msg.inject_touch.action = AMOTION_EVENT_ACTION_DOWN;
    msg.inject_touch.pointer_id = VL_POINTER_FINGER;
    msg.inject_touch.position.point = {x, y};
    msg.inject_touch.position.screen_size = {720, 1600};
    msg.inject_touch.pressure = 1.0f;
    return msg;
}

TEST_F(ClampTest, TouchesAreClampedIntoTheCurrentFrame) {
    // Static, so the object the global points at outlives the test body.
    static vl_screen screen{};
    screen.frame_size = {1080, 2400};
    vl_screen_current = &screen;

    // No writer is started here, so pushed messages stay in the queue in push order. -5 rises to 0
    // and 3000 drops to the frame height 2400; 1081 becomes the width 1080 and -1 becomes 0, so
    // the upper bound is the width or height itself.
    vl_control_message msg = touch_at(-5, 3000);
    ASSERT_TRUE(vl_controller_push_msg_clamped(&controller_, &msg));
    msg = touch_at(1081, -1);
    ASSERT_TRUE(vl_controller_push_msg_clamped(&controller_, &msg));
    msg = touch_at(500, 600);
    ASSERT_TRUE(vl_controller_push_msg_clamped(&controller_, &msg));

    vl_mutex_lock(&controller_.mutex);
    ASSERT_EQ(controller_.queue.size, 3u);
    const vl_position& a = controller_.queue.data[0].inject_touch.position;
    const vl_position& b = controller_.queue.data[1].inject_touch.position;
    const vl_position& c = controller_.queue.data[2].inject_touch.position;
    vl_mutex_unlock(&controller_.mutex);
    EXPECT_EQ(a.point.x, 0);
    EXPECT_EQ(a.point.y, 2400);
    EXPECT_EQ(b.point.x, 1080);
    EXPECT_EQ(b.point.y, 0);
    EXPECT_EQ(c.point.x, 500);
    EXPECT_EQ(c.point.y, 600);
    // The frame size the point refers to stays as the sender set it.
    EXPECT_EQ(a.screen_size.width, 720);
    EXPECT_EQ(a.screen_size.height, 1600);
}

TEST_F(ClampTest, WithoutAScreenOnlyNegativesAreRaised) {
    // With no current screen there is no upper bound: -5 becomes 0 while 3000 stays.
    vl_control_message msg = touch_at(-5, 3000);
    ASSERT_TRUE(vl_controller_push_msg_clamped(&controller_, &msg));
    vl_mutex_lock(&controller_.mutex);
    vl_point p = controller_.queue.data[0].inject_touch.position.point;
    vl_mutex_unlock(&controller_.mutex);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 3000);
}

// Where a finger lands can spell a PIN: positions appear at verbose level only.
TEST_F(ClampTest, TouchPositionsAreLoggedOnlyAtVerboseLevel) {
    control_test::LogCapture log;
    // At debug level the y value 456 must appear in no captured line.
    vl_log_set_level(VL_LOG_LEVEL_DEBUG);
    vl_control_message msg = touch_at(123, 456);
    ASSERT_TRUE(vl_controller_push_msg_clamped(&controller_, &msg));
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("456"), std::string::npos) << line;
    }
    // At verbose level the same message logs both coordinates.
    vl_log_set_level(VL_LOG_LEVEL_VERBOSE);
    ASSERT_TRUE(vl_controller_push_msg_clamped(&controller_, &msg));
    EXPECT_TRUE(log.contains("Touch: 123, 456"));
}

} // namespace
