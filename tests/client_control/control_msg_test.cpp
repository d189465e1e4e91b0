// Golden bytes of every control message type, as the device-side server
// reads them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_msg.h"
#include "control_test_support.h"
#include "util/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// name labels a failure, and expected is the exact byte sequence serialize must produce for msg.
struct GoldenCase {
    const char* name;
    vl_control_message msg;
    Bytes expected;
};

// Starts from a value-initialized message, so any field not set here serializes as zero. On the
// wire it is 14 bytes: type, action, then keycode, repeat and metastate as four big-endian bytes
// each.
vl_control_message keycode(android_keyevent_action action, android_keycode code, uint32_t repeat,
                           android_metastate meta) {
    vl_control_message m{};
    m.type = VL_CTRL_INJECT_KEYCODE;
    m.inject_keycode.action = action;
    m.inject_keycode.keycode = code;
    m.inject_keycode.repeat = repeat;
    m.inject_keycode.metastate = meta;
    return m;
}

// On the wire it is 32 bytes: type, action, an 8-byte pointer id, 4-byte x and y in two's
// complement, 2-byte width and height, 16-bit fixed-point pressure, then 4 bytes each of action
// button and buttons.
vl_control_message touch(android_motionevent_action action, uint64_t pointer, int32_t x, int32_t y, uint16_t w,
                         uint16_t h, float pressure, uint32_t action_button, uint32_t buttons) {
    vl_control_message m{};
    m.type = VL_CTRL_INJECT_TOUCH;
    m.inject_touch.action = action;
    m.inject_touch.pointer_id = pointer;
    m.inject_touch.position.point = {x, y};
    m.inject_touch.position.screen_size = {w, h};
    m.inject_touch.pressure = pressure;
    m.inject_touch.action_button = (android_motionevent_buttons) action_button;
    m.inject_touch.buttons = (android_motionevent_buttons) buttons;
    return m;
}

// On the wire it is 21 bytes: type, 4-byte x and y, 2-byte width and height, the two scroll
// amounts as signed 16-bit fixed point, then 4 bytes of buttons.
vl_control_message scroll(int32_t x, int32_t y, uint16_t w, uint16_t h, float hs, float vs, uint32_t buttons) {
    vl_control_message m{};
    m.type = VL_CTRL_INJECT_SCROLL;
    m.inject_scroll.position.point = {x, y};
    m.inject_scroll.position.screen_size = {w, h};
    m.inject_scroll.hscroll = hs;
    m.inject_scroll.vscroll = vs;
    m.inject_scroll.buttons = (android_motionevent_buttons) buttons;
    return m;
}

vl_control_message of_type(vl_control_message_type type) {
    vl_control_message m{};
    m.type = type;
    return m;
}

