#ifndef VL_COORDS_H
#define VL_COORDS_H

#include <cstdint>

// A frame size, in device-frame pixels.
struct vl_size {
    uint16_t width;
    uint16_t height;
};

struct vl_point {
    int32_t x;
    int32_t y;
};

// A point together with the frame size it refers to, so that the device can
// rescale it when its own frame size has changed meanwhile.
struct vl_position {
    struct vl_size screen_size;
    struct vl_point point;
};

#endif
