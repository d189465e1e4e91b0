#ifndef VL_ORIENTATION_H
#define VL_ORIENTATION_H

// A display or recording orientation in 3 bits: bits 0-1 count clockwise
// quarter turns, bit 2 is a horizontal flip applied before the turns.
enum vl_orientation {
    VL_ORIENTATION_0 = 0,
    VL_ORIENTATION_90 = 1,
    VL_ORIENTATION_180 = 2,
    VL_ORIENTATION_270 = 3,
    VL_ORIENTATION_FLIP_0 = 4,
    VL_ORIENTATION_FLIP_90 = 5,
    VL_ORIENTATION_FLIP_180 = 6,
    VL_ORIENTATION_FLIP_270 = 7,
};

static inline bool vl_orientation_is_mirror(enum vl_orientation orientation) {
    return orientation & 4;
}

// An odd number of quarter turns swaps width and height.
static inline bool vl_orientation_is_swap(enum vl_orientation orientation) {
    return orientation & 1;
}

// The name used in options and log lines ("90", "flip270", ...), or
// "(unknown)" for a value outside the eight orientations.
static inline const char* vl_orientation_get_name(enum vl_orientation orientation) {
    switch (orientation) {
        case VL_ORIENTATION_0: return "0";
        case VL_ORIENTATION_90: return "90";
        case VL_ORIENTATION_180: return "180";
        case VL_ORIENTATION_270: return "270";
        case VL_ORIENTATION_FLIP_0: return "flip0";
        case VL_ORIENTATION_FLIP_90: return "flip90";
        case VL_ORIENTATION_FLIP_180: return "flip180";
        case VL_ORIENTATION_FLIP_270: return "flip270";
    }
    return "(unknown)";
}

static inline unsigned vl_orientation_get_rotation(enum vl_orientation orientation) {
    return orientation & 3;
}

// The orientation of `a` followed by `transform`.
enum vl_orientation vl_orientation_apply(enum vl_orientation a, enum vl_orientation transform);

#endif