// The static buffer is shared by every call, and the bytes are copied into the vector before the
// next call reuses it. The length comes from serialize's return value, so a type that serializes
// to 0 bytes gives an empty vector.
Bytes serialize(const vl_control_message& msg) {
    static uint8_t buf[VL_CONTROL_MSG_MAX_SIZE];
    size_t len = vl_control_message_serialize(&msg, buf);
    return Bytes(buf, buf + len);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Raw bytes only, with no type or length header, unlike control_test::text_bytes.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ControlMessage, GoldenBytesOfEveryFixedType) {
    vl_control_message back = of_type(VL_CTRL_BACK_OR_SCREEN_ON);
    back.back_or_screen_on.action = AKEY_EVENT_ACTION_UP;
    vl_control_message get_clip = of_type(VL_CTRL_GET_CLIPBOARD);
    get_clip.get_clipboard.copy_key = VL_COPY_KEY_CUT;
    vl_control_message power = of_type(VL_CTRL_SET_SCREEN_POWER_MODE);
    power.set_screen_power_mode.mode = VL_SCREEN_POWER_MODE_NORMAL;
    // Static, so the pointer stored in uhid_create stays valid while the cases are serialized.
    static const uint8_t report_desc[] = {0x05, 0x01, 0x09};
    vl_control_message uhid_create = of_type(VL_CTRL_UHID_CREATE);
    uhid_create.uhid_create.id = 0x0102;
    uhid_create.uhid_create.report_desc_size = sizeof(report_desc);
    uhid_create.uhid_create.report_desc = report_desc;
    vl_control_message uhid_input = of_type(VL_CTRL_UHID_INPUT);
    uhid_input.uhid_input.id = 2;
    uhid_input.uhid_input.size = 2;
    uhid_input.uhid_input.data[0] = 0xAB;
    uhid_input.uhid_input.data[1] = 0xCD;

    // Traced examples: "End key pressed" is type 00, action 00 (down), keycode 00 00 00 7B, then
    // zero repeat and zero meta. For the mouse touch, the pointer id goes out as eight FF bytes,
    // 100 as 00 00 00 64, 1080x2400 as 04 38 09 60 and pressure 1.0 as FF FF. For UHID create, the
    // id 0x0102 is followed by a 2-byte descriptor length of 3 and then the descriptor bytes.
    const GoldenCase cases[] = {
        {"End key pressed", keycode(AKEY_EVENT_ACTION_DOWN, AKEYCODE_MOVE_END, 0, AMETA_NONE),
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"Shift+A released, repeat 3",
         keycode(AKEY_EVENT_ACTION_UP, AKEYCODE_A, 3, (android_metastate) (AMETA_SHIFT_ON | AMETA_SHIFT_LEFT_ON)),
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41}},
        {"touch with the mouse pointer, full pressure",
         touch(AMOTION_EVENT_ACTION_DOWN, VL_POINTER_MOUSE, 100, 200, 1080, 2400, 1.0f, 1, 1),
         {0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
          0xC8, 0x04, 0x38, 0x09, 0x60, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}},
        {"touch of finger 5, half pressure, negative x",
         touch(AMOTION_EVENT_ACTION_MOVE, 5, -1, 2, 16, 32, 0.5f, 0, 2),
         {0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,
          0x02, 0x00, 0x10, 0x00, 0x20, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {"touch of the virtual finger, released", touch(AMOTION_EVENT_ACTION_UP, VL_POINTER_VIRTUAL_FINGER, 0, 0,
                                                        1, 1, 0.0f, 0, 0),
         {0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"scroll -1.0 horizontally, 1.0 vertically", scroll(260, 1026, 1080, 1920, -1.0f, 1.0f, 4),
         {0x03, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x04, 0x02, 0x04, 0x38, 0x07, 0x80, 0x80, 0x00, 0x7F, 0xFF,
          0x00, 0x00, 0x00, 0x04}},
        {"back or screen on, released", back, {0x04, 0x01}},
        {"expand notification panel", of_type(VL_CTRL_EXPAND_NOTIFICATION_PANEL), {0x05}},
        {"expand settings panel", of_type(VL_CTRL_EXPAND_SETTINGS_PANEL), {0x06}},
        {"collapse panels", of_type(VL_CTRL_COLLAPSE_PANELS), {0x07}},
        {"get clipboard with cut", get_clip, {0x08, 0x02}},
        {"screen power mode normal", power, {0x0A, 0x02}},
        {"rotate device", of_type(VL_CTRL_ROTATE_DEVICE), {0x0B}},
        {"UHID create", uhid_create, {0x0C, 0x01, 0x02, 0x00, 0x03, 0x05, 0x01, 0x09}},
        {"UHID input", uhid_input, {0x0D, 0x00, 0x02, 0x00, 0x02, 0xAB, 0xCD}},
        {"open hard keyboard settings", of_type(VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS), {0x0E}},
    };
    // EXPECT rather than ASSERT, so every case is checked and each failure names its case.
    for (const GoldenCase& c : cases) {
        EXPECT_EQ(serialize(c.msg), c.expected) << c.name;
    }
}

TEST(ControlMessage, SetClipboardOfAbcIsSeventeenBytes) {
    vl_control_message msg = of_type(VL_CTRL_SET_CLIPBOARD);
    msg.set_clipboard.sequence = 0;
    msg.set_clipboard.paste = false;
    msg.set_clipboard.text = strdup("abc");
    // 17 bytes: type 0x09, an 8-byte sequence, 1 paste byte, a 4-byte length and 3 text bytes
    // (1+8+1+4+3).
    Bytes expected = {0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(serialize(msg), expected);

    // The sequence is written big-endian, so 0x0102030405060708 appears as bytes 1 through 8.
    msg.set_clipboard.sequence = 0x0102030405060708;
    msg.set_clipboard.paste = true;
    expected = {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(serialize(msg), expected);
    // Frees the strdup'd text. It is called once, after both checks, because both serializations
    // reuse the same text.
    vl_control_message_destroy(&msg);
}

TEST(ControlMessage, TextsAreCutAtTheLimitWithoutSplittingACharacter) {
    struct Case {
        const char* name;
        std::string text;
        size_t expected_len;
    };
    const std::string ascii300(300, 'x');
    // "é" is two bytes: put its second byte at index 300.
    const std::string split_char = std::string(299, 'x') + "\xC3\xA9" + "yy";
    // A four-byte character ending exactly at the limit stays whole.
    const std::string four_byte_end = std::string(296, 'x') + "\xF0\x9F\x98\x80" + "z";
    // For split_char, indices 299 and 300 hold C3 A9, so a cut at 300 would leave C3 alone and the
    // length backs off to 299. For four_byte_end, the character fills indices 296 to 299, so
    // exactly 300 bytes fit and only "z" is dropped.
    const Case cases[] = {
        {"empty", "", 0},
        {"short", "hello", 5},
        {"exactly the limit", ascii300, 300},
        {"301 ASCII bytes", ascii300 + "y", 300},
        {"two-byte character across the limit", split_char, 299},
        {"four-byte character ending at the limit", four_byte_end, 300},
    };
    for (const Case& c : cases) {
        vl_control_message msg = of_type(VL_CTRL_INJECT_TEXT);
        msg.inject_text.text = strdup(c.text.c_str());
        // Expected header: type 0x01, then a 4-byte length. Only its two low bytes are computed
        // because every expected length is at most 300, so the two high bytes stay zero.
        Bytes expected = concat({{0x01, 0x00, 0x00, (uint8_t) (c.expected_len >> 8), (uint8_t) c.expected_len},
                                 text_bytes(c.text.substr(0, c.expected_len))});
        EXPECT_EQ(serialize(msg), expected) << c.name;
        vl_control_message_destroy(&msg);
    }
}

TEST(ControlMessage, ClipboardTextIsCutToFitTheBuffer) {
    // Ten bytes past the clipboard text limit, so the serializer has to cut it.
    std::string big(VL_CONTROL_MSG_CLIPBOARD_TEXT_MAX_LENGTH + 10, 'c');
    vl_control_message msg = of_type(VL_CTRL_SET_CLIPBOARD);
    msg.set_clipboard.text = strdup(big.c_str());
    Bytes bytes = serialize(msg);
    // The output fills the whole buffer: a 14-byte header (type, 8-byte sequence, paste byte,
    // 4-byte length) plus the cut text.
    ASSERT_EQ(bytes.size(), (size_t) VL_CONTROL_MSG_MAX_SIZE);
    // Bytes 10 to 13 are the length field, after type (0), sequence (1 to 8) and paste (9).
    // 0x0003FFF2 is 262130, so the maximum size is 14 + 262130 = 262144.
    EXPECT_EQ(bytes[10], 0x00);
    EXPECT_EQ(bytes[11], 0x03);
    EXPECT_EQ(bytes[12], 0xFF);
    EXPECT_EQ(bytes[13], 0xF2); // 262130
    vl_control_message_destroy(&msg);
}

TEST(ControlMessage, FixedPointEncodings) {
    struct PressureCase {
        float in;
        uint16_t out;
    };
    // Pressure is scaled by 65536 and clamped: 0.25 gives 0x4000, and 1.0 would be 0x10000 but is
    // clamped to 0xFFFF. 0.99999 gives about 65535.3, which also becomes 0xFFFF. Negative values
    // and NaN give 0.
    const PressureCase pressures[] = {
        {0.0f, 0x0000}, {0.5f, 0x8000}, {1.0f, 0xFFFF}, {2.0f, 0xFFFF}, {-0.5f, 0x0000},
        {0.99999f, 0xFFFF}, {0.25f, 0x4000}, {NAN, 0x0000},
    };
    for (const PressureCase& c : pressures) {
        EXPECT_EQ(vl_control_message_float_to_u16fp(c.in), c.out) << c.in;
    }
    struct ScrollCase {
        float in;
        int16_t out;
    };
    // Scroll amounts are scaled by 32768: 0.5 gives 0x4000, and 1.0 would be 32768 but is clamped
    // to 0x7FFF, while -1.0 fits exactly as -0x8000. -0.00002 gives about -0.66, which becomes 0,
    // and values beyond ±1 are clamped.
    const ScrollCase scrolls[] = {
        {0.0f, 0}, {1.0f, 0x7FFF}, {-1.0f, -0x8000}, {0.5f, 0x4000}, {-0.5f, -0x4000},
        {-0.00002f, 0}, {3.0f, 0x7FFF}, {-3.0f, -0x8000},
    };
    for (const ScrollCase& c : scrolls) {
        EXPECT_EQ(vl_control_message_float_to_i16fp(c.in), c.out) << c.in;
    }
}

TEST(ControlMessage, UnknownTypeSerializesToNothing) {
    // Type 15 is one past 0x0E, the highest type in the golden table. Both it and 200 must
    // serialize to zero bytes.
    vl_control_message msg = of_type((vl_control_message_type) 15);
    uint8_t buf[VL_CONTROL_MSG_MAX_SIZE];
    EXPECT_EQ(vl_control_message_serialize(&msg, buf), 0u);
    msg.type = (vl_control_message_type) 200;
    EXPECT_EQ(vl_control_message_serialize(&msg, buf), 0u);
}

} // namespace

namespace {

// What is typed or copied may be a secret: only its length is logged, even at
// verbose level.
TEST(ControlMessage, LogShowsTextLengthsNeverTexts) {
    control_test::LogCapture log;
    // The level is set to verbose so that vl_control_message_log emits lines for the capture to
    // collect.
    vl_log_set_level(VL_LOG_LEVEL_VERBOSE);
    vl_control_message text{};
    text.type = VL_CTRL_INJECT_TEXT;
    text.inject_text.text = strdup("PIN 4711");
    vl_control_message clip{};
    clip.type = VL_CTRL_SET_CLIPBOARD;
    clip.set_clipboard.paste = true;
    clip.set_clipboard.text = strdup("hunter2!");
    vl_control_message_log(&text);
    vl_control_message_log(&clip);
    vl_control_message_destroy(&text);
    vl_control_message_destroy(&clip);

    // Both texts are 8 bytes long ("PIN 4711" and "hunter2!"). The 0 in the clipboard line is the
    // sequence, which was left value-initialized.
    EXPECT_TRUE(log.contains("input: text length=8"));
    EXPECT_TRUE(log.contains("input: clipboard 0 paste length=8"));
    // Every captured line is checked, not only the ones expected above.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("4711"), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

TEST(ControlMessage, LogLinesOfOtherTypes) {
    control_test::LogCapture log;
    vl_log_set_level(VL_LOG_LEVEL_VERBOSE);
    vl_control_message key = keycode(AKEY_EVENT_ACTION_UP, AKEYCODE_HOME, 2, AMETA_CTRL_ON);
    vl_control_message vfinger = touch(AMOTION_EVENT_ACTION_MOVE, VL_POINTER_VIRTUAL_FINGER, 3, 4, 8, 8, 1.0f, 0, 0);
    vl_control_message finger = touch((android_motionevent_action) 13, 42, 3, 4, 8, 8, 0.5f, 1, 1);
    vl_control_message power = of_type(VL_CTRL_SET_SCREEN_POWER_MODE);
    power.set_screen_power_mode.mode = (vl_screen_power_mode) 9;
    vl_control_message unknown = of_type((vl_control_message_type) 99);
    for (const vl_control_message* m : {&key, &vfinger, &finger, &power, &unknown}) {
        vl_control_message_log(m);
    }
    // The spacing after "up" is part of the expected line, and the Home key logs as code=3.
    EXPECT_TRUE(log.contains("input: key up   code=3 repeat=2 meta=001000"));
    EXPECT_TRUE(log.contains("input: touch [id=vfinger] move position=3,4 pressure=1.000000"));
    EXPECT_TRUE(log.contains("input: touch [id=42] ??? "));
    EXPECT_TRUE(log.contains("input: power mode ???"));
    EXPECT_TRUE(log.contains("input: unknown type: 99"));
}

} // namespace
