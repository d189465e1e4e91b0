#include "input_manager.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_video.h>

#include "android/input.h"
#include "android/keycodes.h"
#include "fps_counter.h"
#include "orientation.h"
#include "screen.h"
#include "util/log.h"

// The modifier bits that decide whether a key is a shortcut.
#define SHORTCUT_MOD_BITS (KMOD_CTRL | KMOD_ALT | KMOD_GUI)

static unsigned to_sdl_mod(uint32_t shortcut_mod) {
    unsigned sdl_mod = 0;
    if (shortcut_mod & VL_SHORTCUT_MOD_LCTRL) {
        sdl_mod |= KMOD_LCTRL;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_RCTRL) {
        sdl_mod |= KMOD_RCTRL;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_LALT) {
        sdl_mod |= KMOD_LALT;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_RALT) {
        sdl_mod |= KMOD_RALT;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_LSUPER) {
        sdl_mod |= KMOD_LGUI;
    }
    if (shortcut_mod & VL_SHORTCUT_MOD_RSUPER) {
        sdl_mod |= KMOD_RGUI;
    }
    return sdl_mod;
}

static bool is_shortcut_mod(const struct vl_input_manager *im, uint16_t sdl_mod) {
    unsigned mod = sdl_mod & SHORTCUT_MOD_BITS;
    for (unsigned i = 0; i < im->sdl_shortcut_mods.count; ++i) {
        if (im->sdl_shortcut_mods.data[i] == mod) {
            return true;
        }
    }
    return false;
}

void vl_input_manager_init(struct vl_input_manager *im, const struct vl_input_manager_params *params) {
    im->controller = params->controller;
    im->fp = params->fp;
    im->screen = params->screen;
    im->kp = params->kp;
    im->mp = params->mp;

    im->forward_all_clicks = params->forward_all_clicks;
    im->legacy_paste = params->legacy_paste;
    im->clipboard_autosync = params->clipboard_autosync;

    const struct vl_shortcut_mods *shortcut_mods = params->shortcut_mods;
    unsigned count = shortcut_mods ? shortcut_mods->count : 0;
    assert(count <= VL_MAX_SHORTCUT_MODS);
    for (unsigned i = 0; i < count; ++i) {
        im->sdl_shortcut_mods.data[i] = to_sdl_mod(shortcut_mods->data[i]);
    }
    im->sdl_shortcut_mods.count = count;

    im->vfinger_down = false;
    im->vfinger_invert_x = false;
    im->vfinger_invert_y = false;

    im->key_repeat = 0;
    im->last_keycode = SDLK_UNKNOWN;
    im->last_mod = 0;

    im->next_sequence = 1; // 0 is reserved for "no acknowledgement"
}

static void send_keycode(struct vl_input_manager *im, enum android_keycode keycode,
                         enum android_keyevent_action action, const char *name) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_KEYCODE;
    msg.inject_keycode.action = action;
    msg.inject_keycode.keycode = keycode;
    msg.inject_keycode.repeat = 0;
    msg.inject_keycode.metastate = AMETA_NONE;

    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        LOGW("Could not request 'inject %s'", name);
    }
}

static void push_simple(struct vl_input_manager *im, enum vl_control_message_type type, const char *warning) {
    struct vl_control_message msg;
    msg.type = type;
    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        LOGW("%s", warning);
    }
}

static void press_back_or_turn_screen_on(struct vl_input_manager *im, enum android_keyevent_action action) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_BACK_OR_SCREEN_ON;
    msg.back_or_screen_on.action = action;
    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        LOGW("Could not request 'press back or turn screen on'");
    }
}

static void get_device_clipboard(struct vl_input_manager *im, enum vl_copy_key copy_key) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_GET_CLIPBOARD;
    msg.get_clipboard.copy_key = copy_key;
    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        LOGW("Could not request 'get device clipboard'");
    }
}

static void set_screen_power_mode(struct vl_input_manager *im, enum vl_screen_power_mode mode) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_SET_SCREEN_POWER_MODE;
    msg.set_screen_power_mode.mode = mode;
    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        LOGW("Could not request 'set screen power mode'");
    }
}

