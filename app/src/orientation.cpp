#include "orientation.h"

enum vl_orientation vl_orientation_apply(enum vl_orientation a, enum vl_orientation transform) {
    unsigned flip = (a ^ transform) & 4;
    unsigned turns = vl_orientation_get_rotation(a) + vl_orientation_get_rotation(transform);
    // A flip after an odd number of turns reverses them: it equals a flip
    // first, followed by the turns in the other direction.
    if (vl_orientation_is_swap(a) && vl_orientation_is_mirror(transform)) {
        turns += 2;
    }
    return static_cast<enum vl_orientation>(flip | (turns & 3));
}
