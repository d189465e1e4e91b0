/*
 * A key processor that sends keys to the device as Android keycode injections and text as text
 * injections, both as control messages through the controller. The inject mode decides which way
 * each key goes. Text mode sends letters as text unless Ctrl is held; mixed mode sends letters and
 * space as keys and the rest as text; raw mode sends only keys. The processor keeps its own held
 * table mapping each pressed key to the device keycode chosen at its press. The up, any
 * auto-repeats and a press repeated without a release all use that keycode, whatever the modifiers
 * are later. vl_keyboard_sdk_init fills the ops table that the input manager calls through.
 */
#include "keyboard_sdk.h"

#include <cstdlib>
#include <cstring>

#include <SDL2/SDL_keyboard.h>

#include "android/input.h"
#include "android/keycodes.h"
#include "util/intmap.h"
#include "util/log.h"

// Searched in order, first match wins.
static const struct vl_intmap_entry special_keys[] = {
    {SDLK_RETURN,    AKEYCODE_ENTER},
    {SDLK_KP_ENTER,  AKEYCODE_NUMPAD_ENTER},
    {SDLK_ESCAPE,    AKEYCODE_ESCAPE},
    {SDLK_BACKSPACE, AKEYCODE_DEL},
    {SDLK_TAB,       AKEYCODE_TAB},
    {SDLK_PAGEUP,    AKEYCODE_PAGE_UP},
    {SDLK_DELETE,    AKEYCODE_FORWARD_DEL},
    {SDLK_HOME,      AKEYCODE_MOVE_HOME},
    {SDLK_END,       AKEYCODE_MOVE_END},
    {SDLK_PAGEDOWN,  AKEYCODE_PAGE_DOWN},
    {SDLK_RIGHT,     AKEYCODE_DPAD_RIGHT},
    {SDLK_LEFT,      AKEYCODE_DPAD_LEFT},
    {SDLK_DOWN,      AKEYCODE_DPAD_DOWN},
    {SDLK_UP,        AKEYCODE_DPAD_UP},
    {SDLK_LCTRL,     AKEYCODE_CTRL_LEFT},
    {SDLK_RCTRL,     AKEYCODE_CTRL_RIGHT},
    {SDLK_LSHIFT,    AKEYCODE_SHIFT_LEFT},
    {SDLK_RSHIFT,    AKEYCODE_SHIFT_RIGHT},
};

// The keypad as navigation keys, while neither Shift nor Num Lock is on.
static const struct vl_intmap_entry kp_nav_keys[] = {
    {SDLK_KP_0,      AKEYCODE_INSERT},
    {SDLK_KP_1,      AKEYCODE_MOVE_END},
    {SDLK_KP_2,      AKEYCODE_DPAD_DOWN},
    {SDLK_KP_3,      AKEYCODE_PAGE_DOWN},
    {SDLK_KP_4,      AKEYCODE_DPAD_LEFT},
    {SDLK_KP_6,      AKEYCODE_DPAD_RIGHT},
    {SDLK_KP_7,      AKEYCODE_MOVE_HOME},
    {SDLK_KP_8,      AKEYCODE_DPAD_UP},
    {SDLK_KP_9,      AKEYCODE_PAGE_UP},
    {SDLK_KP_PERIOD, AKEYCODE_FORWARD_DEL},
};

// Letters b to y are written as offsets from AKEYCODE_A, so the table relies on the device letter
// codes being consecutive.
static const struct vl_intmap_entry letters_and_space[] = {
    {SDLK_a, AKEYCODE_A},      {SDLK_b, AKEYCODE_A + 1},  {SDLK_c, AKEYCODE_A + 2},
    {SDLK_d, AKEYCODE_A + 3},  {SDLK_e, AKEYCODE_A + 4},  {SDLK_f, AKEYCODE_A + 5},
    {SDLK_g, AKEYCODE_A + 6},  {SDLK_h, AKEYCODE_A + 7},  {SDLK_i, AKEYCODE_A + 8},
    {SDLK_j, AKEYCODE_A + 9},  {SDLK_k, AKEYCODE_A + 10}, {SDLK_l, AKEYCODE_A + 11},
    {SDLK_m, AKEYCODE_A + 12}, {SDLK_n, AKEYCODE_A + 13}, {SDLK_o, AKEYCODE_A + 14},
    {SDLK_p, AKEYCODE_A + 15}, {SDLK_q, AKEYCODE_A + 16}, {SDLK_r, AKEYCODE_A + 17},
    {SDLK_s, AKEYCODE_A + 18}, {SDLK_t, AKEYCODE_A + 19}, {SDLK_u, AKEYCODE_A + 20},
    {SDLK_v, AKEYCODE_A + 21}, {SDLK_w, AKEYCODE_A + 22}, {SDLK_x, AKEYCODE_A + 23},
    {SDLK_y, AKEYCODE_A + 24}, {SDLK_z, AKEYCODE_Z},
    {SDLK_SPACE, AKEYCODE_SPACE},
};

