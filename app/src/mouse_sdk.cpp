/*
 * Turns mouse and touch events from the processor interface into touch and scroll injection
 * control messages for the controller. vl_mouse_sdk_init binds the controller and the static ops
 * table. Each handler then casts the interface pointer back to its enclosing vl_mouse_sdk, builds
 * one message and queues it with vl_controller_push_msg_clamped. A refused push is only logged as
 * a warning. Button bits are translated to Android motion-event button flags by
 * convert_mouse_buttons.
 */
#include "mouse_sdk.h"

#include "android/input.h"
#include "control_msg.h"
#include "util/log.h"

// Each of the five bits maps to one Android flag and any other bit is dropped. For example, left
// plus right gives PRIMARY|SECONDARY, and a zero state gives zero.
static enum android_motionevent_buttons convert_mouse_buttons(uint32_t state) {
    unsigned buttons = 0;
    if (state & VL_MOUSE_BUTTON_LEFT) {
        buttons |= AMOTION_EVENT_BUTTON_PRIMARY;
    }
    if (state & VL_MOUSE_BUTTON_RIGHT) {
        buttons |= AMOTION_EVENT_BUTTON_SECONDARY;
    }
    if (state & VL_MOUSE_BUTTON_MIDDLE) {
        buttons |= AMOTION_EVENT_BUTTON_TERTIARY;
    }
    if (state & VL_MOUSE_BUTTON_X1) {
        buttons |= AMOTION_EVENT_BUTTON_BACK;
    }
    if (state & VL_MOUSE_BUTTON_X2) {
        buttons |= AMOTION_EVENT_BUTTON_FORWARD;
    }
    return (enum android_motionevent_buttons) buttons;
}

// The cast holds only for a processor that vl_mouse_sdk_init set up inside a vl_mouse_sdk.
static struct vl_mouse_sdk *downcast(struct vl_mouse_processor *mp) {
    // The processor interface is the first member.
    return reinterpret_cast<struct vl_mouse_sdk *>(mp);
}

// Fills every inject_touch field a touch needs. The rest of the message is left uninitialised, so
// the controller must read only these fields for VL_CTRL_INJECT_TOUCH.
static struct vl_control_message touch_msg(enum android_motionevent_action action, uint64_t pointer_id,
                                           const struct vl_position *position, float pressure,
                                           uint32_t action_button, uint32_t buttons) {
    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_TOUCH;
    msg.inject_touch.action = action;
    msg.inject_touch.pointer_id = pointer_id;
    msg.inject_touch.position = *position;
    msg.inject_touch.pressure = pressure;
    msg.inject_touch.action_button = (enum android_motionevent_buttons) action_button;
    msg.inject_touch.buttons = (enum android_motionevent_buttons) buttons;
    return msg;
}

static void process_mouse_motion(struct vl_mouse_processor *mp, const struct vl_mouse_motion_event *event) {
    if (!event->buttons_state) {
        // A device has no hovering finger: a mouse with no button held moves
        // nothing there.
        return;
    }

    struct vl_mouse_sdk *m = downcast(mp);
    // A drag always carries pressure 1.0 and no action button: only the buttons still held are
    // reported.
    struct vl_control_message msg = touch_msg(AMOTION_EVENT_ACTION_MOVE, event->pointer_id, &event->position,
                                              1.0f, 0, convert_mouse_buttons(event->buttons_state));
    if (!vl_controller_push_msg_clamped(m->controller, &msg)) {
        LOGW("Could not request 'inject mouse motion event'");
    }
}

static void process_mouse_click(struct vl_mouse_processor *mp, const struct vl_mouse_click_event *event) {
    struct vl_mouse_sdk *m = downcast(mp);
    // Any action other than VL_ACTION_DOWN is sent as an UP with pressure 0. The clicked button
    // becomes the action button, and the whole held state becomes the buttons.
    bool down = event->action == VL_ACTION_DOWN;
    struct vl_control_message msg = touch_msg(
        down ? AMOTION_EVENT_ACTION_DOWN : AMOTION_EVENT_ACTION_UP, event->pointer_id, &event->position,
        down ? 1.0f : 0.0f, convert_mouse_buttons(event->button), convert_mouse_buttons(event->buttons_state));
    if (!vl_controller_push_msg_clamped(m->controller, &msg)) {
        LOGW("Could not request 'inject mouse click event'");
    }
}

static void process_mouse_scroll(struct vl_mouse_processor *mp, const struct vl_mouse_scroll_event *event) {
    struct vl_mouse_sdk *m = downcast(mp);
    struct vl_control_message msg;
    msg.type = VL_CTRL_INJECT_SCROLL;
    msg.inject_scroll.position = event->position;
    msg.inject_scroll.hscroll = event->hscroll;
    msg.inject_scroll.vscroll = event->vscroll;
    msg.inject_scroll.buttons = convert_mouse_buttons(event->buttons_state);
    if (!vl_controller_push_msg_clamped(m->controller, &msg)) {
        LOGW("Could not request 'inject mouse scroll event'");
    }
}

// Any unlisted action falls through to UP.
static enum android_motionevent_action convert_touch_action(enum vl_touch_action action) {
    switch (action) {
        case VL_TOUCH_ACTION_MOVE:
            return AMOTION_EVENT_ACTION_MOVE;
        case VL_TOUCH_ACTION_DOWN:
            return AMOTION_EVENT_ACTION_DOWN;
        case VL_TOUCH_ACTION_UP:
        default:
            return AMOTION_EVENT_ACTION_UP;
    }
}

static void process_touch(struct vl_mouse_processor *mp, const struct vl_touch_event *event) {
    struct vl_mouse_sdk *m = downcast(mp);
    // A touch keeps its own pressure and carries no buttons at all.
    struct vl_control_message msg = touch_msg(convert_touch_action(event->action), event->pointer_id,
                                              &event->position, event->pressure, 0, 0);
    if (!vl_controller_push_msg_clamped(m->controller, &msg)) {
        LOGW("Could not request 'inject touch event'");
    }
}

// Positional initialisation: the order must match the field order of vl_mouse_processor_ops
// (motion, click, scroll, touch).
static const struct vl_mouse_processor_ops mouse_sdk_ops = {
    process_mouse_motion,
    process_mouse_click,
    process_mouse_scroll,
    process_touch,
};

void vl_mouse_sdk_init(struct vl_mouse_sdk *mouse, struct vl_controller *controller) {
    mouse->controller = controller;
    mouse->mouse_processor.ops = &mouse_sdk_ops;
    // Off: the handlers send absolute frame positions taken straight from the events.
    mouse->mouse_processor.relative_mode = false;
}
