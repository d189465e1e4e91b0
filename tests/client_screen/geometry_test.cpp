// The screen's geometry: orientation composition, optimal window sizes, the
// content rectangle and the mapping of drawable points back to the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "orientation.h"
#include "screen_geometry.h"

namespace {

// The eight orientations: four clockwise quarter-turn counts, each with and without a horizontal
// mirror.
constexpr vl_orientation kAll[] = {
    VL_ORIENTATION_0,      VL_ORIENTATION_90,      VL_ORIENTATION_180,      VL_ORIENTATION_270,
    VL_ORIENTATION_FLIP_0, VL_ORIENTATION_FLIP_90, VL_ORIENTATION_FLIP_180, VL_ORIENTATION_FLIP_270,
};

// A small picture with no symmetry, as rows of pixel values.
using Picture = std::vector<std::vector<int>>;

Picture flip_horizontally(const Picture& p) {
    Picture out = p;
    for (auto& row : out) {
        std::reverse(row.begin(), row.end());
    }
    return out;
}

// The output has w rows of h pixels; pixel (x, y) goes to row x, column h-1-y. For example,
// {{1,2,3},{4,5,6}} becomes {{4,1},{5,2},{6,3}}.
Picture rotate_clockwise(const Picture& p) {
    size_t h = p.size();
    size_t w = p[0].size();
    Picture out(w, std::vector<int>(h));
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            out[x][h - 1 - y] = p[y][x];
        }
    }
    return out;
}

// What the renderer does with an orientation: flip first, then the turns.
Picture transform(const Picture& p, vl_orientation o) {
    // The order matters: mirroring then turning 90 is not the same picture as turning 90 then
    // mirroring.
    Picture out = vl_orientation_is_mirror(o) ? flip_horizontally(p) : p;
    for (unsigned i = 0; i < vl_orientation_get_rotation(o); ++i) {
        out = rotate_clockwise(out);
    }
    return out;
}

// Not square, so odd turns also change its shape.
const Picture kPicture = {{1, 2, 3}, {4, 5, 6}};

// All 64 pairs: applying the composed orientation once must equal applying a, then b.
TEST(OrientationTest, ApplyEqualsComposingTheTransformsForAllPairs) {
    for (vl_orientation a : kAll) {
        for (vl_orientation b : kAll) {
            vl_orientation composed = vl_orientation_apply(a, b);
            EXPECT_EQ(transform(kPicture, composed), transform(transform(kPicture, a), b))
                << vl_orientation_get_name(a) << " then " << vl_orientation_get_name(b) << " gave "
                << vl_orientation_get_name(composed);
        }
    }
}

// For example, turning 90 and then mirroring equals mirroring and then turning 270, hence
// FLIP_270.
TEST(OrientationTest, ApplyExamples) {
    struct Case {
        vl_orientation a, b, expected;
    } cases[] = {
        {VL_ORIENTATION_90, VL_ORIENTATION_FLIP_0, VL_ORIENTATION_FLIP_270},
        {VL_ORIENTATION_FLIP_90, VL_ORIENTATION_FLIP_0, VL_ORIENTATION_270},
        {VL_ORIENTATION_0, VL_ORIENTATION_270, VL_ORIENTATION_270},
        {VL_ORIENTATION_270, VL_ORIENTATION_90, VL_ORIENTATION_0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl_orientation_apply(c.a, c.b), c.expected)
            << vl_orientation_get_name(c.a) << " + " << vl_orientation_get_name(c.b);
    }
}

TEST(OrientationTest, OddTurnsSwapTheSize) {
    for (vl_orientation o : kAll) {
        vl_size s = vl_size_apply_orientation({1080, 2400}, o);
        bool swapped = o == VL_ORIENTATION_90 || o == VL_ORIENTATION_270 || o == VL_ORIENTATION_FLIP_90 ||
                       o == VL_ORIENTATION_FLIP_270;
        EXPECT_EQ(s.width, swapped ? 2400 : 1080) << vl_orientation_get_name(o);
        EXPECT_EQ(s.height, swapped ? 1080 : 2400) << vl_orientation_get_name(o);
    }
}

// Where a frame point ends up in the content (continuous coordinates), by the
// same rule as the picture transform: flip, then clockwise quarter turns.
vl_point frame_to_content(vl_point p, vl_size frame, vl_orientation o) {
    // Continuous coordinates: the far edge x = w is a valid point, and the mirror sends it to 0,
    // so corners map to corners.
    int64_t x = p.x;
    int64_t y = p.y;
    int64_t w = frame.width;
    int64_t h = frame.height;
    if (vl_orientation_is_mirror(o)) {
        x = w - x;
    }
    for (unsigned i = 0; i < vl_orientation_get_rotation(o); ++i) {
        // One clockwise turn sends (x, y) to (h - y, x), then swaps w and h. Frame point (0, 0) in
        // 1080x2400 under 90 becomes (2400, 0), the top right of the 2400-wide content.
        int64_t nx = h - y;
        int64_t ny = x;
        x = nx;
        y = ny;
        std::swap(w, h);
    }
    return {int32_t(x), int32_t(y)};
}

