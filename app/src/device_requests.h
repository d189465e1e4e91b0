#ifndef VL_DEVICE_REQUESTS_H
#define VL_DEVICE_REQUESTS_H

#include <cstdint>

#include "android/input.h"
#include "android/keycodes.h"
#include "control_msg.h"
#include "controller.h"

// Requests to the device that the input manager's shortcuts and mouse
// buttons make. Each queues one control message; a refusal (full queue) is
// logged with the request's own warning and the message dropped.

// A key press or release with no modifiers; `name` names it in the warning.
// False when it was refused.
bool vl_request_inject_keycode(struct vl_controller *controller, enum android_keycode keycode,
                               enum android_keyevent_action action, const char *name);

// A message of a type without fields (panels, rotation, keyboard settings).
void vl_request_simple(struct vl_controller *controller, enum vl_control_message_type type, const char *warning);

void vl_request_back_or_screen_on(struct vl_controller *controller, enum android_keyevent_action action);
void vl_request_get_clipboard(struct vl_controller *controller, enum vl_copy_key copy_key);
void vl_request_screen_power_mode(struct vl_controller *controller, enum vl_screen_power_mode mode);

// Injects the local clipboard as typed text (nothing when it is empty).
void vl_request_paste_clipboard(struct vl_controller *controller);

// Sets the device's clipboard to the local one; false when the local clipboard
// cannot be read or the message is refused.
bool vl_request_set_clipboard(struct vl_controller *controller, bool paste, uint64_t sequence);

#endif
