/*
 * Checks that vl_average is the plain mean until `range` values have been pushed, and that each
 * later push moves it toward the new value by 1/range, with count staying at 4 after five pushes.
 */
#include <gtest/gtest.h>

#include "average.h"

namespace {

TEST(AverageTest, MeanUntilFullThenWeighsTheNewestByOneOverRange) {
    vl_average avg;
    vl_average_init(&avg, 4);
    EXPECT_FLOAT_EQ(vl_average_get(&avg), 0);

    vl_average_push(&avg, 10);
    EXPECT_FLOAT_EQ(vl_average_get(&avg), 10);
    vl_average_push(&avg, 20);
    EXPECT_FLOAT_EQ(vl_average_get(&avg), 15);
    vl_average_push(&avg, 30);
    vl_average_push(&avg, 40);
    EXPECT_FLOAT_EQ(vl_average_get(&avg), 25);

    // Full: (3 x 25 + 125) / 4.
    vl_average_push(&avg, 125);
    EXPECT_FLOAT_EQ(vl_average_get(&avg), 50);
    EXPECT_EQ(avg.count, 4u);
}

}  // namespace
