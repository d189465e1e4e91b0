#pragma once

#include <stdint.h>

// Sizes in pixels (a frame, a window, a drawable).
struct vl_size {
    uint16_t width;
    uint16_t height;
};

// A point in pixels of whatever a size refers to; may lie outside it.
struct vl_point {
    int32_t x;
    int32_t y;
};

// A point together with the frame size it refers to.
struct vl_position {
    struct vl_size screen_size;
    struct vl_point point;
};

struct vl_rect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};
