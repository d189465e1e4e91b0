#ifndef VL_KEYBOARD_SDK_H
#define VL_KEYBOARD_SDK_H

#include <cstdint>

#include "controller.h"
#include "held_keys.h"
#include "options.h"
#include "trait/key_processor.h"

// The key processor that injects key codes and text through the device's
// input system, as control messages.
struct vl_keyboard_sdk {
    struct vl_key_processor key_processor; // first: the processor interface

    struct vl_controller *controller;
    enum vl_key_inject_mode key_inject_mode;
    bool forward_key_repeat;

    // How many auto-repeats of the held key came so far.
    unsigned repeat;

    // The keys whose down reached the device, each with the device key it
    // was: exactly these get an up (and auto-repeats), with that device key,
    // whatever the modifiers are at release.
    struct vl_held_keys held;
};

void vl_keyboard_sdk_init(struct vl_keyboard_sdk *kb, struct vl_controller *controller,
                          enum vl_key_inject_mode key_inject_mode, bool forward_key_repeat);

#endif
