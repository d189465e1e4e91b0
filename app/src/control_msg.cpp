/*
 * Encodes control messages into a big-endian byte layout, logs them, and releases the text they
 * own. vl_control_message_serialize writes a type byte followed by the fields chosen by msg->type.
 * It uses write_string for length-prefixed text, write_position for coordinates, and the two float
 * converters for pressure and scroll amounts in fixed point. vl_control_message_log prints one
 * verbose line per message, using label tables with bounds checks. vl_control_message_destroy
 * frees the text owned by text and clipboard messages, so it must come after serializing and
 * logging.
 */
#include "control_msg.h"

#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/binary.h"
#include "util/log.h"
#include "util/str.h"

#define ARRAY_LEN(a) (sizeof(a) / sizeof(a[0]))

#define KEYEVENT_ACTION_LABEL(value) \
    (value < ARRAY_LEN(android_keyevent_action_labels) ? android_keyevent_action_labels[value] : "???")

#define MOTIONEVENT_ACTION_LABEL(value) \
    (value < ARRAY_LEN(android_motionevent_action_labels) ? android_motionevent_action_labels[value] : "???")

#define SCREEN_POWER_MODE_LABEL(value) \
    (value < ARRAY_LEN(screen_power_mode_labels) ? screen_power_mode_labels[value] : "???")

#define COPY_KEY_LABEL(value) (value < ARRAY_LEN(copy_key_labels) ? copy_key_labels[value] : "???")

static const char *const android_keyevent_action_labels[] = {
    "down",
    "up",
    "multi",
};

static const char *const android_motionevent_action_labels[] = {
    "down", "up", "move", "cancel", "outside", "pointer-down", "pointer-up",
    "hover-move", "scroll", "hover-enter", "hover-exit", "btn-press", "btn-release",
};

static const char *const screen_power_mode_labels[] = {
    "off", "doze", "normal", "doze-suspend", "suspend",
};

static const char *const copy_key_labels[] = {
    "none",
    "copy",
    "cut",
};

// Writes a 4-byte big-endian length followed by the text bytes, with no terminator. The length is
// the index vl_str_utf8_truncation_index returns for max_len. Returns the bytes written, 4 + len,
// which callers add to their header size.
static size_t write_string(const char *text, size_t max_len, uint8_t *buf) {
    size_t len = vl_str_utf8_truncation_index(text, max_len);
    vl_write32be(buf, len);
    memcpy(&buf[4], text, len);
    return 4 + len;
}

// Fixed 12-byte layout: x and y as 32-bit values, then screen width and height as 16-bit values,
// all big-endian.
static void write_position(uint8_t *buf, const struct vl_position *position) {
    vl_write32be(&buf[0], position->point.x);
    vl_write32be(&buf[4], position->point.y);
    vl_write16be(&buf[8], position->screen_size.width);
    vl_write16be(&buf[10], position->screen_size.height);
}

uint16_t vl_control_message_float_to_u16fp(float f) {
    // Truncated toward zero; 1.0 (and anything above) saturates at 0xFFFF.
    if (!(f > 0.0f)) { // also catches NaN
        return 0;
    }
    // 0.5 scales to 32768.0 and gives 32768. 1.0 scales to 65536, which is at least 0xFFFF and
    // saturates. Clamping happens in double, before the cast.
    double scaled = (double) f * 65536.0;
    if (scaled >= 0xFFFF) {
        return 0xFFFF;
    }
    return (uint16_t) scaled;
}

int16_t vl_control_message_float_to_i16fp(float f) {
    // Truncated toward zero; 1.0 saturates at 0x7FFF, -1.0 gives -0x8000.
    if (std::isnan(f)) {
        return 0;
    }
    // -0.5 gives -16384. 1.0 scales to 32768 and clamps to 0x7FFF. -1.0 lands exactly on -32768.
    // Out-of-range values are clamped in double, so they never reach the int16_t conversion.
    double scaled = (double) f * 32768.0;
    if (scaled >= 0x7FFF) {
        return 0x7FFF;
    }
    if (scaled <= -0x8000) {
        return -0x8000;
    }
    return (int16_t) scaled;
}