// A copy of the local clipboard, or null (with a warning) when there is none
// to use.
static char *copy_local_clipboard(void) {
    char *text = SDL_GetClipboardText();
    if (!text) {
        LOGW("Could not get clipboard text: %s", SDL_GetError());
        return NULL;
    }
    char *copy = strdup(text);
    SDL_free(text);
    if (!copy) {
        LOGW("Could not strdup input text");
    }
    return copy;
}

// Injects the local clipboard as typed text.
static void clipboard_paste(struct vl_input_manager *im) {
    char *copy = copy_local_clipboard();
    if (!copy) {
        return;
    }
    if (!*copy) {
        free(copy);
        return;
    }

    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_TEXT;
    msg.inject_text.text = copy;
    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        free(copy);
        LOGW("Could not request 'paste clipboard'");
    }
}

static bool set_device_clipboard(struct vl_input_manager *im, bool paste, uint64_t sequence) {
    char *copy = copy_local_clipboard();
    if (!copy) {
        return false;
    }

    struct vl_control_message msg;
    msg.type = VL_CTRL_SET_CLIPBOARD;
    msg.set_clipboard.sequence = sequence;
    msg.set_clipboard.text = copy;
    msg.set_clipboard.paste = paste;
    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        free(copy);
        LOGW("Could not request 'set device clipboard'");
        return false;
    }
    return true;
}

static void apply_orientation_transform(struct vl_input_manager *im, enum vl_orientation transform) {
    struct vl_screen *screen = im->screen;
    if (!screen) {
        return;
    }
    enum vl_orientation new_orientation = vl_orientation_apply(screen->orientation, transform);
    vl_screen_set_orientation(screen, new_orientation);
}

static void switch_fps_counter_state(struct vl_input_manager *im) {
    struct vl_fps_counter *fps_counter = &im->screen->fps_counter;
    if (vl_fps_counter_is_started(fps_counter)) {
        vl_fps_counter_stop(fps_counter);
    } else {
        vl_fps_counter_start(fps_counter);
        // A failure to start is logged by the counter.
    }
}

