// The SDK key processor: SDL keys and modifiers to the device's key codes and
// meta state, in each key inject mode.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_support.h"
#include "keyboard_sdk.h"

namespace {

using control_test::Bytes;
using control_test::keycode_bytes;
using control_test::text_bytes;

// Fixture for the tests below: each test sets up a keyboard SDK processor over the fixture's
// queued controller, calls it through its ops table, and reads back with sent() the messages that
// reached the queue.
class KeyboardSdkTest : public control_test::QueuedControllerTest {
protected:
    // Table loops call this once per case, so every case picks its own inject mode; with
    // forward_key_repeat false, key events flagged as repeats send nothing (see
    // RepeatsAreDroppedWithoutKeyRepeat).
    void use(vl_key_inject_mode mode, bool forward_key_repeat = true) {
        vl_keyboard_sdk_init(&kb_, &controller_, mode, forward_key_repeat);
    }
    // The scancode is always SDL_SCANCODE_UNKNOWN here, so each expected device key in these tests
    // follows from the SDL keycode and the modifier mask alone.
    void key(vl_action action, SDL_Keycode keycode, uint16_t mods, bool repeat = false) {
        vl_key_event event{action, keycode, SDL_SCANCODE_UNKNOWN, mods, repeat};
        kb_.key_processor.ops->process_key(&kb_.key_processor, &event, 0);
    }
    // Passes the C string as the text of one text event; in prefer-text mode each call with "x"
    // takes one queue slot, which the full-queue tests count on.
    void text(const char* t) {
        vl_text_event event{t};
        kb_.key_processor.ops->process_text(&kb_.key_processor, &event);
    }