TEST(CoordinatesTest, DrawableToFrameInvertsTheDisplayForEachOrientation) {
    const vl_size frame = {1080, 2400};
    const vl_point frame_points[] = {{0, 0}, {1080, 0}, {0, 2400}, {1080, 2400}, {300, 700}, {1078, 14}};
    for (vl_orientation o : kAll) {
        vl_size content = vl_size_apply_orientation(frame, o);
        // The content drawn at half size with an offset, as in a window
        // with bars: every content point maps to 2 drawable units.
        SDL_Rect rect = {40, 25, content.width / 2, content.height / 2};
        for (vl_point fp : frame_points) {
            vl_point cp = frame_to_content(fp, frame, o);
            // Frame sizes and points are all even, so every content coordinate is even. Halving is
            // therefore exact, and the round trip must give the frame point back exactly.
            vl_point got = vl_drawable_to_frame(rect, content, o, rect.x + cp.x / 2, rect.y + cp.y / 2);
            EXPECT_EQ(got.x, fp.x) << vl_orientation_get_name(o) << " frame point " << fp.x << "," << fp.y;
            EXPECT_EQ(got.y, fp.y) << vl_orientation_get_name(o) << " frame point " << fp.x << "," << fp.y;
        }
    }
}

// A 2400x1080 content fills a 1200x540 drawable at half scale. Undoing the turn, content (0, 0)
// came from y = h, i.e. frame (0, 2400).
TEST(CoordinatesTest, TopLeftOfRotatedContentIsTheFramesBottomLeft) {
    vl_size content = vl_size_apply_orientation({1080, 2400}, VL_ORIENTATION_90);
    EXPECT_EQ(content.width, 2400);
    EXPECT_EQ(content.height, 1080);
    // nullptr: the keep_width output is optional.
    SDL_Rect rect = vl_content_rect({1200, 540}, content, nullptr);
    vl_point p = vl_drawable_to_frame(rect, content, VL_ORIENTATION_90, rect.x, rect.y);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 2400);
}

// With an empty rectangle every drawable point maps to content (0, 0). Under 180 that content
// corner is the frame's opposite corner (100, 200).
TEST(CoordinatesTest, EmptyRectangleGivesZeroContentPoint) {
    vl_point p = vl_drawable_to_frame({0, 0, 0, 0}, {100, 200}, VL_ORIENTATION_0, 50, 50);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    p = vl_drawable_to_frame({0, 0, 0, 0}, {100, 200}, VL_ORIENTATION_180, 50, 50);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 200);
}

TEST(CoordinatesTest, HidpiScaling) {
    struct Case {
        vl_size window, drawable;
        int32_t x, y, ex, ey;
    } cases[] = {
        {{800, 600}, {1600, 1200}, 10, 20, 20, 40},
        {{800, 600}, {800, 600}, 799, 599, 799, 599},
        {{0, 600}, {1600, 1200}, 10, 20, 0, 40},  // an empty window gives 0
        {{1000, 1000}, {1500, 1500}, -10, 3, -15, 4},
    };
    for (const Case& c : cases) {
        int32_t x = c.x;
        int32_t y = c.y;
        vl_hidpi_scale(c.window, c.drawable, &x, &y);
        EXPECT_EQ(x, c.ex) << c.x;
        EXPECT_EQ(y, c.ey) << c.y;
    }
}

