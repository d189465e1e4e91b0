/*
 * Tests Block, a byte buffer whose size can shrink and grow back within its capacity. A table of
 * recipes is run through one check loop that compares size, capacity, whether storage exists, the
 * iterator range and, where given, the bytes. Further tests show that resize keeps the same
 * storage, that a move fully resets its source, and how indexing works. They also show that
 * exceeding capacity or allocating twice ends only the calling thread.
 */
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/types.h"
#include "support/thread_ending.h"

namespace {

// A block without storage reports a null data(); the empty literal keeps std::string from being
// built from a null pointer, and size() is 0 then.
std::string contents(const Block& b) {
    return std::string(b.data() ? b.data() : "", b.size());
}

Block from_text(const std::string& s) {
    return Block(s.begin(), s.end());
}

// One table row: make builds a fresh block on every call, and the other fields are what
// TableOfCases expects from it, with has_storage compared to data() != nullptr.
struct BlockCase {
    const char* name;
    std::function<Block()> make;
    size_t size;
    size_t capacity;
    bool has_storage;
    const char* bytes;  // expected contents, or null when not checked
};

const std::vector<BlockCase>& block_cases() {
    static const std::vector<BlockCase> cases = {
            {"default", [] { return Block(); }, 0, 0, false, ""},
            {"sized zero", [] { return Block(0); }, 0, 0, false, ""},
            {"sized", [] { return Block(10); }, 10, 10, true, nullptr},
            {"range copy", [] { return from_text("abcdef"); }, 6, 6, true, "abcdef"},
            {"empty range", [] { return from_text(""); }, 0, 0, false, ""},
            {"resize empty to zero",
             [] {
                 Block b;
                 b.resize(0);
                 return b;
             },
             0, 0, false, ""},
            {"resize empty allocates",
             [] {
                 Block b;
                 b.resize(7);
                 return b;
             },
             7, 7, true, nullptr},
            {"resize to zero keeps storage",
             [] {
                 Block b = from_text("0123456789");
                 // Shrinking to zero keeps the 10-byte storage, so data() stays non-null while
                 // empty() is true.
                 b.resize(0);
                 return b;
             },
             0, 10, true, ""},
            {"shrink then grow back restores bytes",
             [] {
                 Block b = from_text("0123456789");
                 b.resize(0);
                 // Growing back within capacity reuses the untouched storage, so the original ten
                 // bytes reappear.
                 b.resize(10);
                 return b;
             },
             10, 10, true, "0123456789"},
            {"shrink keeps prefix",
             [] {
                 Block b = from_text("0123456789");
                 b.resize(4);
                 return b;
             },
             4, 10, true, "0123"},
            {"assign replaces",
             [] {
                 Block b = from_text("0123456789");
                 std::string s = "xyz";
                 // The row expects capacity 3, so assign does not keep the larger 10-byte storage
                 // for the shorter text.
                 b.assign(s.begin(), s.end());
                 return b;
             },
             3, 3, true, "xyz"},
            {"clear frees",
             [] {
                 Block b = from_text("abc");
                 b.clear();
                 return b;
             },
             0, 0, false, ""},
            {"allocate after clear",
             [] {
                 Block b = from_text("abc");
                 b.clear();
                 b.allocate(5);
                 return b;
             },
             5, 5, true, nullptr},
            {"move assign into allocated",
             [] {
                 Block b = from_text("old bytes");
                 Block src = from_text("new");
                 // The destination takes the source's 3-byte block; its own 9-byte storage is not
                 // kept, as the expected capacity of 3 shows.
                 b = std::move(src);
                 return b;
             },
             3, 3, true, "new"},
    };
    return cases;
}

TEST(BlockTest, TableOfCases) {
    for (const BlockCase& c : block_cases()) {
        SCOPED_TRACE(c.name);
        Block b = c.make();
        EXPECT_EQ(c.size, b.size());
        EXPECT_EQ(c.capacity, b.capacity());
        // Checked for every row: empty() follows size(), data() and begin() are one pointer, and
        // end() lies size() bytes past begin().
        EXPECT_EQ(c.size == 0, b.empty());
        EXPECT_EQ(c.has_storage, b.data() != nullptr);
        EXPECT_EQ(b.data(), b.begin());
        EXPECT_EQ(b.begin() + b.size(), b.end());
        if (c.bytes) {
            EXPECT_EQ(std::string(c.bytes), contents(b));
        }
    }
}

TEST(BlockTest, ResizeNeverMovesStorage) {
    Block b(16);
    char* storage = b.data();
    // Shrinks to zero, grows back to the full 16, then alternates; every step must keep both the
    // pointer and the capacity of 16.
    for (size_t n : {0u, 16u, 1u, 15u, 8u}) {
        b.resize(n);
        EXPECT_EQ(storage, b.data());
        EXPECT_EQ(16u, b.capacity());
    }
}

TEST(BlockTest, MoveLeavesSourceEmpty) {
    Block a = from_text("payload");
    const char* storage = a.data();

    Block b(std::move(a));
    EXPECT_EQ(storage, b.data());
    EXPECT_EQ("payload", contents(b));
    // The moved-from block is fully reset to no storage, size 0 and capacity 0, not merely
    // emptied.
    EXPECT_EQ(nullptr, a.data());
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(0u, a.capacity());

    Block c = from_text("other");
    c = std::move(b);
    EXPECT_EQ(storage, c.data());
    EXPECT_EQ(nullptr, b.data());
    EXPECT_EQ(0u, b.capacity());

    // A moved-from block may be allocated again.
    b.allocate(3);
    EXPECT_EQ(3u, b.size());
}

TEST(BlockTest, IndexOperator) {
    Block b = from_text("abc");
    b[1] = 'X';
    const Block& cb = b;
    EXPECT_EQ('X', cb[1]);
    EXPECT_EQ("aXc", contents(b));
}

struct FatalCase {
    const char* name;
    std::function<void()> body;
    const char* message;
};

TEST(BlockTest, FatalChecksEndOnlyTheCallingThread) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    const std::vector<FatalCase> cases = {
            {"resize past capacity",
             [] {
                 Block b(10);
                 b.resize(11);
             },
             "Check failed: capacity_ >= new_size (capacity_=10, new_size=11)"},
            {"resize past capacity after shrinking",
             [] {
                 Block b(10);
                 b.resize(2);
                 // Shrinking to 2 does not lower the capacity, so the message still reports
                 // capacity_=10.
                 b.resize(11);
             },
             "Check failed: capacity_ >= new_size (capacity_=10, new_size=11)"},
            {"allocate on allocated block",
             [] {
                 Block b(4);
                 // A second allocate on a block that already has storage is rejected; only the
                 // message prefix is matched.
                 b.allocate(4);
             },
             "Check failed: "},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        // The test expects ends_calling_thread to report true and to fill log with the failure
        // text matched next.
        EXPECT_TRUE(ends_calling_thread(c.body, &log));
        EXPECT_NE(std::string::npos, log.find(c.message)) << log;
    }
    // Still here: the process lives on.
    Block b(1);
    EXPECT_EQ(1u, b.size());
}

}  // namespace