// Runs the shortcut for a key pressed or released with a shortcut modifier
// state; such a key never reaches the device as a key.
static void process_shortcut(struct vl_input_manager *im, const SDL_KeyboardEvent *event) {
    SDL_Keycode keycode = event->keysym.sym;
    bool shift = event->keysym.mod & KMOD_SHIFT;
    bool down = event->type == SDL_KEYDOWN;
    bool repeat = event->repeat;
    bool control = im->controller;
    bool kp = im->kp;
    bool screen = im->screen;
    enum android_keyevent_action action = down ? AKEY_EVENT_ACTION_DOWN : AKEY_EVENT_ACTION_UP;

    switch (keycode) {
        case SDLK_h:
            if (kp && !shift && !repeat) {
                send_keycode(im, AKEYCODE_HOME, action, "HOME");
            }
            return;
        case SDLK_b:
        case SDLK_BACKSPACE:
            if (kp && !shift && !repeat) {
                send_keycode(im, AKEYCODE_BACK, action, "BACK");
            }
            return;
        case SDLK_s:
            if (kp && !shift && !repeat) {
                send_keycode(im, AKEYCODE_APP_SWITCH, action, "APP_SWITCH");
            }
            return;
        case SDLK_m:
            if (kp && !shift && !repeat) {
                send_keycode(im, AKEYCODE_MENU, action, "MENU");
            }
            return;
        case SDLK_p:
            if (kp && !shift && !repeat) {
                send_keycode(im, AKEYCODE_POWER, action, "POWER");
            }
            return;
        case SDLK_o:
            if (control && down && !repeat) {
                set_screen_power_mode(im, shift ? VL_SCREEN_POWER_MODE_NORMAL : VL_SCREEN_POWER_MODE_OFF);
            }
            return;
        case SDLK_UP:
        case SDLK_DOWN:
            if (shift) {
                if (down && !repeat) {
                    apply_orientation_transform(im, VL_ORIENTATION_FLIP_180);
                }
            } else if (kp) {
                // Held volume keys keep changing the volume.
                if (keycode == SDLK_UP) {
                    send_keycode(im, AKEYCODE_VOLUME_UP, action, "VOLUME_UP");
                } else {
                    send_keycode(im, AKEYCODE_VOLUME_DOWN, action, "VOLUME_DOWN");
                }
            }
            return;
        case SDLK_LEFT:
            if (down && !repeat) {
                apply_orientation_transform(im, shift ? VL_ORIENTATION_FLIP_0 : VL_ORIENTATION_270);
            }
            return;
        case SDLK_RIGHT:
            if (down && !repeat) {
                apply_orientation_transform(im, shift ? VL_ORIENTATION_FLIP_0 : VL_ORIENTATION_90);
            }
            return;
        case SDLK_c:
            if (kp && !shift && down && !repeat) {
                get_device_clipboard(im, VL_COPY_KEY_COPY);
            }
            return;
        case SDLK_x:
            if (kp && !shift && down && !repeat) {
                get_device_clipboard(im, VL_COPY_KEY_CUT);
            }
            return;
        case SDLK_v:
            if (kp && down && !repeat) {
                if (shift || im->legacy_paste) {
                    clipboard_paste(im);
                } else {
                    set_device_clipboard(im, true, 0);
                }
            }
            return;
        case SDLK_f:
            if (screen && !shift && down && !repeat) {
                vl_screen_switch_fullscreen(im->screen);
            }
            return;
        case SDLK_w:
            if (screen && !shift && down && !repeat) {
                vl_screen_resize_to_fit(im->screen);
            }
            return;
        case SDLK_g:
            if (screen && !shift && down && !repeat) {
                vl_screen_resize_to_pixel_perfect(im->screen);
            }
            return;
        case SDLK_i:
            if (screen && !shift && down && !repeat) {
                switch_fps_counter_state(im);
            }
            return;
        case SDLK_n:
            if (control && down && !repeat) {
                if (shift) {
                    push_simple(im, VL_CTRL_COLLAPSE_PANELS, "Could not request 'collapse notification panel'");
                } else if (im->key_repeat) {
                    // Pressed again: the settings below the notifications.
                    push_simple(im, VL_CTRL_EXPAND_SETTINGS_PANEL, "Could not request 'expand settings panel'");
                } else {
                    push_simple(im, VL_CTRL_EXPAND_NOTIFICATION_PANEL,
                                "Could not request 'expand notification panel'");
                }
            }
            return;
        case SDLK_r:
            if (control && !shift && down && !repeat) {
                push_simple(im, VL_CTRL_ROTATE_DEVICE, "Could not request device rotation");
            }
            return;
        case SDLK_k:
            if (control && !shift && down && !repeat && kp && im->kp->hid) {
                push_simple(im, VL_CTRL_OPEN_HARD_KEYBOARD_SETTINGS,
                            "Could not request opening hard keyboard settings");
            }
            return;
        default:
            return;
    }
}

static void process_key(struct vl_input_manager *im, const SDL_KeyboardEvent *event) {
    SDL_Keycode keycode = event->keysym.sym;
    uint16_t mod = event->keysym.mod;
    bool down = event->type == SDL_KEYDOWN;
    bool repeat = event->repeat;

    if (down && !repeat) {
        if (keycode == im->last_keycode && mod == im->last_mod) {
            ++im->key_repeat;
        } else {
            im->key_repeat = 0;
            im->last_keycode = keycode;
            im->last_mod = mod;
        }
    }

    if (is_shortcut_mod(im, mod)) {
        process_shortcut(im, event);
        return;
    }

    if (!im->kp) {
        return;
    }

    uint64_t ack_to_wait = 0;
    bool ctrl = mod & KMOD_CTRL;
    bool shift = mod & KMOD_SHIFT;
    bool is_ctrl_v = ctrl && !shift && keycode == SDLK_v && down && !repeat;
    if (im->clipboard_autosync && is_ctrl_v) {
        if (im->legacy_paste) {
            clipboard_paste(im);
            return;
        }

        // The device must hold the computer's clipboard before it sees the
        // paste key.
        uint64_t sequence = im->kp->async_paste ? im->next_sequence : 0;
        if (!set_device_clipboard(im, false, sequence)) {
            LOGW("Clipboard could not be synchronized, Ctrl+v not injected");
            return;
        }
        if (im->kp->async_paste) {
            ack_to_wait = sequence;
            ++im->next_sequence;
        }
    }

    struct vl_key_event evt;
    evt.action = down ? VL_ACTION_DOWN : VL_ACTION_UP;
    evt.keycode = keycode;
    evt.scancode = event->keysym.scancode;
    evt.mods_state = mod;
    evt.repeat = repeat;
    im->kp->ops->process_key(im->kp, &evt, ack_to_wait);
}

