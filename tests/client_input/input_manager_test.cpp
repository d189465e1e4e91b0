// The input manager driven with synthetic SDL events, with the global SDL
// state that its handlers read (modifiers, clipboard) set to match; the
// control messages it produces are compared as wire bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "control_test_support.h"
#include "input_manager.h"
#include "keyboard_sdk.h"
#include "mouse_sdk.h"
#include "screen.h"
#include "util/binary.h"
#include "util/log.h"

namespace {

using control_test::Bytes;
using control_test::touch_bytes;
using control_test::keycode_bytes;
using control_test::text_bytes;

// Both Ctrl keys held together, the shortcut modifiers set up in SetUp.
const uint16_t BOTH_CTRL = KMOD_LCTRL | KMOD_RCTRL;

// Type 0x09, a 64-bit sequence of 0, the paste flag byte, the big-endian 32-bit length, then the
// text: 14 bytes of header.
Bytes clipboard_bytes(bool paste, const std::string& text) {
    Bytes b(14 + text.size());
    b[0] = 0x09;
    vl_write64be(&b[1], 0);
    b[9] = paste;
    vl_write32be(&b[10], (uint32_t) text.size());
    std::copy(text.begin(), text.end(), b.begin() + 14);
    return b;
}

// The base fixture provides controller_ and sent(), which returns as wire bytes the control
// messages pushed since its previous call; nothing drains the queue meanwhile, as the full-queue
// test shows.
class InputManagerTest : public control_test::QueuedControllerTest {
protected:
    void SetUp() override {
        // The dummy video driver gives a hidden window and a clipboard without a display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        // The handlers read SDL's global modifier state, so it starts cleared.
        SDL_SetModState(KMOD_NONE);
        QueuedControllerTest::SetUp();
        vl_keyboard_sdk_init(&kb_, &controller_, VL_KEY_INJECT_MODE_MIXED, true);
        vl_mouse_sdk_init(&mouse_, &controller_);

        // A screen showing a 1080x2400 frame one to one in its window.
        screen_.window = SDL_CreateWindow("test", 0, 0, 1080, 2400, SDL_WINDOW_HIDDEN);
        ASSERT_NE(screen_.window, nullptr) << SDL_GetError();
        ASSERT_TRUE(vl_fps_counter_init(&screen_.fps_counter));
        // Frame, content and window rect are all 1080x2400 at the origin, so window points map one
        // to one onto frame points.
        set_geometry({1080, 2400}, {0, 0, 1080, 2400});
        screen_.orientation = VL_ORIENTATION_0;

        // A single combination: both Ctrl keys held together.
        shortcut_mods_.data[0] = VL_SHORTCUT_MOD_LCTRL | VL_SHORTCUT_MOD_RCTRL;
        shortcut_mods_.count = 1;
        // Defaults: clicks other than left are not forwarded, paste uses the clipboard message,
        // and clipboard sync is on.
        configure(false, false, true);
    }

    void TearDown() override {
        // The FPS counter is ended before the window and SDL go away.
        vl_fps_counter_interrupt(&screen_.fps_counter);
        vl_fps_counter_join(&screen_.fps_counter);
        vl_fps_counter_destroy(&screen_.fps_counter);
        SDL_DestroyWindow(screen_.window);
        QueuedControllerTest::TearDown();
        SDL_Quit();
    }

    void set_geometry(vl_size frame, SDL_Rect rect) {
        screen_.frame_size = frame;
        screen_.content_size = frame;
        screen_.rect = rect;
    }

    void configure(bool forward_all_clicks, bool legacy_paste, bool clipboard_autosync,
                   vl_file_pusher* fp = nullptr, vl_key_inject_mode mode = VL_KEY_INJECT_MODE_MIXED) {
        // The keyboard is initialised again with the mode, so its key tracking starts fresh on
        // each configure.
        vl_keyboard_sdk_init(&kb_, &controller_, mode, true);
        vl_input_manager_params params{};
        params.controller = &controller_;
        params.fp = fp;
        params.screen = &screen_;
        params.kp = &kb_.key_processor;
        params.mp = &mouse_.mouse_processor;
        params.forward_all_clicks = forward_all_clicks;
        params.legacy_paste = legacy_paste;
        params.clipboard_autosync = clipboard_autosync;
        params.shortcut_mods = &shortcut_mods_;
        vl_input_manager_init(&im_, &params);
    }

