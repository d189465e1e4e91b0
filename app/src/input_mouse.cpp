/*
 * Converts SDL mouse, wheel and touch events into client events in frame coordinates for the mouse
 * processor. It also handles what the processor does not: button shortcuts and a virtual second
 * finger. Without forward-all-clicks the mouse acts as a finger pointer with only the left button,
 * and the other buttons and a double click on the borders act as shortcuts. The virtual finger's
 * state lives in the input manager: the button handler starts and lifts it, the motion handler
 * moves it, and each step is an inject-touch message pushed straight to the controller. Mouse
 * events that SDL makes from touches are dropped, since the touches arrive on their own.
 */
#include "input_mouse.h"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_video.h>

#include "android/input.h"
#include "android/keycodes.h"
#include "device_requests.h"
#include "screen.h"
#include "util/log.h"

// The pointer id tells the mouse processor whether the events come from a mouse or stand for a
// finger.
static uint64_t mouse_pointer_id(const struct vl_input_manager *im) {
    return im->forward_all_clicks ? VL_POINTER_MOUSE : VL_POINTER_FINGER;
}

static uint8_t mouse_buttons_state(const struct vl_input_manager *im, uint32_t sdl_buttons_state) {
    // Without forward-all-clicks the other buttons are shortcuts.
    uint32_t mask = im->forward_all_clicks ? 0x1F : VL_MOUSE_BUTTON_LEFT;
    // 0x1F keeps all five vl_mouse_button bits. Example: left and right held is 0x05; it is sent
    // as 0x05 with forward-all-clicks and as 0x01 without.
    return (uint8_t) (sdl_buttons_state & mask);
}

// The screen must be non-null, and every caller checks it first.
static struct vl_position window_position(const struct vl_input_manager *im, int32_t x, int32_t y) {
    struct vl_position position;
    position.screen_size = im->screen->frame_size;
    position.point = vl_screen_convert_window_to_frame_coords(im->screen, x, y);
    return position;
}

// The virtual finger mirrors the mouse through the frame centre (both axes:
// pinch to zoom) or horizontally only (tilt).
static struct vl_point inverse_point(struct vl_point point, struct vl_size size, bool invert_x, bool invert_y) {
    // Example: in a 1080x1920 frame, (100, 200) mirrored on both axes becomes (980, 1720), and on
    // x only (980, 200).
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
    // Pressure is 0 on the up and 1 otherwise, with no buttons. Returns false when the message
    // could not be queued, so the caller can leave its state unchanged.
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

void vl_input_manager_process_mouse_motion(struct vl_input_manager *im, const SDL_MouseMotionEvent *event) {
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

    // After the real pointer moves, a held virtual finger moves to the mirror of the new point,
    // using the inversion chosen at its press.
    if (im->vfinger_down) {
        struct vl_point vfinger = inverse_point(evt.position.point, im->screen->frame_size,
                                                im->vfinger_invert_x, im->vfinger_invert_y);
        simulate_virtual_finger(im, AMOTION_EVENT_ACTION_MOVE, vfinger);
    }
}

// Any other SDL button becomes VL_MOUSE_BUTTON_UNKNOWN.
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

    // Button shortcuts need a controller, and most need a key processor. X1, right and middle send
    // both down and up, so the device sees a complete press.
    if (im->controller) {
        if (event->button == SDL_BUTTON_X1 && im->kp) {
            vl_request_inject_keycode(im->controller, AKEYCODE_APP_SWITCH, action, "APP_SWITCH");
            return true;
        }
        if (event->button == SDL_BUTTON_X2) {
            // Acts on the press; the release must not reach the device as an
            // unmatched click either.
            if (down) {
                // clicks is SDL's count of rapid clicks: a single click expands the notifications,
                // a double or further click the settings.
                if (event->clicks < 2) {
                    vl_request_simple(im->controller, VL_CTRL_EXPAND_NOTIFICATION_PANEL,
                                "Could not request 'expand notification panel'");
                } else {
                    vl_request_simple(im->controller, VL_CTRL_EXPAND_SETTINGS_PANEL, "Could not request 'expand settings panel'");
                }
            }
            return true;
        }
        if (event->button == SDL_BUTTON_RIGHT && im->kp) {
            vl_request_back_or_screen_on(im->controller, action);
            return true;
        }
        if (event->button == SDL_BUTTON_MIDDLE && im->kp) {
            vl_request_inject_keycode(im->controller, AKEYCODE_HOME, action, "HOME");
            return true;
        }
    }

