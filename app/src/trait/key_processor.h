#ifndef VL_TRAIT_KEY_PROCESSOR_H
#define VL_TRAIT_KEY_PROCESSOR_H

#include <cstdint>

#include "input_events.h"

// A key processor turns client key and text events into whatever reaches the
// device (control messages for the SDK keyboard).
struct vl_key_processor {
    // Whether a clipboard set must be acknowledged by the device before the
    // paste key that follows it may be injected.
    bool async_paste;
    // Whether the processor is a HID keyboard.
    bool hid;

    const struct vl_key_processor_ops *ops;
};

struct vl_key_processor_ops {
    // ack_to_wait: the clipboard sequence that must be acknowledged before
    // this key is injected (0 for none).
    void (*process_key)(struct vl_key_processor *kp, const struct vl_key_event *event, uint64_t ack_to_wait);
    void (*process_text)(struct vl_key_processor *kp, const struct vl_text_event *event);
};

#endif