    // Only the keycode, the modifiers and the repeat flag are set; the scancode stays zero.
    void key(bool down, SDL_Keycode keycode, uint16_t mod, bool repeat = false) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat;
        event.key.keysym.sym = keycode;
        event.key.keysym.mod = mod;
        vl_input_manager_handle_event(&im_, &event);
    }

    void press(SDL_Keycode keycode, uint16_t mod) {
        key(true, keycode, mod);
        key(false, keycode, mod);
    }

    void text(const char* t, uint16_t mod_state) {
        // The text handler reads modifiers from SDL's global state rather than from the event, so
        // they are set there first.
        SDL_SetModState((SDL_Keymod) mod_state);
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // The event is zeroed, so copying at most one byte less than the buffer keeps the text
        // NUL-terminated.
        strncpy(event.text.text, t, sizeof(event.text.text) - 1);
        vl_input_manager_handle_event(&im_, &event);
    }

    // mouse_id lets a test mark the event as one SDL made from a touch.
    void button(bool down, uint8_t which, int x, int y, uint8_t clicks = 1, Uint32 mouse_id = 0) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.which = mouse_id;
        event.button.button = which;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = clicks;
        event.button.x = x;
        event.button.y = y;
        vl_input_manager_handle_event(&im_, &event);
    }

    void motion(int x, int y, Uint32 state, Uint32 mouse_id = 0) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.which = mouse_id;
        event.motion.state = state;
        event.motion.x = x;
        event.motion.y = y;
        vl_input_manager_handle_event(&im_, &event);
    }

    vl_keyboard_sdk kb_{};
    vl_mouse_sdk mouse_{};
    vl_screen screen_{};
    vl_shortcut_mods shortcut_mods_{};
    vl_input_manager im_{};
};

// One scenario: the key events in order, and the messages they must produce as wire bytes.
struct ShortcutCase {
    const char* name;
    std::vector<std::tuple<bool, SDL_Keycode, uint16_t, bool>> keys; // down, key, mods, repeat
    std::vector<Bytes> expected;
};

