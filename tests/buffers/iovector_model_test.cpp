// Random sequences of IOVector operations checked against a plain string
// holding the bytes that should remain.
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "adb/types.h"

namespace {

// Blocks and chains change hands only by moving: a copy would not compile.
static_assert(!std::is_copy_constructible_v<Block> && !std::is_copy_assignable_v<Block>);
static_assert(!std::is_copy_constructible_v<IOVector> && !std::is_copy_assignable_v<IOVector>);
// Block moves must not throw, while IOVector only needs to be movable.
static_assert(std::is_nothrow_move_constructible_v<Block> &&
              std::is_nothrow_move_assignable_v<Block>);
static_assert(std::is_move_constructible_v<IOVector> && std::is_move_assignable_v<IOVector>);

std::string contents(const Block& b) {
    return std::string(b.data() ? b.data() : "", b.size());
}

// Three separate read paths are compared with the model: block iteration here, the iovec list in
// gathered, and the copy from coalesce.
std::string iterated(const IOVector& v) {
    std::string out;
    v.iterate_blocks([&out](const char* data, size_t len) { out.append(data, len); });
    return out;
}

std::string gathered(const IOVector& v) {
    std::string out;
    for (const iovec& piece : v.to_iovec_list()) {
        // Every iovec must carry at least one byte, so the chain never exposes zero-length pieces.
        EXPECT_GT(piece.iov_len, 0u);
        out.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
    }
    return out;
}

// ASSERT failures only return from this helper, so callers check HasFatalFailure. front_size must
// be positive and at most the whole size, and front_data must hold the model's first front_size
// bytes.
void expect_matches(const IOVector& v, const std::string& model) {
    ASSERT_EQ(model.size(), v.size());
    ASSERT_EQ(model.empty(), v.empty());
    ASSERT_EQ(model, iterated(v));
    ASSERT_EQ(model, gathered(v));
    ASSERT_EQ(model, contents(v.coalesce()));
    if (model.empty()) {
        ASSERT_EQ(0u, v.front_size());
    } else {
        ASSERT_GT(v.front_size(), 0u);
        ASSERT_LE(v.front_size(), model.size());
        ASSERT_EQ(model.substr(0, v.front_size()), std::string(v.front_data(), v.front_size()));
    }
}

// At most one block is split. A block with nothing consumed (any block after
// the first) copies its smaller side: a head of at least half the block takes
// the block's own storage, a shorter head is copied out.
void check_split_copies_smaller_side(const std::vector<iovec>& before, size_t len,
                                     const IOVector& head, const IOVector& rest) {
    // start is the offset of piece k. A block is split only when len falls strictly inside it, so
    // a split on a block boundary checks nothing. Example: a 9-byte later block split after 4
    // bytes gives 4 >= 9/2 = 4, so the head must end in that block's storage; after 3 bytes the
    // head is copied and the rest still starts at base + 3.
    size_t start = 0;
    for (size_t k = 0; k < before.size(); ++k) {
        size_t piece_len = before[k].iov_len;
        if (len > start && len < start + piece_len) {
            const char* base = static_cast<const char*>(before[k].iov_base);
            size_t taken = len - start;
            std::vector<iovec> head_pieces = head.to_iovec_list();
            ASSERT_FALSE(head_pieces.empty());
            bool handed_over = head_pieces.back().iov_base == base;
            bool copied_out = rest.front_data() == base + taken;
            // Exactly one outcome holds: the head ends in the original storage, or the rest begins
            // inside it.
            ASSERT_NE(handed_over, copied_out);
            if (handed_over) {
                ASSERT_GE(taken, piece_len / 2);
            }
            // The first piece may be partly consumed, so for it only the half-or-more rule for a
            // handed-over head is enforced.
            if (k > 0) {
                ASSERT_EQ(taken < piece_len / 2, copied_out);
            }
            return;
        }
        start += piece_len;
    }
}

class IOVectorModelTest : public testing::TestWithParam<unsigned> {};

TEST_P(IOVectorModelTest, RandomOperationsMatchTheModel) {
    // The parameter seeds the generator, so each seed replays the same 3000 steps; pick includes
    // both ends.
    std::mt19937 rng(GetParam());
    auto pick = [&rng](size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(rng);
    };

    IOVector v;
    std::string model;
    char next_byte = 0;

    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Twelve outcomes weight the operations: appending gets 5 of 12, discard and split 2 each,
        // the rest 1 each.
        switch (pick(0, 11)) {
            case 0:
            case 1:
            case 2:
            case 10:
            case 11: {  // append a few blocks, some with spare capacity
                // Appends stop once the model passes 3000 bytes, bounding its growth.
                if (model.size() > 3000) break;
                size_t count = pick(0, 3) == 0 ? pick(1, 20) : 1;
                for (size_t n = 0; n < count; ++n) {
                    // A quarter of blocks are empty and a quarter get up to 300 spare bytes, made
                    // by allocating len + spare and resizing down.
                    size_t len = pick(0, 3) == 0 ? 0 : pick(1, 24);
                    size_t spare = pick(0, 3) == 0 ? pick(0, 300) : 0;
                    Block b(len + spare);
                    for (size_t i = 0; i < len; ++i) b[i] = next_byte++;
                    b.resize(len);
                    const char* storage = b.data();
                    if (len > 0) model.append(b.data(), len);
                    v.append(std::move(b));
                    // An empty block is not taken by append and stays with the caller; a non-empty
                    // one is moved out, leaving b without storage.
                    if (len == 0) {
                        ASSERT_EQ(storage, b.data());  // ignored, stays with the caller
                    } else {
                        ASSERT_EQ(nullptr, b.data());
                    }
                }
                break;
            }
            case 3:
            case 4: {  // discard_front, mostly a little at a time
                // Half the time a short prefix of at most 30 bytes is dropped, otherwise any
                // length up to the whole contents.
                size_t len = pick(0, 1) == 0 ? pick(0, std::min<size_t>(model.size(), 30))
                                             : pick(0, model.size());
                v.discard_front(len);
                model.erase(0, len);
                break;
            }
            case 5:
            case 6: {  // split_front, keeping either side
                size_t len = pick(0, 1) == 0 ? pick(0, std::min<size_t>(model.size(), 40))
                                             : pick(0, model.size());
                std::vector<iovec> before = v.to_iovec_list();
                IOVector head = v.split_front(len);
                check_split_copies_smaller_side(before, len, head, v);
                std::string head_model = model.substr(0, len);
                model.erase(0, len);
                expect_matches(head, head_model);
                expect_matches(v, model);
                // In a quarter of splits the head replaces v, testing move assignment over a
                // populated chain and that the moved head reads empty.
                if (pick(0, 3) == 0) {
                    v = std::move(head);
                    ASSERT_TRUE(head.empty());
                    model = head_model;
                }
                break;
            }
            case 7: {  // drain_to_block; the owner clears afterwards
                if (pick(0, 2) != 0) break;
                // drain_to_block may gather into the front block or copy, leaving the chain in
                // either state, so v is cleared before reuse; half the time the drained block is
                // appended back as the new contents.
                Block drained = v.drain_to_block();
                ASSERT_EQ(model, contents(drained));
                v.clear();
                model.clear();
                if (pick(0, 1) == 0) {
                    model = contents(drained);
                    v.append(std::move(drained));
                }
                break;
            }
            case 8: {  // clear returns the last block, whose tail is the model's tail
                if (pick(0, 7) != 0) break;
                Block last = v.clear();
                ASSERT_EQ(model.empty(), last.size() == 0);
                if (!model.empty()) {
                    // The last block may hold more bytes than remain (a lone partly consumed block
                    // comes back whole) or fewer (earlier blocks held the rest), so only the
                    // shared tail of min(model, last) bytes is compared.
                    size_t n = std::min(model.size(), last.size());
                    ASSERT_EQ(model.substr(model.size() - n), contents(last).substr(last.size() - n));
                }
                model.clear();
                break;
            }
            case 9: {  // move to a fresh vector
                IOVector moved(std::move(v));
                // The moved-from vector must read as empty through every path before it takes the
                // chain back.
                expect_matches(v, "");
                v = std::move(moved);
                break;
            }
        }
        expect_matches(v, model);
        // Stops at the first fatal failure, since assertions inside expect_matches only leave that
        // helper.
        if (HasFatalFailure()) return;
    }
}

// Six fixed seeds, each a separate reproducible run.
INSTANTIATE_TEST_SUITE_P(Seeds, IOVectorModelTest, testing::Values(1u, 2u, 3u, 42u, 1234u, 99991u));

}  // namespace