// Only in raw key events mode: elsewhere these travel as text.
static const struct vl_intmap_entry numbers_and_punctuation[] = {
    {SDLK_HASH,          AKEYCODE_POUND},
    // Percent maps to the period key on purpose: the device has no percent key.
    {SDLK_PERCENT,       AKEYCODE_PERIOD},
    {SDLK_QUOTE,         AKEYCODE_APOSTROPHE},
    {SDLK_ASTERISK,      AKEYCODE_STAR},
    {SDLK_PLUS,          AKEYCODE_PLUS},
    {SDLK_COMMA,         AKEYCODE_COMMA},
    {SDLK_MINUS,         AKEYCODE_MINUS},
    {SDLK_PERIOD,        AKEYCODE_PERIOD},
    {SDLK_SLASH,         AKEYCODE_SLASH},
    {SDLK_0,             AKEYCODE_0},
    {SDLK_1,             AKEYCODE_1},
    {SDLK_2,             AKEYCODE_2},
    {SDLK_3,             AKEYCODE_3},
    {SDLK_4,             AKEYCODE_4},
    {SDLK_5,             AKEYCODE_5},
    {SDLK_6,             AKEYCODE_6},
    {SDLK_7,             AKEYCODE_7},
    {SDLK_8,             AKEYCODE_8},
    {SDLK_9,             AKEYCODE_9},
    {SDLK_SEMICOLON,     AKEYCODE_SEMICOLON},
    {SDLK_EQUALS,        AKEYCODE_EQUALS},
    {SDLK_AT,            AKEYCODE_AT},
    {SDLK_LEFTBRACKET,   AKEYCODE_LEFT_BRACKET},
    {SDLK_BACKSLASH,     AKEYCODE_BACKSLASH},
    {SDLK_RIGHTBRACKET,  AKEYCODE_RIGHT_BRACKET},
    {SDLK_BACKQUOTE,     AKEYCODE_GRAVE},
    {SDLK_KP_1,          AKEYCODE_NUMPAD_1},
    {SDLK_KP_2,          AKEYCODE_NUMPAD_2},
    {SDLK_KP_3,          AKEYCODE_NUMPAD_3},
    {SDLK_KP_4,          AKEYCODE_NUMPAD_4},
    {SDLK_KP_5,          AKEYCODE_NUMPAD_5},
    {SDLK_KP_6,          AKEYCODE_NUMPAD_6},
    {SDLK_KP_7,          AKEYCODE_NUMPAD_7},
    {SDLK_KP_8,          AKEYCODE_NUMPAD_8},
    {SDLK_KP_9,          AKEYCODE_NUMPAD_9},
    {SDLK_KP_0,          AKEYCODE_NUMPAD_0},
    {SDLK_KP_DIVIDE,     AKEYCODE_NUMPAD_DIVIDE},
    {SDLK_KP_MULTIPLY,   AKEYCODE_NUMPAD_MULTIPLY},
    {SDLK_KP_MINUS,      AKEYCODE_NUMPAD_SUBTRACT},
    {SDLK_KP_PLUS,       AKEYCODE_NUMPAD_ADD},
    {SDLK_KP_PERIOD,     AKEYCODE_NUMPAD_DOT},
    {SDLK_KP_EQUALS,     AKEYCODE_NUMPAD_EQUALS},
    {SDLK_KP_LEFTPAREN,  AKEYCODE_NUMPAD_LEFT_PAREN},
    {SDLK_KP_RIGHTPAREN, AKEYCODE_NUMPAD_RIGHT_PAREN},
};

// On a match the value is cast to an Android keycode; without one, *to is not written.
static bool find_in(const struct vl_intmap_entry *entries, size_t len, SDL_Keycode from,
                    enum android_keycode *to) {
    const struct vl_intmap_entry *entry = vl_intmap_find_entry(entries, len, (int32_t) from);
    if (!entry) {
        return false;
    }
    *to = (enum android_keycode) entry->value;
    return true;
}

// sizeof yields the entry count only for an array, so the macro must be given the tables
// themselves, not pointers to them.
#define FIND_IN(table, from, to) find_in(table, sizeof(table) / sizeof(table[0]), from, to)

