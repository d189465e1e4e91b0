/*
 * Checks the mouse SDK's processor by feeding it motion, click, scroll and touch events and
 * comparing the control messages it queues, read back through sent(), with bytes built by hand.
 * The fixture sets up the SDK on the shared queued controller before each test and keeps a pointer
 * to its processor. Every test calls through that processor's ops table.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "control_test_support.h"
#include "mouse_sdk.h"
#include "util/binary.h"

namespace {

using control_test::Bytes;
using control_test::touch_bytes;

class MouseSdkTest : public control_test::QueuedControllerTest {
protected:
    void SetUp() override {
        QueuedControllerTest::SetUp();
        vl_mouse_sdk_init(&mouse_, &controller_);
        mp_ = &mouse_.mouse_processor;
    }

    vl_mouse_sdk mouse_{};
    vl_mouse_processor* mp_ = nullptr;
    // The screen size 1080x2400 comes first in this initializer, yet the expected messages below
    // carry the point 10,20 ahead of the size.
    const vl_position pos_ = {{1080, 2400}, {10, 20}};
};

TEST_F(MouseSdkTest, IsAbsolute) { EXPECT_FALSE(mp_->relative_mode); }

TEST_F(MouseSdkTest, MotionOnlyWhileAButtonIsHeld) {
    // With no button held, the motion queues nothing, whatever the pointer id.
    vl_mouse_motion_event idle{pos_, VL_POINTER_FINGER, 3, 4, 0};
    mp_->ops->process_mouse_motion(mp_, &idle);
    EXPECT_TRUE(sent().empty());

    vl_mouse_motion_event drag{pos_, VL_POINTER_MOUSE, 3, 4, VL_MOUSE_BUTTON_LEFT | VL_MOUSE_BUTTON_RIGHT};
    mp_->ops->process_mouse_motion(mp_, &drag);
    // Left plus right gives the buttons value 3. The pointer id passes through unchanged, and a
    // drag carries full pressure 0xFFFF.
    std::vector<Bytes> expected = {touch_bytes(2, VL_POINTER_MOUSE, 10, 20, 1080, 2400, 0xFFFF, 0, 3)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(MouseSdkTest, ClicksCarryTheConvertedButtons) {
    struct Case {
        const char* name;
        vl_action action;
        vl_mouse_button button;
        uint8_t state;
        Bytes expected;
    };
    // In the expected bytes a down carries pressure 0xFFFF and an up carries 0. Left, right,
    // middle, X1 and X2 come out as 1, 2, 4, 8 and 16. The X2 case, held together with left,
    // carries 17 as its held state.
    const Case cases[] = {
        {"left down", VL_ACTION_DOWN, VL_MOUSE_BUTTON_LEFT, VL_MOUSE_BUTTON_LEFT,
         touch_bytes(0, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0xFFFF, 1, 1)},
        {"left up", VL_ACTION_UP, VL_MOUSE_BUTTON_LEFT, 0,
         touch_bytes(1, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0, 1, 0)},
        {"right down: secondary", VL_ACTION_DOWN, VL_MOUSE_BUTTON_RIGHT, VL_MOUSE_BUTTON_RIGHT,
         touch_bytes(0, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0xFFFF, 2, 2)},
        {"middle down: tertiary", VL_ACTION_DOWN, VL_MOUSE_BUTTON_MIDDLE, VL_MOUSE_BUTTON_MIDDLE,
         touch_bytes(0, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0xFFFF, 4, 4)},
        {"X1 down: back", VL_ACTION_DOWN, VL_MOUSE_BUTTON_X1, VL_MOUSE_BUTTON_X1,
         touch_bytes(0, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0xFFFF, 8, 8)},
        {"X2 down: forward", VL_ACTION_DOWN, VL_MOUSE_BUTTON_X2, VL_MOUSE_BUTTON_X2 | VL_MOUSE_BUTTON_LEFT,
         touch_bytes(0, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0xFFFF, 16, 17)},
    };
    for (const Case& c : cases) {
        vl_mouse_click_event event{pos_, c.action, c.button, VL_POINTER_FINGER, c.state};
        mp_->ops->process_mouse_click(mp_, &event);
        std::vector<Bytes> got = sent();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.expected) << c.name << ": " << control_test::describe(got);
    }
}

TEST_F(MouseSdkTest, ScrollAmountsInFixedPoint) {
    // The scroll amounts become signed 16-bit fixed point: 0.5 × 32768 = 0x4000, and -1.0 gives
    // 0x8000, the two's-complement form of -32768.
    vl_mouse_scroll_event event{pos_, -1.0f, 0.5f, VL_MOUSE_BUTTON_LEFT};
    mp_->ops->process_mouse_scroll(mp_, &event);
    // The message is 21 bytes: a type byte, the point as two 32-bit big-endian values, the size as
    // two 16-bit values, the two scroll amounts, then a 32-bit buttons field.
    Bytes expected(21);
    expected[0] = 0x03;
    vl_write32be(&expected[1], 10);
    vl_write32be(&expected[5], 20);
    vl_write16be(&expected[9], 1080);
    vl_write16be(&expected[11], 2400);
    vl_write16be(&expected[13], 0x8000);
    vl_write16be(&expected[15], 0x4000);
    vl_write32be(&expected[17], 1);
    std::vector<Bytes> got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], expected);
}

TEST_F(MouseSdkTest, TouchActionsAndFingerIds) {
    // Finger id 7 becomes the pointer id. Pressure is scaled by 65536, so 0.5 gives 0x8000 and
    // 0.25 gives 0x4000. Down, move and up map to actions 0, 2 and 1.
    vl_touch_event down{pos_, VL_TOUCH_ACTION_DOWN, 7, 0.5f};
    vl_touch_event move{pos_, VL_TOUCH_ACTION_MOVE, 7, 0.25f};
    vl_touch_event up{pos_, VL_TOUCH_ACTION_UP, 7, 0.0f};
    for (const vl_touch_event* e : {&down, &move, &up}) {
        mp_->ops->process_touch(mp_, e);
    }
    std::vector<Bytes> expected = {touch_bytes(0, 7, 10, 20, 1080, 2400, 0x8000, 0, 0),
                                   touch_bytes(2, 7, 10, 20, 1080, 2400, 0x4000, 0, 0),
                                   touch_bytes(1, 7, 10, 20, 1080, 2400, 0, 0, 0)};
    EXPECT_EQ(sent(), expected);
}

} // namespace