TEST(OptimalSizeTest, Table) {
    // A 1024x768 display less 96 on each axis: 928x672.
    const vl_size bounds = {1024 - 96, 768 - 96};
    struct Case {
        const char* why;
        vl_size current, content;
        const vl_size* bounds;
        vl_size expected;
    } cases[] = {
        {"keeps the height", {100, 100}, {1080, 2400}, nullptr, {45, 100}},
        {"keeps the width", {100, 100}, {2400, 1080}, nullptr, {100, 45}},
        {"already optimal", {540, 1200}, {1080, 2400}, nullptr, {540, 1200}},
        {"optimal up to rounding", {101, 45}, {2400, 1080}, nullptr, {101, 45}},
        {"empty content keeps the size", {300, 200}, {0, 2400}, nullptr, {300, 200}},
        {"limited by the display", {1080, 2400}, {1080, 2400}, &bounds, {302, 672}},
        {"within the display unchanged", {200, 100}, {400, 200}, &bounds, {200, 100}},
        {"landscape limited by the display", {1920, 1080}, {1920, 1080}, &bounds, {928, 522}},
    };
    // The content's aspect is fitted inside the current size. For example, 100x100 with 1080x2400
    // keeps height 100 and gets width 100·1080/2400 = 45. With the 928x672 bounds, 1080x2400
    // becomes 672 high and 302 wide (302.4), and 1920x1080 becomes 928 wide and 522 high.
    for (const Case& c : cases) {
        vl_size got = vl_size_optimal(c.current, c.content, c.bounds);
        EXPECT_EQ(got.width, c.expected.width) << c.why;
        EXPECT_EQ(got.height, c.expected.height) << c.why;
        // Every result is optimal except for empty content, which IsOptimal never accepts.
        EXPECT_TRUE(c.content.width == 0 || vl_size_is_optimal(got, c.content)) << c.why;
    }
}

// Rounding is tolerated: {101, 45} above counts as optimal for 2400x1080 although 101·1080/2400 is
// 45.45.
TEST(OptimalSizeTest, IsOptimal) {
    EXPECT_FALSE(vl_size_is_optimal({100, 100}, {1080, 2400}));
    EXPECT_TRUE(vl_size_is_optimal({45, 100}, {1080, 2400}));
    EXPECT_TRUE(vl_size_is_optimal({1080, 2400}, {1080, 2400}));
    EXPECT_FALSE(vl_size_is_optimal({10, 10}, {0, 0}));
}

// The content is scaled to fit and centered. For "odd remainder", height 600 gives width 270, and
// the 531 spare columns give x = 265, the odd column going to the right. keep_width reports
// whether the content spans the full width, with bars above and below.
TEST(ContentRectTest, Table) {
    struct Case {
        const char* why;
        vl_size drawable, content;
        SDL_Rect expected;
        bool keep_width;
    } cases[] = {
        {"bars left and right", {1000, 1000}, {500, 1000}, {250, 0, 500, 1000}, false},
        {"bars above and below", {1000, 1000}, {1000, 500}, {0, 250, 1000, 500}, true},
        {"exact fit", {540, 1200}, {1080, 2400}, {0, 0, 540, 1200}, false},
        {"odd remainder", {801, 600}, {1080, 2400}, {265, 0, 270, 600}, false},
        {"zero content width", {800, 600}, {0, 2400}, {0, 0, 800, 600}, false},
        {"zero content", {800, 600}, {0, 0}, {0, 0, 800, 600}, false},
        {"empty drawable", {0, 0}, {1080, 2400}, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // Started at the opposite value, so each case proves that vl_content_rect writes
        // keep_width.
        bool keep_width = !c.keep_width;
        SDL_Rect r = vl_content_rect(c.drawable, c.content, &keep_width);
        EXPECT_EQ(r.x, c.expected.x) << c.why;
        EXPECT_EQ(r.y, c.expected.y) << c.why;
        EXPECT_EQ(r.w, c.expected.w) << c.why;
        EXPECT_EQ(r.h, c.expected.h) << c.why;
        EXPECT_EQ(keep_width, c.keep_width) << c.why;
    }
}

// The window keeps its scale to the content: 540x1200 is half of 1080x2400, so for 2400x1080 it
// becomes 1200x540. Old content 0x0 gives 0x0.
TEST(WindowSizeTest, ScaleForContentAndRequestedSize) {
    vl_size s = vl_size_scale_for_content({540, 1200}, {1080, 2400}, {2400, 1080});
    EXPECT_EQ(s.width, 1200);
    EXPECT_EQ(s.height, 540);
    s = vl_size_scale_for_content({540, 1200}, {0, 0}, {2400, 1080});
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);

    // A missing side comes from the content's aspect: 600·1080/2400 = 270, and 540·2400/1080 =
    // 1200. Empty content leaves it 0, and two given sides are kept as they are.
    s = vl_size_complete_requested(0, 600, {1080, 2400});
    EXPECT_EQ(s.width, 270);
    EXPECT_EQ(s.height, 600);
    s = vl_size_complete_requested(540, 0, {1080, 2400});
    EXPECT_EQ(s.width, 540);
    EXPECT_EQ(s.height, 1200);
    s = vl_size_complete_requested(0, 600, {0, 0});
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 600);
    s = vl_size_complete_requested(300, 400, {1080, 2400});
    EXPECT_EQ(s.width, 300);
    EXPECT_EQ(s.height, 400);
}

}  // namespace
