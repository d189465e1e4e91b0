#ifndef VL_CONTROL_MSG_H
#define VL_CONTROL_MSG_H

#include <cstddef>
#include <cstdint>

#include "android/input.h"
#include "android/keycodes.h"
#include "coords.h"

// Control messages travel from the client to the device-side server: one type
// byte, then the type's fields, every integer big-endian, with no overall
// length prefix.

// The size of the serialization buffer, so the largest message.
#define VL_CONTROL_MSG_MAX_SIZE (1 << 18)  // 256 KiB

#define VL_CONTROL_MSG_INJECT_TEXT_MAX_LENGTH 300
// The maximum message size less the 14 header bytes of a clipboard message.
#define VL_CONTROL_MSG_CLIPBOARD_TEXT_MAX_LENGTH (VL_CONTROL_MSG_MAX_SIZE - 14)

// Inline capacity of a UHID input report (this client never builds one).
#define VL_CONTROL_MSG_UHID_INPUT_MAX_SIZE 256

// Special pointer ids; any other value is a touch finger id.
#define VL_POINTER_MOUSE UINT64_C(0xFFFFFFFFFFFFFFFF)          // -1
#define VL_POINTER_FINGER UINT64_C(0xFFFFFFFFFFFFFFFE)         // -2
#define VL_POINTER_VIRTUAL_MOUSE UINT64_C(0xFFFFFFFFFFFFFFFD)  // -3
#define VL_POINTER_VIRTUAL_FINGER UINT64_C(0xFFFFFFFFFFFFFFFC) // -4

enum vl_control_message_type : int {
    VL_CTRL_INJECT_KEYCODE = 0,
    VL_CTRL_INJECT_TEXT = 1,
    VL_CTRL_INJECT_TOUCH = 2,
    VL_CTRL_INJECT_SCROLL = 3,
    VL_CTRL_BACK_OR_SCREEN_ON = 4,
    VL_CTRL_EXPAND_NOTIFICATION_PANEL = 5,
    VL_CTRL_EXPAND_SETTINGS_PANEL = 6,
    VL_CTRL_COLLAPSE_PANELS = 7,
    VL_CTRL_GET_CLIPBOARD = 8,
    VL_CTRL_SET_CLIPBOARD = 9,
    VL_CTRL_SET_SCREEN_POWER_MODE = 10,
    VL_CTRL_ROTATE_DEVICE = 11,
    VL_CTRL_UHID_CREATE = 12,
    VL_CTRL_UHID_INPUT = 13,
    VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS = 14,
};

enum vl_copy_key : int {
    VL_COPY_KEY_NONE = 0,
    VL_COPY_KEY_COPY = 1,
    VL_COPY_KEY_CUT = 2,
};

enum vl_screen_power_mode : int {
    VL_SCREEN_POWER_MODE_OFF = 0,
    VL_SCREEN_POWER_MODE_DOZE = 1,
    VL_SCREEN_POWER_MODE_NORMAL = 2,
    VL_SCREEN_POWER_MODE_DOZE_SUSPEND = 3,
    VL_SCREEN_POWER_MODE_SUSPEND = 4,
};

struct vl_control_message {
    enum vl_control_message_type type;
    union {
        struct {
            enum android_keyevent_action action;
            enum android_keycode keycode;
            uint32_t repeat;
            enum android_metastate metastate;
        } inject_keycode;
        struct {
            char *text; // owned, NUL-terminated
        } inject_text;
        struct {
            enum android_motionevent_action action;
            enum android_motionevent_buttons action_button;
            enum android_motionevent_buttons buttons;
            uint64_t pointer_id;
            struct vl_position position;
            float pressure; // 0.0 to 1.0
        } inject_touch;
        struct {
            struct vl_position position;
            float hscroll; // -1.0 to 1.0
            float vscroll; // -1.0 to 1.0
            enum android_motionevent_buttons buttons;
        } inject_scroll;
        struct {
            enum android_keyevent_action action;
        } back_or_screen_on;
        struct {
            enum vl_copy_key copy_key;
        } get_clipboard;
        struct {
            uint64_t sequence; // 0: no acknowledgement wanted
            char *text;        // owned, NUL-terminated
            bool paste;
        } set_clipboard;
        struct {
            enum vl_screen_power_mode mode;
        } set_screen_power_mode;
        struct {
            uint16_t id;
            uint16_t report_desc_size;
            const uint8_t *report_desc; // borrowed
        } uhid_create;
        struct {
            uint16_t id;
            uint16_t size;
            uint8_t data[VL_CONTROL_MSG_UHID_INPUT_MAX_SIZE];
        } uhid_input;
    };
};

// Writes the wire form into buf (at least VL_CONTROL_MSG_MAX_SIZE bytes) and
// returns its length; 0 when the message cannot be serialized.
size_t vl_control_message_serialize(const struct vl_control_message *msg, uint8_t *buf);

// One verbose log line describing the message (texts by length only).
void vl_control_message_log(const struct vl_control_message *msg);

// Frees the owned text of the text and clipboard messages.
void vl_control_message_destroy(struct vl_control_message *msg);

// The fixed-point encodings of the touch pressure and the scroll amounts.
uint16_t vl_control_message_float_to_u16fp(float f);
int16_t vl_control_message_float_to_i16fp(float f);

#endif
