#ifndef VL_MOUSE_SDK_H
#define VL_MOUSE_SDK_H

#include "controller.h"
#include "trait/mouse_processor.h"

// The mouse processor that injects touches and scrolls at absolute frame
// positions through the device's input system, as control messages.
struct vl_mouse_sdk {
    struct vl_mouse_processor mouse_processor; // first: the processor interface

    struct vl_controller *controller;
};

void vl_mouse_sdk_init(struct vl_mouse_sdk *mouse, struct vl_controller *controller);

#endif