// The order of the tests decides the result. In text mode a plain 'a' returns false and travels as
// text, while Ctrl+A becomes AKEYCODE_A, and Ctrl+Alt+A returns false. Keypad 1 with Num Lock off
// becomes MOVE_END; with Num Lock on in raw mode it becomes NUMPAD_1.
static bool convert_keycode(SDL_Keycode from, enum android_keycode *to, uint16_t mod,
                            enum vl_key_inject_mode mode) {
    // Special keys convert in every mode and with any modifiers.
    if (FIND_IN(special_keys, from, to)) {
        return true;
    }

    // Shift or Num Lock turns the keypad back into digits, which only the raw table below can
    // convert.
    if (!(mod & (KMOD_NUM | KMOD_SHIFT)) && FIND_IN(kp_nav_keys, from, to)) {
        return true;
    }

    if (mode == VL_KEY_INJECT_MODE_TEXT && !(mod & KMOD_CTRL)) {
        // The letter travels as text; with Ctrl it is a shortcut and has none.
        return false;
    }

    if (mod & (KMOD_ALT | KMOD_GUI)) {
        // Alt and GUI combinations belong to the computer.
        return false;
    }

    if (FIND_IN(letters_and_space, from, to)) {
        return true;
    }

    // Numbers, punctuation and the keypad convert only in raw mode; in mixed mode they are left to
    // the text event.
    return mode == VL_KEY_INJECT_MODE_RAW && FIND_IN(numbers_and_punctuation, from, to);
}

// Example: LShift+RCtrl gives SHIFT_LEFT_ON and CTRL_RIGHT_ON, then the combined SHIFT_ON and
// CTRL_ON.
static enum android_metastate convert_meta_state(uint16_t mod) {
    unsigned metastate = 0;
    if (mod & KMOD_LSHIFT) {
        metastate |= AMETA_SHIFT_LEFT_ON;
    }
    if (mod & KMOD_RSHIFT) {
        metastate |= AMETA_SHIFT_RIGHT_ON;
    }
    if (mod & KMOD_LCTRL) {
        metastate |= AMETA_CTRL_LEFT_ON;
    }
    if (mod & KMOD_RCTRL) {
        metastate |= AMETA_CTRL_RIGHT_ON;
    }
    if (mod & KMOD_LALT) {
        metastate |= AMETA_ALT_LEFT_ON;
    }
    if (mod & KMOD_RALT) {
        metastate |= AMETA_ALT_RIGHT_ON;
    }
    if (mod & KMOD_LGUI) {
        metastate |= AMETA_META_LEFT_ON;
    }
    if (mod & KMOD_RGUI) {
        metastate |= AMETA_META_RIGHT_ON;
    }
    if (mod & KMOD_NUM) {
        metastate |= AMETA_NUM_LOCK_ON;
    }
    if (mod & KMOD_CAPS) {
        metastate |= AMETA_CAPS_LOCK_ON;
    }

    // The combined bits, set when either side is on.
    if (metastate & (AMETA_SHIFT_LEFT_ON | AMETA_SHIFT_RIGHT_ON)) {
        metastate |= AMETA_SHIFT_ON;
    }
    if (metastate & (AMETA_CTRL_LEFT_ON | AMETA_CTRL_RIGHT_ON)) {
        metastate |= AMETA_CTRL_ON;
    }
    if (metastate & (AMETA_ALT_LEFT_ON | AMETA_ALT_RIGHT_ON)) {
        metastate |= AMETA_ALT_ON;
    }
    if (metastate & (AMETA_META_LEFT_ON | AMETA_META_RIGHT_ON)) {
        metastate |= AMETA_META_ON;
    }
    return (enum android_metastate) metastate;
}

static struct vl_keyboard_sdk *downcast(struct vl_key_processor *kp) {
    // The processor interface is the first member.
    return reinterpret_cast<struct vl_keyboard_sdk *>(kp);
}

static bool push_keycode(struct vl_keyboard_sdk *kb, enum android_keyevent_action action,
                         enum android_keycode keycode, uint16_t mods_state) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_KEYCODE;
    msg.inject_keycode.action = action;
    msg.inject_keycode.keycode = keycode;
    // The repeat count goes only with a down; an up carries 0.
    msg.inject_keycode.repeat = action == AKEY_EVENT_ACTION_DOWN ? kb->repeat : 0;
    msg.inject_keycode.metastate = convert_meta_state(mods_state);

    // Returns false when the message was not queued, so process_key can drop a down that never
    // went out.
    if (!vl_controller_push_msg_clamped(kb->controller, &msg)) {
        LOGW("Could not request 'inject keycode'");
        return false;
    }
    return true;
}

