#pragma once

// The screen's window geometry as pure functions: which window size fits the
// content, where the picture goes in the drawable, and how a point in the
// drawable maps back to the device frame.

#include <SDL_rect.h>

#include "coords.h"
#include "orientation.h"

// The frame size as shown: width and height swapped for an odd number of
// quarter turns.
struct vl_size vl_size_apply_orientation(struct vl_size size, enum vl_orientation orientation);

// Whether `size` has the aspect ratio of `content` (up to integer rounding).
bool vl_size_is_optimal(struct vl_size size, struct vl_size content);

// The largest size of the content's aspect ratio within `current`, after
// limiting `current` to `bounds` when given. A content dimension of 0 keeps
// `current`.
struct vl_size vl_size_optimal(struct vl_size current, struct vl_size content,
                               const struct vl_size* bounds);

// Where the content is drawn in a drawable of the given size: the whole
// drawable when the ratios match (or the content is empty), else centred
// with bars on two sides. `keep_width` (optional) tells which side was kept.
SDL_Rect vl_content_rect(struct vl_size drawable, struct vl_size content, bool* keep_width);

// A drawable point to a point of the device frame (whose shown size is
// `content` after `orientation`), through the content rectangle `rect`.
struct vl_point vl_drawable_to_frame(SDL_Rect rect, struct vl_size content,
                                     enum vl_orientation orientation, int32_t x, int32_t y);

// Window coordinates to drawable coordinates (high-DPI displays have more
// drawable pixels than window units).
void vl_hidpi_scale(struct vl_size window, struct vl_size drawable, int32_t* x, int32_t* y);

// A window size for new content: `window` scaled per axis by the change of
// content size (0 when the old content size is 0).
struct vl_size vl_size_scale_for_content(struct vl_size window, struct vl_size old_content,
                                         struct vl_size new_content);

// A requested window size with a missing (0) side derived from the content's
// aspect ratio.
struct vl_size vl_size_complete_requested(uint16_t width, uint16_t height, struct vl_size content);
