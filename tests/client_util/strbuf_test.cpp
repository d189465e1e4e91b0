/*
 * Tests of the growable string buffer: capacity growth to the exact sizes expected, NUL
 * termination after each append, and a reserve for an impossible size that fails and leaves the
 * contents and length as they were. The caller frees data directly.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "util/strbuf.h"

TEST(ClientStrbuf, GrowsByHalfPlusExtraAndStaysTerminated) {
    vl_strbuf buf;
    ASSERT_TRUE(vl_strbuf_init(&buf, 3));
    EXPECT_STREQ("", buf.data);
    ASSERT_TRUE(vl_strbuf_append(&buf, "abc", 3));
    // A capacity of 3 holds "abc" and it still reads as a terminated string, so the capacity
    // counts characters and excludes the terminator.
    EXPECT_EQ(3u, buf.cap);
    ASSERT_TRUE(vl_strbuf_append_char(&buf, 'd'));
    EXPECT_EQ(1u + 3 * 3 / 2, buf.cap);
    ASSERT_TRUE(vl_strbuf_append_n(&buf, 'x', 5));
    EXPECT_EQ(5u + 5 * 3 / 2, buf.cap);
    EXPECT_STREQ("abcdxxxxx", buf.data);
    EXPECT_EQ(9u, buf.len);
    EXPECT_TRUE(vl_strbuf_reserve(&buf, 0));
    free(buf.data);
}

TEST(ClientStrbuf, ImpossibleGrowthFailsAndKeepsTheBuffer) {
    vl_strbuf buf;
    ASSERT_TRUE(vl_strbuf_init(&buf, 1));
    ASSERT_TRUE(vl_strbuf_append_char(&buf, 'a'));
    EXPECT_FALSE(vl_strbuf_reserve(&buf, (size_t)-1));
    EXPECT_STREQ("a", buf.data);
    EXPECT_EQ(1u, buf.len);
    free(buf.data);
}