    // A double click on the black borders fits the window to the picture.
    if (im->screen && event->button == SDL_BUTTON_LEFT && event->clicks == 2) {
        int32_t x = event->x;
        int32_t y = event->y;
        // The position is scaled the way the drawable is before it is tested against screen->rect.
        vl_screen_hidpi_scale_coords(im->screen, &x, &y);
        const SDL_Rect *r = &im->screen->rect;
        // Example: with the rect at x 100 and width 800, a double click at x 50 or 900 is outside
        // and fits the window, while one from 100 to 899 is inside and goes on as a click.
        bool outside = x < r->x || x >= r->x + r->w || y < r->y || y >= r->y + r->h;
        if (outside) {
            if (down) {
                vl_screen_resize_to_fit(im->screen);
            }
            // Both the press and the release of that double click are consumed; only the press
            // resizes.
            return true;
        }
    }

    return false;
}

void vl_input_manager_process_mouse_button(struct vl_input_manager *im, const SDL_MouseButtonEvent *event) {
    if (event->which == SDL_TOUCH_MOUSEID) {
        // A mouse event that SDL made from a touch: the touch itself is sent.
        return;
    }

    // With forward-all-clicks no button is a shortcut, and every button goes on to the processor.
    if (!im->forward_all_clicks && process_button_shortcut(im, event)) {
        return;
    }

    if (!im->mp || !im->screen) {
        return;
    }

    bool down = event->type == SDL_MOUSEBUTTONDOWN;
    // This is the current SDL button state, not one carried by the event.
    uint32_t sdl_buttons_state = SDL_GetMouseState(NULL, NULL);

    struct vl_mouse_click_event evt;
    evt.position = window_position(im, event->x, event->y);
    evt.action = down ? VL_ACTION_DOWN : VL_ACTION_UP;
    evt.button = convert_mouse_button(event->button);
    evt.pointer_id = mouse_pointer_id(im);
    evt.buttons_state = mouse_buttons_state(im, sdl_buttons_state);
    // The click operation is optional; the virtual finger below works without it.
    if (im->mp->ops->process_mouse_click) {
        im->mp->ops->process_mouse_click(im->mp, &evt);
    }

    // In relative mode there is no virtual finger.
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
    // A press with exactly one of Ctrl or Shift starts a finger when none is down. Any left
    // release lifts a finger that is down, whatever the modifiers are then.
    bool change_vfinger = down ? (!im->vfinger_down && ctrl != shift) : im->vfinger_down;
    if (!change_vfinger) {
        return;
    }
    if (down) {
        // With exactly one modifier on, invert_x is always true. Ctrl also inverts y (mirror
        // through the centre), while Shift alone keeps y (horizontal mirror). The release reuses
        // the flags set at the press.
        im->vfinger_invert_x = ctrl || shift;
        im->vfinger_invert_y = ctrl;
    }
    struct vl_point vfinger =
        inverse_point(evt.position.point, im->screen->frame_size, im->vfinger_invert_x, im->vfinger_invert_y);
    enum android_motionevent_action action = down ? AMOTION_EVENT_ACTION_DOWN : AMOTION_EVENT_ACTION_UP;
    // vfinger_down follows the request's outcome: when the message cannot be queued, the finger
    // stays as it was.
    if (simulate_virtual_finger(im, action, vfinger)) {
        im->vfinger_down = down;
    }
}

// Example: 2.5 becomes 1.0, -1.7 becomes -1.0, and -0.3 stays -0.3.
static float clamp_unit(float value) {
    return value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
}

void vl_input_manager_process_mouse_wheel(struct vl_input_manager *im, const SDL_MouseWheelEvent *event) {
    if (!im->mp->ops->process_mouse_scroll || !im->screen) {
        return;
    }

    // The wheel event has no position: scroll where the mouse is.
    int mouse_x;
    int mouse_y;
    uint32_t sdl_buttons_state = SDL_GetMouseState(&mouse_x, &mouse_y);

    struct vl_mouse_scroll_event evt;
    evt.position = window_position(im, mouse_x, mouse_y);
    // The fractional wheel amounts are clamped to the range that the scroll event declares.
    evt.hscroll = clamp_unit(event->preciseX);
    evt.vscroll = clamp_unit(event->preciseY);
    evt.buttons_state = mouse_buttons_state(im, sdl_buttons_state);
    im->mp->ops->process_mouse_scroll(im->mp, &evt);
}

void vl_input_manager_process_touch(struct vl_input_manager *im, const SDL_TouchFingerEvent *event) {
    if (!im->mp->ops->process_touch || !im->screen) {
        return;
    }

    // Touch coordinates are normalised to the drawable (0.0 to 1.0).
    int dw;
    int dh;
    SDL_GL_GetDrawableSize(im->screen->window, &dw, &dh);
    // Example: x 0.5 with a drawable 2160 pixels wide gives 1080, which is then converted from
    // drawable to frame coordinates.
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
        // Covers SDL_FINGERUP, the only other type dispatched here.
        default:
            evt.action = VL_TOUCH_ACTION_UP;
            break;
    }
    evt.pointer_id = (uint64_t) event->fingerId;
    evt.pressure = event->pressure;
    im->mp->ops->process_touch(im->mp, &evt);
}