// Writes the type byte, then that type's fields at fixed offsets. Returns the total length, or 0
// when the message cannot be encoded. The caller's buffer must hold the whole result.
size_t vl_control_message_serialize(const struct vl_control_message *msg, uint8_t *buf) {
    buf[0] = msg->type;
    switch (msg->type) {
        case VL_CTRL_INJECT_KEYCODE:
            buf[1] = msg->inject_keycode.action;
            vl_write32be(&buf[2], msg->inject_keycode.keycode);
            vl_write32be(&buf[6], msg->inject_keycode.repeat);
            vl_write32be(&buf[10], msg->inject_keycode.metastate);
            // 14 bytes: type, action, then three 32-bit fields.
            return 14;
        case VL_CTRL_INJECT_TEXT: {
            size_t len = write_string(msg->inject_text.text, VL_CONTROL_MSG_INJECT_TEXT_MAX_LENGTH, &buf[1]);
            return 1 + len;
        }
        case VL_CTRL_INJECT_TOUCH:
            buf[1] = msg->inject_touch.action;
            vl_write64be(&buf[2], msg->inject_touch.pointer_id);
            write_position(&buf[10], &msg->inject_touch.position);
            vl_write16be(&buf[22], vl_control_message_float_to_u16fp(msg->inject_touch.pressure));
            vl_write32be(&buf[24], msg->inject_touch.action_button);
            vl_write32be(&buf[28], msg->inject_touch.buttons);
            // 32 bytes: type 1 + action 1 + pointer id 8 + position 12 + pressure 2 + action
            // button 4 + buttons 4.
            return 32;
        case VL_CTRL_INJECT_SCROLL:
            write_position(&buf[1], &msg->inject_scroll.position);
            // Signed scroll amounts are stored through a cast to uint16_t, which keeps their
            // two's-complement bits.
            vl_write16be(&buf[13], (uint16_t) vl_control_message_float_to_i16fp(msg->inject_scroll.hscroll));
            vl_write16be(&buf[15], (uint16_t) vl_control_message_float_to_i16fp(msg->inject_scroll.vscroll));
            vl_write32be(&buf[17], msg->inject_scroll.buttons);
            // 21 bytes: type 1 + position 12 + two 16-bit scroll amounts + 32-bit buttons.
            return 21;
        case VL_CTRL_BACK_OR_SCREEN_ON:
            buf[1] = msg->back_or_screen_on.action;
            return 2;
        case VL_CTRL_GET_CLIPBOARD:
            buf[1] = msg->get_clipboard.copy_key;
            return 2;
        case VL_CTRL_SET_CLIPBOARD: {
            // The header is the type, a 64-bit sequence and one paste byte (1 or 0), so the string
            // starts at offset 10.
            vl_write64be(&buf[1], msg->set_clipboard.sequence);
            buf[9] = msg->set_clipboard.paste ? 1 : 0;
            size_t len = write_string(msg->set_clipboard.text, VL_CONTROL_MSG_CLIPBOARD_TEXT_MAX_LENGTH, &buf[10]);
            return 10 + len;
        }
        case VL_CTRL_SET_SCREEN_POWER_MODE:
            buf[1] = msg->set_screen_power_mode.mode;
            return 2;
        case VL_CTRL_UHID_CREATE: {
            uint16_t size = msg->uhid_create.report_desc_size;
            // The 5-byte header plus the descriptor must fit VL_CONTROL_MSG_MAX_SIZE. The sum is
            // computed in size_t, so it cannot wrap. Unlike UHID input, this refusal is not
            // logged.
            if ((size_t) 5 + size > VL_CONTROL_MSG_MAX_SIZE) {
                return 0;
            }
            vl_write16be(&buf[1], msg->uhid_create.id);
            vl_write16be(&buf[3], size);
            // A zero-size descriptor skips memcpy, so report_desc may be null in that case without
            // passing null to memcpy.
            if (size) {
                memcpy(&buf[5], msg->uhid_create.report_desc, size);
            }
            return 5 + size;
        }
        case VL_CTRL_UHID_INPUT: {
            uint16_t size = msg->uhid_input.size;
            // A report larger than the UHID input limit is refused with a warning and a length of
            // 0.
            if (size > VL_CONTROL_MSG_UHID_INPUT_MAX_SIZE) {
                LOGW("UHID input report too large: %" PRIu16, size);
                return 0;
            }
            vl_write16be(&buf[1], msg->uhid_input.id);
            vl_write16be(&buf[3], size);
            memcpy(&buf[5], msg->uhid_input.data, size);
            return 5 + size;
        }
        // These types carry no payload; the message is the type byte alone.
        case VL_CTRL_EXPAND_NOTIFICATION_PANEL:
        case VL_CTRL_EXPAND_SETTINGS_PANEL:
        case VL_CTRL_COLLAPSE_PANELS:
        case VL_CTRL_ROTATE_DEVICE:
        case VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS:
            return 1;
        default:
            LOGW("Unknown message type: %u", (unsigned) msg->type);
            return 0;
    }
}

// Known ids are printed as words in the log. Any other id returns NULL, and the caller then prints
// the number.
static const char *pointer_name(uint64_t pointer_id) {
    switch (pointer_id) {
        case VL_POINTER_MOUSE:
            return "mouse";
        case VL_POINTER_FINGER:
            return "finger";
        case VL_POINTER_VIRTUAL_MOUSE:
            return "vmouse";
        case VL_POINTER_VIRTUAL_FINGER:
            return "vfinger";
        default:
            return NULL;
    }
}