static void process_text(struct vl_input_manager *im, const SDL_TextInputEvent *event) {
    if (!im->kp->ops->process_text) {
        return;
    }
    if (is_shortcut_mod(im, SDL_GetModState())) {
        // The text of a shortcut key belongs to the shortcut.
        return;
    }
    struct vl_text_event evt;
    evt.text = event->text;
    im->kp->ops->process_text(im->kp, &evt);
}

static uint64_t mouse_pointer_id(const struct vl_input_manager *im) {
    return im->forward_all_clicks ? VL_POINTER_MOUSE : VL_POINTER_FINGER;
}

static uint8_t mouse_buttons_state(const struct vl_input_manager *im, uint32_t sdl_buttons_state) {
    // Without forward-all-clicks the other buttons are shortcuts.
    uint32_t mask = im->forward_all_clicks ? 0x1F : VL_MOUSE_BUTTON_LEFT;
    return (uint8_t) (sdl_buttons_state & mask);
}

static struct vl_position window_position(const struct vl_input_manager *im, int32_t x, int32_t y) {
    struct vl_position position;
    position.screen_size = im->screen->frame_size;
    position.point = vl_screen_convert_window_to_frame_coords(im->screen, x, y);
    return position;
}

// The virtual finger mirrors the mouse through the frame centre (both axes:
// pinch to zoom) or horizontally only (tilt).
static struct vl_point inverse_point(struct vl_point point, struct vl_size size, bool invert_x, bool invert_y) {
    if (invert_x) {
        point.x = size.width - point.x;
    }
    if (invert_y) {
        point.y = size.height - point.y;
    }
    return point;
}

static bool simulate_virtual_finger(struct vl_input_manager *im, enum android_motionevent_action action,
                                    struct vl_point point) {
    bool up = action == AMOTION_EVENT_ACTION_UP;

    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_TOUCH;
    msg.inject_touch.action = action;
    msg.inject_touch.position.screen_size = im->screen->frame_size;
    msg.inject_touch.position.point = point;
    msg.inject_touch.pointer_id = im->forward_all_clicks ? VL_POINTER_VIRTUAL_MOUSE : VL_POINTER_VIRTUAL_FINGER;
    msg.inject_touch.pressure = up ? 0.0f : 1.0f;
    msg.inject_touch.action_button = (enum android_motionevent_buttons) 0;
    msg.inject_touch.buttons = (enum android_motionevent_buttons) 0;

    if (!vl_controller_push_msg_clamped(im->controller, &msg)) {
        LOGW("Could not request 'inject virtual finger event'");
        return false;
    }
    return true;
}

static void process_mouse_motion(struct vl_input_manager *im, const SDL_MouseMotionEvent *event) {
    if (!im->mp->ops->process_mouse_motion || !im->screen) {
        return;
    }
    if (event->which == SDL_TOUCH_MOUSEID) {
        // A mouse event that SDL made from a touch: the touch itself is sent.
        return;
    }

    struct vl_mouse_motion_event evt;
    evt.position = window_position(im, event->x, event->y);
    evt.pointer_id = mouse_pointer_id(im);
    evt.xrel = event->xrel;
    evt.yrel = event->yrel;
    evt.buttons_state = mouse_buttons_state(im, event->state);
    im->mp->ops->process_mouse_motion(im->mp, &evt);

    if (im->vfinger_down) {
        struct vl_point vfinger = inverse_point(evt.position.point, im->screen->frame_size,
                                                im->vfinger_invert_x, im->vfinger_invert_y);
        simulate_virtual_finger(im, AMOTION_EVENT_ACTION_MOVE, vfinger);
    }
}