TEST_F(InputManagerTest, ShortcutTable) {
    const uint16_t SHIFTED = BOTH_CTRL | KMOD_LSHIFT;
    // In keycode_bytes the first argument is 0 for a down and 1 for an up, and the second is the
    // device key code, 3 being HOME. Only both Ctrl keys make a shortcut: the left one alone sends
    // H to the device with its metastate. A repeated shortcut sends nothing except volume. N gives
    // 0x05 and then 0x06 only when pressed twice in a row; the X shortcut between them resets
    // that.
    const ShortcutCase cases[] = {
        {"H with both Ctrl: HOME down then up",
         {{true, SDLK_h, BOTH_CTRL, false}, {false, SDLK_h, BOTH_CTRL, false}},
         {keycode_bytes(0, 3, 0, 0), keycode_bytes(1, 3, 0, 0)}},
        {"H with the left Ctrl only reaches the device as Ctrl+H",
         {{true, SDLK_h, KMOD_LCTRL, false}},
         {keycode_bytes(0, 36, 0, 0x3000)}},
        {"an auto-repeated H shortcut sends nothing", {{true, SDLK_h, BOTH_CTRL, true}}, {}},
        {"Shift+H shortcut sends nothing", {{true, SDLK_h, SHIFTED, false}}, {}},
        {"auto-repeated Up sends more volume-up",
         {{true, SDLK_UP, BOTH_CTRL, false}, {true, SDLK_UP, BOTH_CTRL, true}, {true, SDLK_UP, BOTH_CTRL, true},
          {false, SDLK_UP, BOTH_CTRL, false}},
         {keycode_bytes(0, 24, 0, 0), keycode_bytes(0, 24, 0, 0), keycode_bytes(0, 24, 0, 0),
          keycode_bytes(1, 24, 0, 0)}},
        {"Down: volume down", {{true, SDLK_DOWN, BOTH_CTRL, false}}, {keycode_bytes(0, 25, 0, 0)}},
        {"B and Backspace: BACK",
         {{true, SDLK_b, BOTH_CTRL, false}, {false, SDLK_b, BOTH_CTRL, false},
          {true, SDLK_BACKSPACE, BOTH_CTRL, false}, {false, SDLK_BACKSPACE, BOTH_CTRL, false}},
         {keycode_bytes(0, 4, 0, 0), keycode_bytes(1, 4, 0, 0), keycode_bytes(0, 4, 0, 0),
          keycode_bytes(1, 4, 0, 0)}},
        {"S: app switch", {{true, SDLK_s, BOTH_CTRL, false}}, {keycode_bytes(0, 187, 0, 0)}},
        {"M: menu", {{true, SDLK_m, BOTH_CTRL, false}}, {keycode_bytes(0, 82, 0, 0)}},
        {"P: power", {{true, SDLK_p, BOTH_CTRL, false}, {false, SDLK_p, BOTH_CTRL, false}},
         {keycode_bytes(0, 26, 0, 0), keycode_bytes(1, 26, 0, 0)}},
        {"O: screen off", {{true, SDLK_o, BOTH_CTRL, false}, {false, SDLK_o, BOTH_CTRL, false}}, {{0x0A, 0x00}}},
        {"Shift+O: screen on", {{true, SDLK_o, SHIFTED, false}}, {{0x0A, 0x02}}},
        {"N twice: notifications, then settings",
         {{true, SDLK_n, BOTH_CTRL, false}, {false, SDLK_n, BOTH_CTRL, false}, {true, SDLK_n, BOTH_CTRL, false},
          {false, SDLK_n, BOTH_CTRL, false}},
         {{0x05}, {0x06}}},
        {"N, X, N: notifications twice",
         {{true, SDLK_n, BOTH_CTRL, false}, {true, SDLK_x, BOTH_CTRL, false}, {true, SDLK_n, BOTH_CTRL, false}},
         {{0x05}, {0x08, 0x02}, {0x05}}},
        {"Shift+N: collapse", {{true, SDLK_n, SHIFTED, false}}, {{0x07}}},
        {"C: copy", {{true, SDLK_c, BOTH_CTRL, false}}, {{0x08, 0x01}}},
        {"R: rotate", {{true, SDLK_r, BOTH_CTRL, false}}, {{0x0B}}},
        {"K: nothing without a HID keyboard", {{true, SDLK_k, BOTH_CTRL, false}}, {}},
        {"an unbound key with the shortcut modifiers", {{true, SDLK_q, BOTH_CTRL, false}}, {}},
        {"Alt+H is no shortcut here", {{true, SDLK_h, KMOD_LALT, false}}, {}},
    };
    for (const ShortcutCase& c : cases) {
        configure(false, false, true); // fresh repeat tracking
        for (const auto& [down, keycode, mods, repeat] : c.keys) {
            key(down, keycode, mods, repeat);
        }
        // Holds only what this case pushed, since each call of sent() takes what was collected so
        // far.
        std::vector<Bytes> got = sent();
        EXPECT_EQ(got, c.expected) << c.name << ": " << control_test::describe(got);
    }
}

TEST_F(InputManagerTest, ShortcutsOnTheScreen) {
    // Ctrl+Left turns the view from 0 to 270 and two Ctrl+Right bring it to 90; with Shift the
    // same keys flip it instead.
    key(true, SDLK_LEFT, BOTH_CTRL);
    EXPECT_EQ(screen_.orientation, VL_ORIENTATION_270);
    key(true, SDLK_RIGHT, BOTH_CTRL);
    key(true, SDLK_RIGHT, BOTH_CTRL);
    EXPECT_EQ(screen_.orientation, VL_ORIENTATION_90);
    key(true, SDLK_RIGHT, BOTH_CTRL, true); // auto-repeat: nothing
    EXPECT_EQ(screen_.orientation, VL_ORIENTATION_90);
    key(true, SDLK_LEFT, BOTH_CTRL | KMOD_RSHIFT);
    EXPECT_EQ(screen_.orientation, VL_ORIENTATION_FLIP_270);
    screen_.orientation = VL_ORIENTATION_0;
    key(true, SDLK_UP, BOTH_CTRL | KMOD_LSHIFT);
    EXPECT_EQ(screen_.orientation, VL_ORIENTATION_FLIP_180);

    EXPECT_FALSE(vl_fps_counter_is_started(&screen_.fps_counter));
    press(SDLK_i, BOTH_CTRL);
    EXPECT_TRUE(vl_fps_counter_is_started(&screen_.fps_counter));
    press(SDLK_i, BOTH_CTRL);
    EXPECT_FALSE(vl_fps_counter_is_started(&screen_.fps_counter));

    // None of these reach the device.
    EXPECT_TRUE(sent().empty());
}