// Texts typed on or copied to the device may be secrets (a PIN, a password
// from a manager): the log carries their length, never their bytes.
void vl_control_message_log(const struct vl_control_message *msg) {
#define LOG_CMSG(fmt, ...) LOGV("input: " fmt, ##__VA_ARGS__)
    switch (msg->type) {
        case VL_CTRL_INJECT_KEYCODE:
            LOG_CMSG("key %-4s code=%d repeat=%" PRIu32 " meta=%06lx",
                     KEYEVENT_ACTION_LABEL((unsigned) msg->inject_keycode.action),
                     (int) msg->inject_keycode.keycode, msg->inject_keycode.repeat,
                     (long) msg->inject_keycode.metastate);
            break;
        case VL_CTRL_INJECT_TEXT:
            LOG_CMSG("text length=%zu", strlen(msg->inject_text.text));
            break;
        case VL_CTRL_INJECT_TOUCH: {
            unsigned action = msg->inject_touch.action;
            const char *name = pointer_name(msg->inject_touch.pointer_id);
            if (name) {
                LOG_CMSG("touch [id=%s] %-4s position=%" PRIi32 ",%" PRIi32
                         " pressure=%f action_button=%06lx buttons=%06lx",
                         name, MOTIONEVENT_ACTION_LABEL(action), msg->inject_touch.position.point.x,
                         msg->inject_touch.position.point.y, msg->inject_touch.pressure,
                         (long) msg->inject_touch.action_button, (long) msg->inject_touch.buttons);
            } else {
                LOG_CMSG("touch [id=%" PRIu64 "] %-4s position=%" PRIi32 ",%" PRIi32
                         " pressure=%f action_button=%06lx buttons=%06lx",
                         msg->inject_touch.pointer_id, MOTIONEVENT_ACTION_LABEL(action),
                         msg->inject_touch.position.point.x, msg->inject_touch.position.point.y,
                         msg->inject_touch.pressure, (long) msg->inject_touch.action_button,
                         (long) msg->inject_touch.buttons);
            }
            break;
        }
        case VL_CTRL_INJECT_SCROLL:
            LOG_CMSG("scroll position=%" PRIi32 ",%" PRIi32 " hscroll=%f vscroll=%f buttons=%06lx",
                     msg->inject_scroll.position.point.x, msg->inject_scroll.position.point.y,
                     msg->inject_scroll.hscroll, msg->inject_scroll.vscroll, (long) msg->inject_scroll.buttons);
            break;
        case VL_CTRL_BACK_OR_SCREEN_ON:
            LOG_CMSG("back-or-screen-on %s", KEYEVENT_ACTION_LABEL((unsigned) msg->back_or_screen_on.action));
            break;
        case VL_CTRL_EXPAND_NOTIFICATION_PANEL:
            LOG_CMSG("expand notification panel");
            break;
        case VL_CTRL_EXPAND_SETTINGS_PANEL:
            LOG_CMSG("expand settings panel");
            break;
        case VL_CTRL_COLLAPSE_PANELS:
            LOG_CMSG("collapse panels");
            break;
        case VL_CTRL_GET_CLIPBOARD:
            LOG_CMSG("get clipboard copy_key=%s", COPY_KEY_LABEL((unsigned) msg->get_clipboard.copy_key));
            break;
        case VL_CTRL_SET_CLIPBOARD:
            LOG_CMSG("clipboard %" PRIu64 " %s length=%zu", msg->set_clipboard.sequence,
                     msg->set_clipboard.paste ? "paste" : "nopaste", strlen(msg->set_clipboard.text));
            break;
        case VL_CTRL_SET_SCREEN_POWER_MODE:
            LOG_CMSG("power mode %s", SCREEN_POWER_MODE_LABEL((unsigned) msg->set_screen_power_mode.mode));
            break;
        case VL_CTRL_ROTATE_DEVICE:
            LOG_CMSG("rotate device");
            break;
        case VL_CTRL_UHID_CREATE:
            LOG_CMSG("UHID create [%" PRIu16 "] report_desc_size=%" PRIu16, msg->uhid_create.id,
                     msg->uhid_create.report_desc_size);
            break;
        case VL_CTRL_UHID_INPUT: {
            uint16_t size = msg->uhid_input.size;
            // The hex dump is built only for sizes within the UHID input limit. When the size
            // exceeds it, or vl_str_to_hex_string returns NULL, only the size is logged. The hex
            // string is heap memory and is freed right after logging.
            char *hex = size <= VL_CONTROL_MSG_UHID_INPUT_MAX_SIZE
                ? vl_str_to_hex_string(msg->uhid_input.data, size) : NULL;
            if (hex) {
                LOG_CMSG("UHID input [%" PRIu16 "] %s", msg->uhid_input.id, hex);
                free(hex);
            } else {
                LOG_CMSG("UHID input [%" PRIu16 "] size=%" PRIu16, msg->uhid_input.id, size);
            }
            break;
        }
        case VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS:
            LOG_CMSG("open hard keyboard settings");
            break;
        default:
            LOG_CMSG("unknown type: %u", (unsigned) msg->type);
            break;
    }
#undef LOG_CMSG
}

// Frees the text of the two message types that own one. msg->type must still name the union member
// that was filled. After this call the message must not be serialized or logged, since both read
// the text.
void vl_control_message_destroy(struct vl_control_message *msg) {
    switch (msg->type) {
        case VL_CTRL_INJECT_TEXT:
            free(msg->inject_text.text);
            break;
        case VL_CTRL_SET_CLIPBOARD:
            free(msg->set_clipboard.text);
            break;
        default:
            // Nothing owned.
            break;
    }
}