static enum vl_mouse_button convert_mouse_button(uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            return VL_MOUSE_BUTTON_LEFT;
        case SDL_BUTTON_MIDDLE:
            return VL_MOUSE_BUTTON_MIDDLE;
        case SDL_BUTTON_RIGHT:
            return VL_MOUSE_BUTTON_RIGHT;
        case SDL_BUTTON_X1:
            return VL_MOUSE_BUTTON_X1;
        case SDL_BUTTON_X2:
            return VL_MOUSE_BUTTON_X2;
        default:
            return VL_MOUSE_BUTTON_UNKNOWN;
    }
}

// Without forward-all-clicks, the buttons other than the left one are
// shortcuts; returns true when the event was consumed as one.
static bool process_button_shortcut(struct vl_input_manager *im, const SDL_MouseButtonEvent *event) {
    bool down = event->type == SDL_MOUSEBUTTONDOWN;
    enum android_keyevent_action action = down ? AKEY_EVENT_ACTION_DOWN : AKEY_EVENT_ACTION_UP;

    if (im->controller) {
        if (event->button == SDL_BUTTON_X1 && im->kp) {
            send_keycode(im, AKEYCODE_APP_SWITCH, action, "APP_SWITCH");
            return true;
        }
        if (event->button == SDL_BUTTON_X2) {
            // Acts on the press; the release must not reach the device as an
            // unmatched click either.
            if (down) {
                if (event->clicks < 2) {
                    push_simple(im, VL_CTRL_EXPAND_NOTIFICATION_PANEL,
                                "Could not request 'expand notification panel'");
                } else {
                    push_simple(im, VL_CTRL_EXPAND_SETTINGS_PANEL, "Could not request 'expand settings panel'");
                }
            }
            return true;
        }
        if (event->button == SDL_BUTTON_RIGHT && im->kp) {
            press_back_or_turn_screen_on(im, action);
            return true;
        }
        if (event->button == SDL_BUTTON_MIDDLE && im->kp) {
            send_keycode(im, AKEYCODE_HOME, action, "HOME");
            return true;
        }
    }

    // A double click on the black borders fits the window to the picture.
    if (im->screen && event->button == SDL_BUTTON_LEFT && event->clicks == 2) {
        int32_t x = event->x;
        int32_t y = event->y;
        vl_screen_hidpi_scale_coords(im->screen, &x, &y);
        const SDL_Rect *r = &im->screen->rect;
        bool outside = x < r->x || x >= r->x + r->w || y < r->y || y >= r->y + r->h;
        if (outside) {
            if (down) {
                vl_screen_resize_to_fit(im->screen);
            }
            return true;
        }
    }

    return false;
}

static void process_mouse_button(struct vl_input_manager *im, const SDL_MouseButtonEvent *event) {
    if (event->which == SDL_TOUCH_MOUSEID) {
        // A mouse event that SDL made from a touch: the touch itself is sent.
        return;
    }

    if (!im->forward_all_clicks && process_button_shortcut(im, event)) {
        return;
    }

    if (!im->mp || !im->screen) {
        return;
    }

    bool down = event->type == SDL_MOUSEBUTTONDOWN;
    uint32_t sdl_buttons_state = SDL_GetMouseState(NULL, NULL);

    struct vl_mouse_click_event evt;
    evt.position = window_position(im, event->x, event->y);
    evt.action = down ? VL_ACTION_DOWN : VL_ACTION_UP;
    evt.button = convert_mouse_button(event->button);
    evt.pointer_id = mouse_pointer_id(im);
    evt.buttons_state = mouse_buttons_state(im, sdl_buttons_state);
    if (im->mp->ops->process_mouse_click) {
        im->mp->ops->process_mouse_click(im->mp, &evt);
    }

    if (im->mp->relative_mode) {
        return;
    }

    // A left press with exactly one of Ctrl and Shift starts a virtual finger,
    // the next left release lifts it.
    if (event->button != SDL_BUTTON_LEFT) {
        return;
    }
    SDL_Keymod keymod = SDL_GetModState();
    bool ctrl = keymod & KMOD_CTRL;
    bool shift = keymod & KMOD_SHIFT;
    bool change_vfinger = down ? (!im->vfinger_down && ctrl != shift) : im->vfinger_down;
    if (!change_vfinger) {
        return;
    }
    if (down) {
        im->vfinger_invert_x = ctrl || shift;
        im->vfinger_invert_y = ctrl;
    }
    struct vl_point vfinger =
        inverse_point(evt.position.point, im->screen->frame_size, im->vfinger_invert_x, im->vfinger_invert_y);
    enum android_motionevent_action action = down ? AMOTION_EVENT_ACTION_DOWN : AMOTION_EVENT_ACTION_UP;
    if (simulate_virtual_finger(im, action, vfinger)) {
        im->vfinger_down = down;
    }
}