TEST_F(InputManagerTest, CtrlVWithAutosyncSetsTheClipboardBeforeTheKeys) {
    ASSERT_EQ(SDL_SetClipboardText("abc"), 0);
    // The clipboard goes first with the paste flag off, then the Ctrl+V down and up reach the
    // device with the left Ctrl's metastate.
    press(SDLK_v, KMOD_LCTRL);
    std::vector<Bytes> expected = {clipboard_bytes(false, "abc"), keycode_bytes(0, 50, 0, 0x3000),
                                   keycode_bytes(1, 50, 0, 0x3000)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, CtrlVWithoutAutosyncSendsOnlyTheKeys) {
    configure(false, false, false);
    ASSERT_EQ(SDL_SetClipboardText("abc"), 0);
    press(SDLK_v, KMOD_RCTRL);
    // The right Ctrl gives a different metastate from the left one, and no clipboard message is
    // sent.
    std::vector<Bytes> expected = {keycode_bytes(0, 50, 0, 0x5000), keycode_bytes(1, 50, 0, 0x5000)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, CtrlVWithLegacyPastePastesAsText) {
    configure(false, true, true);
    ASSERT_EQ(SDL_SetClipboardText("abc"), 0);
    // Only the down is sent: legacy paste types the clipboard as text instead of injecting the
    // keys.
    key(true, SDLK_v, KMOD_LCTRL);
    std::vector<Bytes> expected = {text_bytes("abc")};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, PasteShortcuts) {
    ASSERT_EQ(SDL_SetClipboardText("xyz"), 0);
    // The V shortcut sets the device clipboard with the paste flag on; with Shift added it types
    // the clipboard as text.
    key(true, SDLK_v, BOTH_CTRL);
    key(true, SDLK_v, BOTH_CTRL | KMOD_LSHIFT);
    std::vector<Bytes> expected = {clipboard_bytes(true, "xyz"), text_bytes("xyz")};
    EXPECT_EQ(sent(), expected);

    // An empty clipboard pastes nothing as text.
    ASSERT_EQ(SDL_SetClipboardText(""), 0);
    key(true, SDLK_v, BOTH_CTRL | KMOD_LSHIFT);
    EXPECT_TRUE(sent().empty());
}

// The modifier bit a modifier key sets while it is held (0 for other keys).
uint16_t modifier_of(SDL_Keycode keycode) {
    switch (keycode) {
        case SDLK_LCTRL: return KMOD_LCTRL;
        case SDLK_RCTRL: return KMOD_RCTRL;
        case SDLK_LSHIFT: return KMOD_LSHIFT;
        case SDLK_RSHIFT: return KMOD_RSHIFT;
        case SDLK_LALT: return KMOD_LALT;
        case SDLK_RALT: return KMOD_RALT;
        default: return 0;
    }
}

// Fails unless every key up in `msgs` ends a down of the same device key
// sent before it, and every down has its up by the end.
void expect_each_down_has_its_up(const std::vector<Bytes>& msgs, const std::string& name) {
    // Device key codes currently down, in the order they went down.
    std::vector<uint32_t> held;
    for (const Bytes& msg : msgs) {
        // Keycode messages are 14 bytes with type 0; anything else is skipped.
        if (msg.size() != 14 || msg[0] != 0x00) {
            continue; // not a key code
        }
        // Byte 1 is the action, bytes 2 to 5 the key code, and bytes 6 to 9 a repeat field that is
        // nonzero for auto-repeats.
        uint32_t keycode = vl_read32be(&msg[2]);
        bool repeat = vl_read32be(&msg[6]) != 0;
        auto at = std::find(held.begin(), held.end(), keycode);
        // A fresh down must not find its key held; a repeat must find it held; an up must find it,
        // and removes it.
        if (msg[1] == 0 && !repeat) {
            EXPECT_EQ(at, held.end()) << name << ": key " << keycode << " down twice: " << control_test::describe(msgs);
            held.push_back(keycode);
        } else if (msg[1] == 0) {
            EXPECT_NE(at, held.end()) << name << ": repeat of key " << keycode << " not down: "
                                      << control_test::describe(msgs);
        } else {
            // ASSERT leaves this function at the first stray up, since erasing at end() is not
            // allowed.
            ASSERT_NE(at, held.end()) << name << ": key " << keycode << " up without a down: "
                                      << control_test::describe(msgs);
            held.erase(at);
        }
    }
    EXPECT_TRUE(held.empty()) << name << ": " << held.size() << " key(s) left down: " << control_test::describe(msgs);
}

struct Chord {
    const char* name;
    vl_key_inject_mode mode;
    std::vector<SDL_Keycode> keys; // pressed in this order
};

// Keys pressed in order and let go in every order, as SDL reports them (each
// event carries the modifiers held at that moment): the device sees an up
// for each down and no up alone.
TEST_F(InputManagerTest, EveryDownIsFollowedByItsUpWhateverTheReleaseOrder) {
    // The chords cover text-preferring, mixed and raw injection, shortcut chords with and without
    // Shift, and a paste with autosync.
    const Chord chords[] = {
        {"Ctrl+A, prefer text", VL_KEY_INJECT_MODE_TEXT, {SDLK_LCTRL, SDLK_a}},
        {"Ctrl+A, mixed", VL_KEY_INJECT_MODE_MIXED, {SDLK_LCTRL, SDLK_a}},
        {"Alt+X", VL_KEY_INJECT_MODE_MIXED, {SDLK_LALT, SDLK_x}},
        {"Alt+X, raw", VL_KEY_INJECT_MODE_RAW, {SDLK_RALT, SDLK_x}},
        {"shortcut H (HOME)", VL_KEY_INJECT_MODE_MIXED, {SDLK_LCTRL, SDLK_RCTRL, SDLK_h}},
        {"shortcut Shift+H", VL_KEY_INJECT_MODE_MIXED, {SDLK_LCTRL, SDLK_RCTRL, SDLK_LSHIFT, SDLK_h}},
        {"H, then the shortcut modifiers", VL_KEY_INJECT_MODE_MIXED, {SDLK_h, SDLK_LCTRL, SDLK_RCTRL}},
        {"shortcut Up (volume), then Shift", VL_KEY_INJECT_MODE_MIXED, {SDLK_LCTRL, SDLK_RCTRL, SDLK_UP, SDLK_LSHIFT}},
        {"shortcut Shift+Up (flip)", VL_KEY_INJECT_MODE_MIXED, {SDLK_LSHIFT, SDLK_LCTRL, SDLK_RCTRL, SDLK_UP}},
        {"Shift+keypad 8, raw", VL_KEY_INJECT_MODE_RAW, {SDLK_LSHIFT, SDLK_KP_8}},
        {"Ctrl+Shift+V, autosync", VL_KEY_INJECT_MODE_MIXED, {SDLK_LCTRL, SDLK_LSHIFT, SDLK_v}},
    };
    // The Ctrl+Shift+V chord syncs this text first; the checker skips the clipboard message it
    // produces.
    ASSERT_EQ(SDL_SetClipboardText("abc"), 0);
    for (const Chord& chord : chords) {
        // Release orders start sorted, so next_permutation walks through all of them: 4 keys give
        // 24 orders.
        std::vector<size_t> order(chord.keys.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        do {
            // Each release order starts from a fresh keyboard and input manager, so no state
            // carries over.
            configure(false, false, true, nullptr, chord.mode);
            uint16_t mod = 0;
            for (SDL_Keycode k : chord.keys) {
                // Each down carries the modifiers held so far, including its own; non-modifier
                // keys add 0.
                mod |= modifier_of(k);
                key(true, k, mod);
                // Auto-repeats of the last key while all are held.
                if (&k == &chord.keys.back()) {
                    key(true, k, mod, true);
                }
            }
            std::string name = std::string(chord.name) + ", let go in the order";
            for (size_t i : order) {
                SDL_Keycode k = chord.keys[i];
                // Each up carries what is still held once this key is let go.
                mod &= (uint16_t) ~modifier_of(k);
                key(false, k, mod);
                name += " " + std::string(SDL_GetKeyName(k));
            }
            expect_each_down_has_its_up(sent(), name);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(InputManagerTest, TheReportedReleaseOrders) {
    // Ctrl let go before A in prefer-text mode: A still goes up.
    configure(false, false, true, nullptr, VL_KEY_INJECT_MODE_TEXT);
    // Both downs carry the left Ctrl's metastate; the two ups follow in release order with
    // metastate 0, since no modifier is held any more.
    key(true, SDLK_LCTRL, KMOD_LCTRL);
    key(true, SDLK_a, KMOD_LCTRL);
    key(false, SDLK_LCTRL, 0);
    key(false, SDLK_a, 0);
    std::vector<Bytes> expected = {keycode_bytes(0, 113, 0, 0x3000), keycode_bytes(0, 29, 0, 0x3000),
                                   keycode_bytes(1, 113, 0, 0), keycode_bytes(1, 29, 0, 0)};
    EXPECT_EQ(sent(), expected);

    // Shift+H under the shortcut modifiers, Shift let go first: no HOME at all.
    configure(false, false, true);
    // The down matches Shift+H, which sends nothing; the up, which carries only the shortcut
    // modifiers, must not become a HOME up.
    key(true, SDLK_h, BOTH_CTRL | KMOD_LSHIFT);
    key(false, SDLK_h, BOTH_CTRL);
    EXPECT_TRUE(sent().empty());

    // Alt+X, Alt let go first: no X at all.
    key(true, SDLK_x, KMOD_LALT);
    key(false, SDLK_x, 0);
    EXPECT_TRUE(sent().empty());

    // HOME pressed, the shortcut modifiers let go first: HOME goes up, no H.
    key(true, SDLK_h, BOTH_CTRL);
    key(false, SDLK_h, 0);
    expected = {keycode_bytes(0, 3, 0, 0), keycode_bytes(1, 3, 0, 0)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, LosingTheFocusReleasesTheHeldKeys) {
    key(true, SDLK_LCTRL, KMOD_LCTRL);
    key(true, SDLK_a, KMOD_LCTRL);
    // The right Ctrl down completes the shortcut modifiers and is not sent, so only three downs
    // reach the device.
    key(true, SDLK_RCTRL, BOTH_CTRL);
    key(true, SDLK_h, BOTH_CTRL);
    std::vector<Bytes> expected = {keycode_bytes(0, 113, 0, 0x3000), keycode_bytes(0, 29, 0, 0x3000),
                                   keycode_bytes(0, 3, 0, 0)};
    EXPECT_EQ(sent(), expected);

    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    vl_input_manager_handle_event(&im_, &event);
    // The last pressed first.
    expected = {keycode_bytes(1, 3, 0, 0), keycode_bytes(1, 29, 0, 0), keycode_bytes(1, 113, 0, 0)};
    EXPECT_EQ(sent(), expected);

    // Their releases, should they come after all, send nothing more.
    key(false, SDLK_h, BOTH_CTRL);
    key(false, SDLK_a, BOTH_CTRL);
    key(false, SDLK_RCTRL, KMOD_LCTRL);
    key(false, SDLK_LCTRL, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(InputManagerTest, TextUnderShortcutModifiersIsDropped) {
    // With both Ctrl keys held the text is dropped; the left Ctrl alone lets it through.
    text("1", BOTH_CTRL);
    EXPECT_TRUE(sent().empty());
    text("1", KMOD_LCTRL);
    std::vector<Bytes> expected = {text_bytes("1")};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, LeftClickBecomesAFingerTouch) {
    // A left press becomes a finger down with full pressure 0xFFFF and the release a finger up
    // with pressure 0, at the same point since the mapping is one to one.
    button(true, SDL_BUTTON_LEFT, 10, 20);
    button(false, SDL_BUTTON_LEFT, 10, 20);
    // Synthetic events leave SDL's own button state empty.
    std::vector<Bytes> expected = {touch_bytes(0, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0xFFFF, 1, 0),
                                   touch_bytes(1, VL_POINTER_FINGER, 10, 20, 1080, 2400, 0, 1, 0)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, OtherButtonsAreShortcutsUnlessForwarded) {
    // Without forwarding, the right button sends the 0x04 message down then up, middle a HOME
    // down, and X1 an app switch down. X2 sends 0x05 on a single click and 0x06 on a double one;
    // its up sends nothing.
    button(true, SDL_BUTTON_RIGHT, 1, 1);
    button(false, SDL_BUTTON_RIGHT, 1, 1);
    button(true, SDL_BUTTON_MIDDLE, 1, 1);
    button(true, SDL_BUTTON_X1, 1, 1);
    button(true, SDL_BUTTON_X2, 1, 1, 1);
    button(false, SDL_BUTTON_X2, 1, 1, 1);
    button(true, SDL_BUTTON_X2, 1, 1, 2);
    std::vector<Bytes> expected = {{0x04, 0x00}, {0x04, 0x01}, keycode_bytes(0, 3, 0, 0),
                                   keycode_bytes(0, 187, 0, 0), {0x05}, {0x06}};
    EXPECT_EQ(sent(), expected);

    // With forwarding, the right button reaches the device as a mouse pointer touch instead.
    configure(true, false, true);
    button(true, SDL_BUTTON_RIGHT, 5, 6);
    expected = {touch_bytes(0, VL_POINTER_MOUSE, 5, 6, 1080, 2400, 0xFFFF, 2, 0)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, MotionIsSentOnlyWithTheLeftButtonUnlessForwarded) {
    // Without forwarding, only motion with the left button held is sent, as a finger move; motion
    // with no button or with the right one sends nothing.
    motion(30, 40, SDL_BUTTON_LMASK);
    motion(30, 40, 0);
    motion(30, 40, SDL_BUTTON_RMASK);
    std::vector<Bytes> expected = {touch_bytes(2, VL_POINTER_FINGER, 30, 40, 1080, 2400, 0xFFFF, 0, 1)};
    EXPECT_EQ(sent(), expected);

    configure(true, false, true);
    motion(30, 40, SDL_BUTTON_RMASK);
    expected = {touch_bytes(2, VL_POINTER_MOUSE, 30, 40, 1080, 2400, 0xFFFF, 0, 2)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, MouseEventsMadeFromTouchesAreIgnored) {
    // Events with SDL_TOUCH_MOUSEID are SDL's mouse copies of touches, so they send nothing here.
    motion(30, 40, SDL_BUTTON_LMASK, SDL_TOUCH_MOUSEID);
    button(true, SDL_BUTTON_LEFT, 30, 40, 1, SDL_TOUCH_MOUSEID);
    EXPECT_TRUE(sent().empty());
}

TEST_F(InputManagerTest, CtrlDragMovesAVirtualFingerMirroredThroughTheCentre) {
    // Ctrl held at the press adds a virtual finger at the point mirrored through the frame centre:
    // 1080 - 100 = 980 and 2400 - 200 = 2200. After the move to (110, 210) it sits at (970, 2190).
    // Ctrl is cleared before the release, yet the virtual finger still goes up.
    SDL_SetModState(KMOD_LCTRL);
    button(true, SDL_BUTTON_LEFT, 100, 200);
    motion(110, 210, SDL_BUTTON_LMASK);
    SDL_SetModState(KMOD_NONE);
    button(false, SDL_BUTTON_LEFT, 110, 210);
    const uint64_t V = VL_POINTER_VIRTUAL_FINGER;
    std::vector<Bytes> expected = {
        touch_bytes(0, VL_POINTER_FINGER, 100, 200, 1080, 2400, 0xFFFF, 1, 0),
        touch_bytes(0, V, 980, 2200, 1080, 2400, 0xFFFF, 0, 0),
        touch_bytes(2, VL_POINTER_FINGER, 110, 210, 1080, 2400, 0xFFFF, 0, 1),
        touch_bytes(2, V, 970, 2190, 1080, 2400, 0xFFFF, 0, 0),
        touch_bytes(1, VL_POINTER_FINGER, 110, 210, 1080, 2400, 0, 1, 0),
        touch_bytes(1, V, 970, 2190, 1080, 2400, 0, 0, 0),
    };
    std::vector<Bytes> got = sent();
    EXPECT_EQ(got, expected) << control_test::describe(got);
}

TEST_F(InputManagerTest, ShiftDragTiltsWithXInvertedOnly) {
    SDL_SetModState(KMOD_RSHIFT);
    button(true, SDL_BUTTON_LEFT, 100, 200);
    std::vector<Bytes> got = sent();
    ASSERT_EQ(got.size(), 2u);
    // Shift mirrors only x: 1080 - 100 = 980 while y stays 200.
    EXPECT_EQ(got[1], touch_bytes(0, VL_POINTER_VIRTUAL_FINGER, 980, 200, 1080, 2400, 0xFFFF, 0, 0));

    // Ctrl and Shift together start nothing.
    configure(false, false, true);
    SDL_SetModState((SDL_Keymod) (KMOD_LCTRL | KMOD_LSHIFT));
    button(true, SDL_BUTTON_LEFT, 100, 200);
    // Only the real finger down is sent.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(InputManagerTest, DoubleClickOnTheBorderReachesNothing) {
    // Content 500x1000 centred in a drawable of 1000x1000.
    SDL_SetWindowSize(screen_.window, 1000, 1000);
    set_geometry({500, 1000}, {250, 0, 500, 1000});
    // (10, 10) lies left of the content, which starts at x = 250, so the double click falls on the
    // border.
    button(true, SDL_BUTTON_LEFT, 10, 10, 2);
    button(false, SDL_BUTTON_LEFT, 10, 10, 2);
    EXPECT_TRUE(sent().empty());

    // Inside the picture a double click is a click.
    button(true, SDL_BUTTON_LEFT, 500, 500, 2);
    // (500, 500) in the window is 500 - 250 = 250 across the content, reported against the
    // 500x1000 frame.
    std::vector<Bytes> expected = {touch_bytes(0, VL_POINTER_FINGER, 250, 500, 500, 1000, 0xFFFF, 1, 0)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, WheelAmountsAreLimitedToOne) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.preciseX = -0.5f;
    // The vertical amount 3.0 is above the limit of 1.0.
    event.wheel.preciseY = 3.0f;
    vl_input_manager_handle_event(&im_, &event);
    std::vector<Bytes> got = sent();
    ASSERT_EQ(got.size(), 1u);
    // The wheel message is 21 bytes, with the horizontal amount at bytes 13 and 14 and the
    // vertical at 15 and 16, as signed 16-bit fractions: -0.5 × 0x8000 = -0x4000, written 0xC000,
    // and 1.0 gives the largest value 0x7FFF.
    ASSERT_EQ(got[0].size(), 21u);
    EXPECT_EQ(vl_read16be(&got[0][13]), 0xC000); // -0.5
    EXPECT_EQ(vl_read16be(&got[0][15]), 0x7FFF); // 1.0
}

TEST_F(InputManagerTest, TouchMapsThroughTheDrawable) {
    SDL_SetWindowSize(screen_.window, 1000, 2000);
    set_geometry({1000, 2000}, {0, 0, 1000, 2000});
    SDL_Event event{};
    event.type = SDL_FINGERDOWN;
    event.tfinger.fingerId = 3;
    // Finger positions are fractions of the drawable: 0.5 × 1000 = 500 and 0.5 × 2000 = 1000, and
    // pressure 0.5 becomes 0x8000.
    event.tfinger.x = 0.5f;
    event.tfinger.y = 0.5f;
    event.tfinger.pressure = 0.5f;
    vl_input_manager_handle_event(&im_, &event);
    event.type = SDL_FINGERUP;
    event.tfinger.pressure = 0.0f;
    vl_input_manager_handle_event(&im_, &event);
    std::vector<Bytes> expected = {touch_bytes(0, 3, 500, 1000, 1000, 2000, 0x8000, 0, 0),
                                   touch_bytes(1, 3, 500, 1000, 1000, 2000, 0, 0, 0)};
    EXPECT_EQ(sent(), expected);
}

TEST_F(InputManagerTest, FullQueueRefusalsAreLogged) {
    control_test::LogCapture log;
    ASSERT_EQ(SDL_SetClipboardText("abc"), 0);
    // Nothing drains the queue here, so 64 rotate shortcuts fill it and each message after them is
    // refused and logged.
    for (int i = 0; i < VL_CONTROL_MSG_QUEUE_MAX; ++i) {
        key(true, SDLK_r, BOTH_CTRL);
    }
    key(true, SDLK_h, BOTH_CTRL);
    // The failed clipboard sync also keeps the Ctrl+V keys from being injected.
    key(true, SDLK_v, KMOD_LCTRL);
    key(true, SDLK_o, BOTH_CTRL);
    EXPECT_TRUE(log.contains("Could not request 'inject HOME'"));
    EXPECT_TRUE(log.contains("Could not request 'set device clipboard'"));
    EXPECT_TRUE(log.contains("Clipboard could not be synchronized, Ctrl+v not injected"));
    EXPECT_TRUE(log.contains("Could not request 'set screen power mode'"));
    // Only the 64 rotate messages were queued.
    EXPECT_EQ(sent().size(), (size_t) VL_CONTROL_MSG_QUEUE_MAX);
}

TEST_F(InputManagerTest, DropsWithoutAFilePusherAreFreed) {
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    // The path is heap-allocated, as SDL does for drops; with no file pusher the handler must free
    // it and send nothing.
    event.drop.file = SDL_strdup("/tmp/app.apk");
    vl_input_manager_handle_event(&im_, &event);
    EXPECT_TRUE(sent().empty());
}

} // namespace