    // Value-initialized; use() fills it in before any key or text call.
    vl_keyboard_sdk kb_{};
};

// One key press in one mode; an empty expected list means the press must reach the controller as
// nothing, as for a letter in prefer-text mode or any Alt+X.
struct KeyCase {
    const char* name;
    vl_key_inject_mode mode;
    SDL_Keycode keycode;
    uint16_t mods;
    std::vector<Bytes> expected; // for a key press (down)
};

// Action values the helpers write into a keycode message, used as the first argument of
// keycode_bytes.
const uint8_t DOWN = 0;
const uint8_t UP = 1;

// The arguments of keycode_bytes here are action, device key code, repeat count and meta state.
// Examples from the table: LShift+A gives meta 0x41 while RShift+Z gives 0x81, and Ctrl on both
// sides gives 0x7000 against 0x3000 for one side. Keypad 8 sends device key 19 without Num Lock
// and 152 with it (raw). In mixed mode it sends nothing with Num Lock.
TEST_F(KeyboardSdkTest, KeyTable) {
    const vl_key_inject_mode MIXED = VL_KEY_INJECT_MODE_MIXED;
    const vl_key_inject_mode TEXT = VL_KEY_INJECT_MODE_TEXT;
    const vl_key_inject_mode RAW = VL_KEY_INJECT_MODE_RAW;
    const KeyCase cases[] = {
        {"LShift+A, mixed", MIXED, SDLK_a, KMOD_LSHIFT, {keycode_bytes(DOWN, 29, 0, 0x41)}},
        {"RShift+Z, mixed", MIXED, SDLK_z, KMOD_RSHIFT, {keycode_bytes(DOWN, 54, 0, 0x81)}},
        {"A alone, mixed", MIXED, SDLK_a, 0, {keycode_bytes(DOWN, 29, 0, 0)}},
        {"space, mixed", MIXED, SDLK_SPACE, 0, {keycode_bytes(DOWN, 62, 0, 0)}},
        {"1, mixed: travels as text", MIXED, SDLK_1, 0, {}},
        {"1, raw", RAW, SDLK_1, 0, {keycode_bytes(DOWN, 8, 0, 0)}},
        {"percent, raw: the period key", RAW, SDLK_PERCENT, 0, {keycode_bytes(DOWN, 56, 0, 0)}},
        {"period, raw", RAW, SDLK_PERIOD, 0, {keycode_bytes(DOWN, 56, 0, 0)}},
        {"A alone, prefer text", TEXT, SDLK_a, 0, {}},
        {"Ctrl+A, prefer text", TEXT, SDLK_a, KMOD_LCTRL, {keycode_bytes(DOWN, 29, 0, 0x3000)}},
        {"Ctrl+A both sides, mixed", MIXED, SDLK_a, KMOD_LCTRL | KMOD_RCTRL, {keycode_bytes(DOWN, 29, 0, 0x7000)}},
        {"Alt+X, mixed", MIXED, SDLK_x, KMOD_LALT, {}},
        {"Alt+X, raw", RAW, SDLK_x, KMOD_RALT, {}},
        {"Alt+X, prefer text", TEXT, SDLK_x, KMOD_LALT | KMOD_LCTRL, {}},
        {"GUI+X, mixed", MIXED, SDLK_x, KMOD_LGUI, {}},
        {"Alt+Enter, mixed: special keys first", MIXED, SDLK_RETURN, KMOD_LALT, {keycode_bytes(DOWN, 66, 0, 0x12)}},
        {"RAlt+Enter", RAW, SDLK_RETURN, KMOD_RALT, {keycode_bytes(DOWN, 66, 0, 0x22)}},
        {"LGUI+Tab", MIXED, SDLK_TAB, KMOD_LGUI, {keycode_bytes(DOWN, 61, 0, 0x30000)}},
        {"RGUI+Escape", MIXED, SDLK_ESCAPE, KMOD_RGUI, {keycode_bytes(DOWN, 111, 0, 0x50000)}},
        {"keypad 8 without Num Lock", MIXED, SDLK_KP_8, 0, {keycode_bytes(DOWN, 19, 0, 0)}},
        {"keypad 8 with Num Lock, raw", RAW, SDLK_KP_8, KMOD_NUM, {keycode_bytes(DOWN, 152, 0, 0x200000)}},
        {"keypad 8 with Num Lock, mixed", MIXED, SDLK_KP_8, KMOD_NUM, {}},
        {"keypad 8 with Shift, raw", RAW, SDLK_KP_8, KMOD_LSHIFT, {keycode_bytes(DOWN, 152, 0, 0x41)}},
        {"keypad 5 without Num Lock, raw", RAW, SDLK_KP_5, 0, {keycode_bytes(DOWN, 149, 0, 0)}},
        {"keypad 0 without Num Lock", TEXT, SDLK_KP_0, 0, {keycode_bytes(DOWN, 124, 0, 0)}},
        {"keypad period with Num Lock, raw", RAW, SDLK_KP_PERIOD, KMOD_NUM, {keycode_bytes(DOWN, 158, 0, 0x200000)}},
        {"keypad enter", MIXED, SDLK_KP_ENTER, KMOD_NUM, {keycode_bytes(DOWN, 160, 0, 0x200000)}},
        {"Caps Lock with A", MIXED, SDLK_a, KMOD_CAPS, {keycode_bytes(DOWN, 29, 0, 0x100000)}},
        {"End", MIXED, SDLK_END, 0, {keycode_bytes(DOWN, 123, 0, 0)}},
        {"Left Ctrl key itself", MIXED, SDLK_LCTRL, KMOD_LCTRL, {keycode_bytes(DOWN, 113, 0, 0x3000)}},
        {"unknown key F1", RAW, SDLK_F1, 0, {}},
        {"backquote, raw", RAW, SDLK_BACKQUOTE, 0, {keycode_bytes(DOWN, 68, 0, 0)}},
        {"keypad right paren, raw", RAW, SDLK_KP_RIGHTPAREN, KMOD_NUM, {keycode_bytes(DOWN, 163, 0, 0x200000)}},
    };
    // use() comes before each press so the case's mode applies, and sent() is read right after it,
    // so a case is checked only against its own messages; describe() renders them for the failure
    // text.
    for (const KeyCase& c : cases) {
        use(c.mode);
        key(VL_ACTION_DOWN, c.keycode, c.mods);
        std::vector<Bytes> got = sent();
        EXPECT_EQ(got, c.expected) << c.name << ": " << control_test::describe(got);
    }
}

// The down and the up of End both carry device key 123 with repeat 0 and meta 0, one message each,
// in press order.
TEST_F(KeyboardSdkTest, EndPressAndReleaseAsTheAppSendsIt) {
    use(VL_KEY_INJECT_MODE_MIXED);
    key(VL_ACTION_DOWN, SDLK_END, 0);
    key(VL_ACTION_UP, SDLK_END, 0);
    std::vector<Bytes> expected = {keycode_bytes(DOWN, 123, 0, 0), keycode_bytes(UP, 123, 0, 0)};
    EXPECT_EQ(sent(), expected);
}

// With forwarding on, the repeat count goes 0 for the first down, then 1, 2, 3 for the flagged
// repeats, and the up carries 0 again.
TEST_F(KeyboardSdkTest, RepeatCounter) {
    use(VL_KEY_INJECT_MODE_MIXED, true);
    key(VL_ACTION_DOWN, SDLK_a, 0);
    key(VL_ACTION_DOWN, SDLK_a, 0, true);
    key(VL_ACTION_DOWN, SDLK_a, 0, true);
    key(VL_ACTION_DOWN, SDLK_a, 0, true);
    key(VL_ACTION_UP, SDLK_a, 0);
    std::vector<Bytes> expected = {keycode_bytes(DOWN, 29, 0, 0), keycode_bytes(DOWN, 29, 1, 0),
                                   keycode_bytes(DOWN, 29, 2, 0), keycode_bytes(DOWN, 29, 3, 0),
                                   keycode_bytes(UP, 29, 0, 0)};
    EXPECT_EQ(sent(), expected);
}

// With forwarding off, the two flagged repeats are dropped, while the first down and the up still
// go out unchanged.
TEST_F(KeyboardSdkTest, RepeatsAreDroppedWithoutKeyRepeat) {
    use(VL_KEY_INJECT_MODE_MIXED, false);
    key(VL_ACTION_DOWN, SDLK_a, 0);
    key(VL_ACTION_DOWN, SDLK_a, 0, true);
    key(VL_ACTION_DOWN, SDLK_a, 0, true);
    key(VL_ACTION_UP, SDLK_a, 0);
    std::vector<Bytes> expected = {keycode_bytes(DOWN, 29, 0, 0), keycode_bytes(UP, 29, 0, 0)};
    EXPECT_EQ(sent(), expected);
}

// Events of a case are fed in order with no set-up call between them; expected covers the whole
// sequence.
struct SequenceCase {
    const char* name;
    vl_key_inject_mode mode;
    std::vector<std::tuple<vl_action, SDL_Keycode, uint16_t, bool>> keys; // action, key, mods, repeat
    std::vector<Bytes> expected;
};

// A key's up is the up of the device key its down sent, whatever the
// modifiers are at release, and there is none when its down sent nothing.
TEST_F(KeyboardSdkTest, AnUpEndsExactlyTheDownThatWasSent) {
    const vl_action D = VL_ACTION_DOWN;
    const vl_action U = VL_ACTION_UP;
    // Worked trace for "repeats keep the device key of the down": Ctrl+A down sends key 29 with
    // meta 0x3000, the repeat without Ctrl still sends 29 (repeat 1, meta 0), and the up sends 29.
    // In the Num Lock case the up keeps key 19 from the down but carries the meta 0x200000 of the
    // release.
    const SequenceCase cases[] = {
        {"prefer text: Ctrl let go before A",
         VL_KEY_INJECT_MODE_TEXT,
         {{D, SDLK_LCTRL, KMOD_LCTRL, false}, {D, SDLK_a, KMOD_LCTRL, false}, {U, SDLK_LCTRL, 0, false},
          {U, SDLK_a, 0, false}},
         {keycode_bytes(DOWN, 113, 0, 0x3000), keycode_bytes(DOWN, 29, 0, 0x3000), keycode_bytes(UP, 113, 0, 0),
          keycode_bytes(UP, 29, 0, 0)}},
        {"mixed: Alt let go before X", VL_KEY_INJECT_MODE_MIXED, {{D, SDLK_x, KMOD_LALT, false}, {U, SDLK_x, 0, false}},
         {}},
        {"prefer text: Ctrl pressed after A", VL_KEY_INJECT_MODE_TEXT,
         {{D, SDLK_a, 0, false}, {U, SDLK_a, KMOD_LCTRL, false}}, {}},
        {"an up alone", VL_KEY_INJECT_MODE_MIXED, {{U, SDLK_a, 0, false}}, {}},
        {"raw: Shift let go before keypad 8: the numpad key goes up",
         VL_KEY_INJECT_MODE_RAW,
         {{D, SDLK_KP_8, KMOD_LSHIFT, false}, {U, SDLK_KP_8, 0, false}},
         {keycode_bytes(DOWN, 152, 0, 0x41), keycode_bytes(UP, 152, 0, 0)}},
        {"keypad 8 as up-arrow, Num Lock on before its release",
         VL_KEY_INJECT_MODE_MIXED,
         {{D, SDLK_KP_8, 0, false}, {U, SDLK_KP_8, KMOD_NUM, false}},
         {keycode_bytes(DOWN, 19, 0, 0), keycode_bytes(UP, 19, 0, 0x200000)}},
        {"repeats of a key whose down sent nothing",
         VL_KEY_INJECT_MODE_TEXT,
         {{D, SDLK_a, 0, false}, {D, SDLK_a, KMOD_LCTRL, true}, {U, SDLK_a, KMOD_LCTRL, false}},
         {}},
        {"repeats keep the device key of the down",
         VL_KEY_INJECT_MODE_TEXT,
         {{D, SDLK_a, KMOD_LCTRL, false}, {D, SDLK_a, 0, true}, {U, SDLK_a, 0, false}},
         {keycode_bytes(DOWN, 29, 0, 0x3000), keycode_bytes(DOWN, 29, 1, 0), keycode_bytes(UP, 29, 0, 0)}},
        {"a second down without an up between ends the first",
         VL_KEY_INJECT_MODE_MIXED,
         {{D, SDLK_a, 0, false}, {D, SDLK_a, 0, false}, {U, SDLK_a, 0, false}, {U, SDLK_a, 0, false}},
         {keycode_bytes(DOWN, 29, 0, 0), keycode_bytes(UP, 29, 0, 0), keycode_bytes(DOWN, 29, 0, 0),
          keycode_bytes(UP, 29, 0, 0)}},
    };
    // Structured bindings unpack each tuple in the order the field comment gives: action, key,
    // mods, repeat.
    for (const SequenceCase& c : cases) {
        use(c.mode);
        for (const auto& [action, keycode, mods, repeat] : c.keys) {
            key(action, keycode, mods, repeat);
        }
        std::vector<Bytes> got = sent();
        EXPECT_EQ(got, c.expected) << c.name << ": " << control_test::describe(got);
    }
}

// Fills the queue to VL_CONTROL_MSG_QUEUE_MAX with text so the Return down is refused. Because
// that down was never queued, its up must send nothing, and the second sent() call, which sees
// only messages after the first, comes back empty.
TEST_F(KeyboardSdkTest, ADownTheQueueRefusedGetsNoUp) {
    use(VL_KEY_INJECT_MODE_TEXT);
    for (int i = 0; i < VL_CONTROL_MSG_QUEUE_MAX; ++i) {
        text("x");
    }
    key(VL_ACTION_DOWN, SDLK_RETURN, 0); // refused
    EXPECT_EQ(sent().size(), (size_t) VL_CONTROL_MSG_QUEUE_MAX);
    key(VL_ACTION_UP, SDLK_RETURN, 0);
    EXPECT_TRUE(sent().empty());
}

// One text event in one mode; an empty expected list means no message is sent for that text.
struct TextCase {
    const char* name;
    vl_key_inject_mode mode;
    const char* text;
    std::vector<Bytes> expected;
};

// In mixed mode, text that starts with a letter or a space sends nothing, and "ab1" shows this
// holds for the whole string; a digit or an accented letter is sent as text. Prefer-text mode
// sends letters and spaces as text, and raw mode sends no text at all.
TEST_F(KeyboardSdkTest, TextTable) {
    const TextCase cases[] = {
        {"letter, mixed: sent as a key", VL_KEY_INJECT_MODE_MIXED, "a", {}},
        {"capital letter, mixed", VL_KEY_INJECT_MODE_MIXED, "A", {}},
        {"space, mixed", VL_KEY_INJECT_MODE_MIXED, " ", {}},
        {"letter first, mixed", VL_KEY_INJECT_MODE_MIXED, "ab1", {}},
        {"digit, mixed", VL_KEY_INJECT_MODE_MIXED, "1", {text_bytes("1")}},
        {"accented letter, mixed", VL_KEY_INJECT_MODE_MIXED, "\xC3\xA9", {text_bytes("\xC3\xA9")}},
        {"letter, prefer text", VL_KEY_INJECT_MODE_TEXT, "a", {text_bytes("a")}},
        {"space, prefer text", VL_KEY_INJECT_MODE_TEXT, " ", {text_bytes(" ")}},
        {"digit, raw", VL_KEY_INJECT_MODE_RAW, "1", {}},
        {"accented letter, raw", VL_KEY_INJECT_MODE_RAW, "\xC3\xA9", {}},
    };
    for (const TextCase& c : cases) {
        use(c.mode);
        text(c.text);
        std::vector<Bytes> got = sent();
        EXPECT_EQ(got, c.expected) << c.name << ": " << control_test::describe(got);
    }
}

// With the queue full, both a text request and a keycode request are refused: each logs a "Could
// not request" line naming its message kind, and the queued count stays at
// VL_CONTROL_MSG_QUEUE_MAX.
TEST_F(KeyboardSdkTest, FullQueueRefusesAndFreesTheText) {
    // Collects log output for this test so contains() can look for the refusal messages.
    control_test::LogCapture log;
    use(VL_KEY_INJECT_MODE_TEXT);
    for (int i = 0; i < VL_CONTROL_MSG_QUEUE_MAX; ++i) {
        text("x");
    }
    text("refused");
    key(VL_ACTION_DOWN, SDLK_RETURN, 0);
    EXPECT_TRUE(log.contains("Could not request 'inject text'"));
    EXPECT_TRUE(log.contains("Could not request 'inject keycode'"));
    EXPECT_EQ(sent().size(), (size_t) VL_CONTROL_MSG_QUEUE_MAX);
}

} // namespace
