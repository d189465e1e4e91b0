/*
 * Pure size and coordinate arithmetic for the screen window, with no shared state. Window sizing
 * keeps the content's aspect ratio. vl_content_rect places the picture in the drawable with bars
 * on two sides, and vl_drawable_to_frame undoes that placement and the orientation to reach device
 * frame coordinates. Every division goes through mul_div, so a zero-sized side yields 0 instead of
 * a fault.
 */
#include "screen_geometry.h"

#include <algorithm>

namespace {

// a * b / c, 0 when c is 0.
int64_t mul_div(int64_t a, int64_t b, int64_t c) {
    // A zero divisor gives 0 rather than dividing, so a window or rectangle of size 0 maps every
    // point to 0.
    return c ? a * b / c : 0;
}

}  // namespace

struct vl_size vl_size_apply_orientation(struct vl_size size, enum vl_orientation orientation) {
    if (vl_orientation_is_swap(orientation)) {
        return {size.height, size.width};
    }
    return size;
}

bool vl_size_is_optimal(struct vl_size size, struct vl_size content) {
    // Both directions are tried because integer rounding can make only one exact: size 100x222
    // with content 9x20 gives 100*20/9 = 222, so it counts as optimal.
    return mul_div(size.width, content.height, content.width) == size.height ||
           mul_div(content.width, size.height, content.height) == size.width;
}

struct vl_size vl_size_optimal(struct vl_size current, struct vl_size content,
                               const struct vl_size* bounds) {
    if (!content.width || !content.height) {
        return current;
    }
    struct vl_size size = current;
    if (bounds) {
        size.width = std::min(size.width, bounds->width);
        size.height = std::min(size.height, bounds->height);
    }
    if (vl_size_is_optimal(size, content)) {
        return size;
    }
    uint32_t cw = content.width;
    uint32_t ch = content.height;
    // The aspect ratios are compared by cross-multiplying, without division. Size 1000x1000 with
    // content 1080x2400 gives 2400000 < 1080000, which is false, so the height is kept and width =
    // 1080*1000/2400 = 450.
    if (ch * size.width < cw * size.height) {
        size.height = ch * size.width / cw;  // keep the width
    } else {
        size.width = cw * size.height / ch;  // keep the height
    }
    return size;
}

SDL_Rect vl_content_rect(struct vl_size drawable, struct vl_size content, bool* keep_width) {
    int32_t dw = drawable.width;
    int32_t dh = drawable.height;
    int32_t cw = content.width;
    int32_t ch = content.height;
    SDL_Rect rect = {0, 0, dw, dh};
    bool keep = false;
    if (cw && ch && !vl_size_is_optimal(drawable, content)) {
        // With drawable 1920x1080 and content 1080x2400, keep is false (1166400 > 4608000 fails).
        // The width becomes 1080*1080/2400 = 486 and x = (1920-486)/2 = 717.
        keep = int64_t(cw) * dh > int64_t(ch) * dw;
        if (keep) {
            rect.h = int32_t(int64_t(dw) * ch / cw);
            rect.y = (dh - rect.h) / 2;
        } else {
            rect.w = int32_t(int64_t(dh) * cw / ch);
            rect.x = (dw - rect.w) / 2;
        }
    }
    if (keep_width) {
        *keep_width = keep;
    }
    return rect;
}

struct vl_point vl_drawable_to_frame(SDL_Rect rect, struct vl_size content,
                                     enum vl_orientation orientation, int32_t x, int32_t y) {
    int64_t cw = content.width;
    int64_t ch = content.height;
    // Positions are relative to the rectangle and are not clamped, so a point in a bar maps to a
    // negative or an over-range coordinate.
    int64_t cx = mul_div(cw, int64_t(x) - rect.x, rect.w);
    int64_t cy = mul_div(ch, int64_t(y) - rect.y, rect.h);
    int64_t fx;
    int64_t fy;
    // Each case maps content axes back to frame axes; for VL_ORIENTATION_90 with content
    // 2400x1080, the content point (0,0) becomes frame point (0,2400).
    switch (orientation) {
        case VL_ORIENTATION_0:
            fx = cx;
            fy = cy;
            break;
        case VL_ORIENTATION_90:
            fx = cy;
            fy = cw - cx;
            break;
        case VL_ORIENTATION_180:
            fx = cw - cx;
            fy = ch - cy;
            break;
        case VL_ORIENTATION_270:
            fx = ch - cy;
            fy = cx;
            break;
        case VL_ORIENTATION_FLIP_0:
            fx = cw - cx;
            fy = cy;
            break;
        case VL_ORIENTATION_FLIP_90:
            fx = ch - cy;
            fy = cw - cx;
            break;
        case VL_ORIENTATION_FLIP_180:
            fx = cx;
            fy = ch - cy;
            break;
        // This branch also catches any value outside the listed cases.
        default:  // VL_ORIENTATION_FLIP_270
            fx = cy;
            fy = cx;
            break;
    }
    return {int32_t(fx), int32_t(fy)};
}

void vl_hidpi_scale(struct vl_size window, struct vl_size drawable, int32_t* x, int32_t* y) {
    *x = int32_t(mul_div(*x, drawable.width, window.width));
    *y = int32_t(mul_div(*y, drawable.height, window.height));
}

struct vl_size vl_size_scale_for_content(struct vl_size window, struct vl_size old_content,
                                         struct vl_size new_content) {
    // Window 500x1000 moving from content 1080x2400 to 2400x1080 gives 500*2400/1080 = 1111 by
    // 1000*1080/2400 = 450.
    return {uint16_t(mul_div(window.width, new_content.width, old_content.width)),
            uint16_t(mul_div(window.height, new_content.height, old_content.height))};
}

struct vl_size vl_size_complete_requested(uint16_t width, uint16_t height, struct vl_size content) {
    // Width 0 with height 800 and content 1080x2400 gives width 800*1080/2400 = 360. When both
    // sides are 0, the result stays 0x0.
    if (!width) {
        width = uint16_t(mul_div(height, content.width, content.height));
    } else if (!height) {
        height = uint16_t(mul_div(width, content.height, content.width));
    }
    return {width, height};
}
