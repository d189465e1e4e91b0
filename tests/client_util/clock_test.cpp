/*
 * Checks that the client clock's offset is a running average of system minus stream time over a
 * window that grows to 32 points, using integer division that truncates toward zero. Also checks
 * the intmap lookup and the overflow-checked array allocation helpers.
 */
#include <errno.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "util/clock.h"
#include "util/intmap.h"
#include "util/memory.h"

namespace {

TEST(ClientClock, FortyPointsAgainstReference) {
    vl_clock clock;
    vl_clock_init(&clock);
    // Each point: system = 1000 * i, stream = 1000 * i - d(i), so the
    // difference is d(i) = 100 for the first 10 points, 400 afterwards.
    // Reference by hand: range r = min(i, 32); o = ((r - 1) * o + d) / r
    // with C's division toward zero.
    long long offset = 0;
    for (int i = 1; i <= 40; ++i) {
        long long d = i <= 10 ? 100 : 400;
        vl_clock_update(&clock, 1000LL * i, 1000LL * i - d);
        long long r = i < 32 ? i : 32;
        offset = ((r - 1) * offset + d) / r;
        EXPECT_EQ((unsigned)r, clock.range) << "point " << i;
        EXPECT_EQ(offset, clock.offset) << "point " << i;
    }
    vl_clock c2;
    vl_clock_init(&c2);
    // System time is 0 and stream time is negative, so each point's difference is 100, then 400 at
    // the eleventh point.
    for (int i = 1; i <= 11; ++i) vl_clock_update(&c2, 0, i <= 10 ? -100 : -400);
    EXPECT_EQ(127, c2.offset);     // 100 after 10 points, then (10 * 100 + 400) / 11
    vl_clock_update(&c2, 0, -400);  // (11 * 127 + 400) / 12
    EXPECT_EQ(149, c2.offset);
    // Converting a stream time adds the current offset: 5000 + 149 = 5149.
    EXPECT_EQ(5149, vl_clock_to_system_time(&c2, 5000));
}

TEST(ClientClock, RangeStopsAt32AndMovesByOne32nd) {
    vl_clock clock;
    vl_clock_init(&clock);
    // Thirty-two zero-difference points fill the window, so the range stops at 32 and later points
    // each move the offset by a thirty-second of their difference.
    for (int i = 0; i < 32; ++i) vl_clock_update(&clock, 0, 0);
    EXPECT_EQ(32u, clock.range);
    EXPECT_EQ(0, clock.offset);
    vl_clock_update(&clock, 3200, 0);  // (31 * 0 + 3200) / 32
    EXPECT_EQ(32u, clock.range);
    EXPECT_EQ(100, clock.offset);
    vl_clock_update(&clock, -3200, 0);  // (3100 - 3200) / 32 = -3 (toward zero)
    EXPECT_EQ(-3, clock.offset);
}

TEST(ClientMisc, IntmapAndAllocarray) {
    // Key 1 appears twice. The lookup returns value 10, so it takes the first match in array
    // order.
    static const vl_intmap_entry entries[] = {{1, 10}, {-2, 20}, {1, 30}};
    const vl_intmap_entry* e = VL_INTMAP_FIND_ENTRY(entries, 1);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(10u, e->value);
    EXPECT_EQ(20u, VL_INTMAP_FIND_ENTRY(entries, -2)->value);
    EXPECT_EQ(nullptr, VL_INTMAP_FIND_ENTRY(entries, 3));

    // Cleared first, so the ENOMEM check shows the failed call set errno itself.
    errno = 0;
    // 2^40 × 2^40 = 2^80 cannot fit in size_t, so the call returns null instead of allocating a
    // wrapped size.
    EXPECT_EQ(nullptr, vl_allocarray((size_t)1 << 40, (size_t)1 << 40));
    EXPECT_EQ(ENOMEM, errno);
    void* p = vl_allocarray(4, 8);
    ASSERT_NE(nullptr, p);
    p = vl_reallocarray(p, 8, 8);
    ASSERT_NE(nullptr, p);
    free(p);
}

}  // namespace