static float clamp_unit(float value) {
    return value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
}

static void process_mouse_wheel(struct vl_input_manager *im, const SDL_MouseWheelEvent *event) {
    if (!im->mp->ops->process_mouse_scroll || !im->screen) {
        return;
    }

    // The wheel event has no position: scroll where the mouse is.
    int mouse_x;
    int mouse_y;
    uint32_t sdl_buttons_state = SDL_GetMouseState(&mouse_x, &mouse_y);

    struct vl_mouse_scroll_event evt;
    evt.position = window_position(im, mouse_x, mouse_y);
    evt.hscroll = clamp_unit(event->preciseX);
    evt.vscroll = clamp_unit(event->preciseY);
    evt.buttons_state = mouse_buttons_state(im, sdl_buttons_state);
    im->mp->ops->process_mouse_scroll(im->mp, &evt);
}

static void process_touch(struct vl_input_manager *im, const SDL_TouchFingerEvent *event) {
    if (!im->mp->ops->process_touch || !im->screen) {
        return;
    }

    // Touch coordinates are normalised to the drawable (0.0 to 1.0).
    int dw;
    int dh;
    SDL_GL_GetDrawableSize(im->screen->window, &dw, &dh);
    int32_t x = (int32_t) (event->x * dw);
    int32_t y = (int32_t) (event->y * dh);

    struct vl_touch_event evt;
    evt.position.screen_size = im->screen->frame_size;
    evt.position.point = vl_screen_convert_drawable_to_frame_coords(im->screen, x, y);
    switch (event->type) {
        case SDL_FINGERMOTION:
            evt.action = VL_TOUCH_ACTION_MOVE;
            break;
        case SDL_FINGERDOWN:
            evt.action = VL_TOUCH_ACTION_DOWN;
            break;
        default:
            evt.action = VL_TOUCH_ACTION_UP;
            break;
    }
    evt.pointer_id = (uint64_t) event->fingerId;
    evt.pressure = event->pressure;
    im->mp->ops->process_touch(im->mp, &evt);
}

static bool is_apk(const char *file) {
    // Only the exact lower-case extension, from the last dot.
    const char *ext = strrchr(file, '.');
    return ext && !strcmp(ext, ".apk");
}

static void process_file(struct vl_input_manager *im, const SDL_DropEvent *event) {
    char *file = event->file ? strdup(event->file) : NULL;
    SDL_free(event->file);
    if (!file) {
        LOG_OOM();
        return;
    }
    if (!im->fp) {
        free(file);
        return;
    }

    enum vl_file_pusher_action action = is_apk(file) ? VL_FILE_PUSHER_ACTION_INSTALL : VL_FILE_PUSHER_ACTION_PUSH;
    if (!vl_file_pusher_request(im->fp, action, file)) {
        free(file);
    }
}

void vl_input_manager_handle_event(struct vl_input_manager *im, const SDL_Event *event) {
    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            process_key(im, &event->key);
            break;
        case SDL_TEXTINPUT:
            if (im->kp) {
                process_text(im, &event->text);
            }
            break;
        case SDL_MOUSEMOTION:
            if (im->mp) {
                process_mouse_motion(im, &event->motion);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            process_mouse_button(im, &event->button);
            break;
        case SDL_MOUSEWHEEL:
            if (im->mp) {
                process_mouse_wheel(im, &event->wheel);
            }
            break;
        case SDL_FINGERMOTION:
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
            if (im->mp) {
                process_touch(im, &event->tfinger);
            }
            break;
        case SDL_DROPFILE:
            if (im->controller) {
                process_file(im, &event->drop);
            } else {
                // Nobody takes the name over: SDL's copy is ours to free.
                SDL_free(event->drop.file);
            }
            break;
        default:
            break;
    }
}
