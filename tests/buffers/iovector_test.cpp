/*
 * Tests IOVector, a chain of Blocks read as one byte sequence, one behaviour per test. Blocks
 * enter by append, which moves them in. They leave by discard_front, split_front, clear,
 * drain_to_block or moving the whole chain. The tests follow block storage pointers to show when
 * bytes are handed over and when they are copied. contents reads through iterate_blocks and
 * piece_count counts iovec pieces, so a fully discarded block shows as one piece fewer.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/types.h"
#include "support/thread_ending.h"

namespace {

Block from_text(const std::string& s) {
    return Block(s.begin(), s.end());
}

std::string contents(const Block& b) {
    return std::string(b.data() ? b.data() : "", b.size());
}

std::string contents(const IOVector& v) {
    std::string out;
    v.iterate_blocks([&out](const char* data, size_t len) { out.append(data, len); });
    return out;
}

size_t piece_count(const IOVector& v) {
    return v.to_iovec_list().size();
}

TEST(IOVectorTest, DefaultIsEmpty) {
    IOVector v;
    EXPECT_EQ(0u, v.size());
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(0u, v.front_size());
    EXPECT_EQ(nullptr, v.front_data());
    EXPECT_TRUE(v.to_iovec_list().empty());
    // An empty chain reports null front_data, and coalesce, drain_to_block and clear each return a
    // block without storage.
    EXPECT_EQ(nullptr, v.coalesce().data());
    EXPECT_EQ(nullptr, v.drain_to_block().data());
    EXPECT_EQ(nullptr, v.clear().data());
}

TEST(IOVectorTest, AppendMovesTheBlock) {
    IOVector v;
    Block b = from_text("hello");
    const char* storage = b.data();
    v.append(std::move(b));
    // append leaves the caller's block without storage, and the chain's front is the same pointer,
    // so no bytes were copied.
    EXPECT_EQ(nullptr, b.data());
    EXPECT_EQ(storage, v.front_data());
    EXPECT_EQ(5u, v.size());
}

TEST(IOVectorTest, AppendOfEmptyBlockChangesNothing) {
    IOVector v;
    v.append(from_text("abc"));
    Block empty_with_room(8);
    // Capacity 8 but size 0: append goes by size, so the storage is not taken and no zero-length
    // piece is added.
    empty_with_room.resize(0);
    const char* storage = empty_with_room.data();
    v.append(std::move(empty_with_room));
    EXPECT_EQ(storage, empty_with_room.data());  // still the caller's
    EXPECT_EQ(8u, empty_with_room.capacity());
    EXPECT_EQ(3u, v.size());
    EXPECT_EQ(1u, piece_count(v));
}

TEST(IOVectorTest, DiscardFrontSteps) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    IOVector v;
    v.append(from_text("0123456789"));
    Block second = from_text("abcdefghij");
    const char* second_storage = second.data();
    v.append(std::move(second));

    // Discarding exactly the first block's 10 bytes drops that block, so the front is the second
    // block at offset 0.
    v.discard_front(10);
    EXPECT_EQ(10u, v.size());
    EXPECT_EQ(10u, v.front_size());
    EXPECT_EQ(second_storage, v.front_data());

    // A partial discard advances an offset inside the front block instead of copying: front_data
    // moves 5 bytes into the same storage.
    v.discard_front(5);
    EXPECT_EQ(5u, v.size());
    EXPECT_EQ(5u, v.front_size());
    EXPECT_EQ(second_storage + 5, v.front_data());
    EXPECT_EQ("fghij", contents(v));

    std::string log;
    // Asking for more than remains fails a check and ends only the calling thread, leaving v
    // usable for the next step.
    EXPECT_TRUE(ends_calling_thread([&v] { v.discard_front(6); }, &log));
    EXPECT_NE(std::string::npos, log.find("Check failed: len < size() (len=6, size()=5)")) << log;

    // Discarding exactly what remains is allowed and empties the chain.
    v.discard_front(5);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(nullptr, v.front_data());
}

TEST(IOVectorTest, DiscardAcrossManyBlocksCompactsInBatches) {
    IOVector v;
    std::string model;
    for (int i = 0; i < 40; ++i) {
        std::string piece(3, static_cast<char>('a' + i % 26));
        model += piece;
        v.append(from_text(piece));
    }
    // 40 blocks of 3 bytes; after each discard the piece count must equal remaining bytes divided
    // by 3, so a consumed block is never still listed.
    for (int i = 0; i < 38; ++i) {
        v.discard_front(3);
        model.erase(0, 3);
        ASSERT_EQ(model, contents(v));
        ASSERT_EQ(model.size() / 3, piece_count(v));
        ASSERT_EQ(3u, v.front_size());
    }
    // After 38 discards the blocks for i = 38 ('m') and 39 ('n') remain; discarding 4 removes all
    // of 'mmm' and one 'n', leaving a 2-byte front.
    v.discard_front(4);
    EXPECT_EQ("nn", contents(v));
    EXPECT_EQ(2u, v.front_size());
}

TEST(IOVectorTest, SplitSmallPrefixCopiesIt) {
    IOVector v;
    Block b = from_text("0123456789");
    const char* storage = b.data();
    v.append(std::move(b));

    // 3 is below half of 10, so the head is copied to new storage and v keeps the original block,
    // now starting at offset 3.
    IOVector head = v.split_front(3);
    EXPECT_EQ("012", contents(head));
    EXPECT_NE(storage, head.front_data());
    EXPECT_EQ("3456789", contents(v));
    EXPECT_EQ(storage + 3, v.front_data());
}

TEST(IOVectorTest, SplitLargePrefixHandsOverTheBlock) {
    IOVector v;
    Block b = from_text("0123456789");
    const char* storage = b.data();
    v.append(std::move(b));

    // 6 is at least half of 10, so the head keeps the block's storage, shortened to 6 bytes, and
    // the 4-byte tail is copied into a new block for v.
    IOVector head = v.split_front(6);
    EXPECT_EQ("012345", contents(head));
    EXPECT_EQ(storage, head.front_data());  // the block's own storage, shortened
    EXPECT_EQ("6789", contents(v));
    EXPECT_NE(storage + 6, v.front_data());  // the tail was copied
    EXPECT_EQ(4u, v.front_size());

    // Draining a single block with no consumed prefix returns that very storage, still with
    // capacity 10.
    Block whole = head.drain_to_block();
    EXPECT_EQ(storage, whole.data());
    EXPECT_EQ(6u, whole.size());
    EXPECT_EQ(10u, whole.capacity());
}

TEST(IOVectorTest, SplitOfPartlyConsumedBlockCopiesRequestedBytes) {
    IOVector v;
    v.append(from_text("0123456789"));
    v.discard_front(1);
    IOVector head = v.split_front(8);
    EXPECT_EQ("12345678", contents(head));
    EXPECT_EQ("9", contents(v));
}

TEST(IOVectorTest, SplitMovesWholeBlocksAndKeepsTheirOffset) {
    IOVector v;
    Block a = from_text("abcd");
    Block b = from_text("efgh");
    const char* a_storage = a.data();
    const char* b_storage = b.data();
    v.append(std::move(a));
    v.append(std::move(b));
    v.append(from_text("ijkl"));
    v.discard_front(2);

    // After discarding 2, a split of 6 ends exactly at the end of 'efgh', so both blocks move
    // whole and the first keeps its 2-byte offset.
    IOVector head = v.split_front(6);
    EXPECT_EQ("cdefgh", contents(head));
    EXPECT_EQ(a_storage + 2, head.front_data());
    EXPECT_EQ(2u, head.front_size());
    std::vector<iovec> pieces = head.to_iovec_list();
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(b_storage, pieces[1].iov_base);
    EXPECT_EQ("ijkl", contents(v));
}

TEST(IOVectorTest, SplitWholeAndNothing) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    IOVector v;
    Block b = from_text("abc");
    const char* storage = b.data();
    v.append(std::move(b));

    // A zero-length split returns an empty chain and leaves v untouched.
    IOVector none = v.split_front(0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(3u, v.size());

    IOVector all = v.split_front(3);
    EXPECT_EQ(storage, all.front_data());
    EXPECT_EQ("abc", contents(all));
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(nullptr, v.front_data());

    std::string log;
    EXPECT_TRUE(ends_calling_thread([&all] { all.split_front(4); }, &log));
    EXPECT_NE(std::string::npos, log.find("Check failed: ")) << log;
}

TEST(IOVectorTest, ClearReturnsTheLastBlock) {
    IOVector v;
    v.append(from_text("first"));
    v.append(from_text("second"));
    Block last = from_text("last");
    const char* storage = last.data();
    v.append(std::move(last));

    Block returned = v.clear();
    EXPECT_EQ(storage, returned.data());
    EXPECT_EQ("last", contents(returned));
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(v.to_iovec_list().empty());
}

TEST(IOVectorTest, ClearOfPartlyConsumedSingleBlockReturnsItWhole) {
    IOVector v;
    v.append(from_text("abcdef"));
    v.discard_front(2);
    Block returned = v.clear();
    // The consumed prefix is not cut away: the returned block still shows all six bytes.
    EXPECT_EQ("abcdef", contents(returned));
}

TEST(IOVectorTest, MoveTakesTheChain) {
    IOVector v;
    Block b = from_text("abc");
    const char* storage = b.data();
    v.append(std::move(b));
    v.append(from_text("def"));
    v.discard_front(1);

    IOVector moved(std::move(v));
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(nullptr, v.front_data());
    EXPECT_EQ(storage + 1, moved.front_data());
    EXPECT_EQ("bcdef", contents(moved));

    IOVector target;
    target.append(from_text("old"));
    // Move assignment drops target's own 'old' block and takes the chain with its front offset of
    // 1.
    target = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ("bcdef", contents(target));
    EXPECT_EQ(storage + 1, target.front_data());
}

TEST(IOVectorTest, DrainOfOnePartlyConsumedBlockReusesIt) {
    IOVector v;
    Block b = from_text("0123456789");
    const char* storage = b.data();
    v.append(std::move(b));
    v.discard_front(4);

    // A lone block with a consumed prefix is reused: the remaining bytes end up at the start of
    // its own storage, which keeps capacity 10.
    Block drained = v.drain_to_block();
    EXPECT_EQ(storage, drained.data());
    EXPECT_EQ("456789", contents(drained));
    EXPECT_EQ(10u, drained.capacity());
}

TEST(IOVectorTest, DrainGathersIntoARoomyFrontBlock) {
    IOVector v;
    Block roomy(32);
    memcpy(roomy.data(), "abcd", 4);
    roomy.resize(4);
    const char* storage = roomy.data();
    v.append(std::move(roomy));
    v.append(from_text("efg"));
    v.append(from_text("hi"));
    v.discard_front(1);

    // The front block's capacity of 32 holds all 8 remaining bytes, so the later blocks are
    // gathered into its storage.
    Block drained = v.drain_to_block();
    EXPECT_EQ(storage, drained.data());
    EXPECT_EQ("bcdefghi", contents(drained));
    v.clear();
    EXPECT_TRUE(v.empty());
}

TEST(IOVectorTest, DrainCopiesWhenTheFrontBlockIsTooSmall) {
    IOVector v;
    Block a = from_text("abc");
    const char* storage = a.data();
    v.append(std::move(a));
    v.append(from_text("def"));

    // The front block's capacity of 3 cannot hold 6 bytes, so a fresh block is built instead.
    Block drained = v.drain_to_block();
    EXPECT_NE(storage, drained.data());
    EXPECT_EQ("abcdef", contents(drained));
    // A copy: the chain is left as it was.
    EXPECT_EQ("abcdef", contents(v));
    EXPECT_EQ(storage, v.front_data());
}

TEST(IOVectorTest, CoalesceLeavesTheChainAlone) {
    IOVector v;
    v.append(from_text("ab"));
    v.append(from_text("cd"));
    v.discard_front(1);
    // coalesce copies into a block sized exactly to the 3 visible bytes, and the chain keeps both
    // pieces.
    Block copy = v.coalesce();
    EXPECT_EQ("bcd", contents(copy));
    EXPECT_EQ(3u, copy.capacity());
    EXPECT_EQ("bcd", contents(v));
    EXPECT_EQ(2u, piece_count(v));
}

TEST(IOVectorTest, IovecListMatchesBlocks) {
    IOVector v;
    v.append(from_text("abc"));
    v.append(from_text("defg"));
    v.discard_front(2);
    std::vector<iovec> list = v.to_iovec_list();
    ASSERT_EQ(2u, list.size());
    // The first piece starts at front_data and covers only the 1 unconsumed byte of the first
    // block.
    EXPECT_EQ(v.front_data(), list[0].iov_base);
    EXPECT_EQ(1u, list[0].iov_len);
    EXPECT_EQ(4u, list[1].iov_len);
}

}  // namespace