static void process_key(struct vl_key_processor *kp, const struct vl_key_event *event, uint64_t ack_to_wait) {
    // This processor injects keys in order through the one control socket:
    // a clipboard set queued before the key reaches the device first.
    (void) ack_to_wait;

    struct vl_keyboard_sdk *kb = downcast(kp);

    if (event->action == VL_ACTION_UP) {
        // Any up ends the repeat count, even the up of a different key.
        kb->repeat = 0;
        // The up of the device key that went down, judged at the press: the
        // modifiers may have changed since (Ctrl let go before the letter).
        struct vl_held_key key;
        if (vl_held_keys_take(&kb->held, event->scancode, event->keycode, &key)) {
            push_keycode(kb, AKEY_EVENT_ACTION_UP, (enum android_keycode) key.value, event->mods_state);
        }
        return;
    }

    if (event->repeat) {
        // Auto-repeats are dropped when forwarding is off.
        if (!kb->forward_key_repeat) {
            return;
        }
        struct vl_held_key *key = vl_held_keys_find(&kb->held, event->scancode, event->keycode);
        if (!key) {
            // Its press did not reach the device: neither do its repeats.
            return;
        }
        // Counted before the push, so the press carries 0 and the first repeat 1.
        ++kb->repeat;
        push_keycode(kb, AKEY_EVENT_ACTION_DOWN, (enum android_keycode) key->value, event->mods_state);
        return;
    }
    // A fresh press restarts the count.
    kb->repeat = 0;

    struct vl_held_key earlier;
    if (vl_held_keys_take(&kb->held, event->scancode, event->keycode, &earlier)) {
        // A second press without a release between (its release went
        // elsewhere): the device key of the first goes up first.
        push_keycode(kb, AKEY_EVENT_ACTION_UP, (enum android_keycode) earlier.value, event->mods_state);
    }

    enum android_keycode keycode;
    // A key that does not convert is not recorded, so its repeats and release are dropped too.
    if (!convert_keycode(event->keycode, &keycode, event->mods_state, kb->key_inject_mode)) {
        return;
    }
    // When the table is full, the down is not sent, so no unmatched up can follow.
    if (!vl_held_keys_add(&kb->held, event->scancode, event->keycode, keycode)) {
        LOGW("Too many keys held: key not injected");
        return;
    }
    if (!push_keycode(kb, AKEY_EVENT_ACTION_DOWN, keycode, event->mods_state)) {
        // Never reached the device: no up either.
        struct vl_held_key dropped;
        vl_held_keys_take(&kb->held, event->scancode, event->keycode, &dropped);
    }
}

// Only the first byte of the text is tested, so "é" begins with a byte outside these ranges and
// goes as text.
static bool is_ascii_letter_or_space(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ';
}

static void process_text(struct vl_key_processor *kp, const struct vl_text_event *event) {
    struct vl_keyboard_sdk *kb = downcast(kp);

    if (kb->key_inject_mode == VL_KEY_INJECT_MODE_RAW) {
        // Key events carry everything.
        return;
    }
    if (kb->key_inject_mode == VL_KEY_INJECT_MODE_MIXED && is_ascii_letter_or_space(event->text[0])) {
        // Letters and space travel as key events.
        return;
    }

    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_TEXT;
    // The event's text is borrowed from SDL, so the message gets its own copy. Once queued, the
    // message holds the copy; on failure it is freed here.
    msg.inject_text.text = strdup(event->text);
    if (!msg.inject_text.text) {
        LOGW("Could not strdup input text");
        return;
    }
    if (!vl_controller_push_msg_clamped(kb->controller, &msg)) {
        free(msg.inject_text.text);
        LOGW("Could not request 'inject text'");
    }
}

// Positional initialisers, so their order must follow the member order of vl_key_processor_ops.
static const struct vl_key_processor_ops keyboard_sdk_ops = {
    process_key,
    process_text,
};

void vl_keyboard_sdk_init(struct vl_keyboard_sdk *kb, struct vl_controller *controller,
                          enum vl_key_inject_mode key_inject_mode, bool forward_key_repeat) {
    kb->controller = controller;
    kb->key_inject_mode = key_inject_mode;
    kb->forward_key_repeat = forward_key_repeat;
    kb->repeat = 0;
    vl_held_keys_init(&kb->held);

    // With async_paste false, no key waits for a clipboard acknowledgement, as process_key relies
    // on the control socket's order. With hid false, the hard keyboard settings shortcut stays
    // off.
    kb->key_processor.async_paste = false;
    kb->key_processor.hid = false;
    kb->key_processor.ops = &keyboard_sdk_ops;
}
