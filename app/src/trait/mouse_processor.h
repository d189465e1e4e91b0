#ifndef VL_TRAIT_MOUSE_PROCESSOR_H
#define VL_TRAIT_MOUSE_PROCESSOR_H

#include "input_events.h"

// A mouse processor turns client mouse and touch events into whatever reaches
// the device (control messages for the SDK mouse).
struct vl_mouse_processor {
    const struct vl_mouse_processor_ops *ops;

    // In relative mode, positions are motions rather than frame coordinates.
    bool relative_mode;
};

struct vl_mouse_processor_ops {
    // Each may be null when the processor does not handle that input.
    void (*process_mouse_motion)(struct vl_mouse_processor *mp, const struct vl_mouse_motion_event *event);
    void (*process_mouse_click)(struct vl_mouse_processor *mp, const struct vl_mouse_click_event *event);
    void (*process_mouse_scroll)(struct vl_mouse_processor *mp, const struct vl_mouse_scroll_event *event);
    void (*process_touch)(struct vl_mouse_processor *mp, const struct vl_touch_event *event);
};

#endif
