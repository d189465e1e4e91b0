/*
 * Exercises the vl_audiobuf ring through its C calls: init fixes the element size and capacity,
 * write and read return how many whole elements they moved, can_read reports what is queued, and
 * destroy releases the ring. The fixture owns one ring per test, and TearDown destroys it only
 * when init succeeded, so a test that re-inits in a loop must destroy it and clear initialised_
 * itself. The cases cover the capacity limit, order across the wrap point, discarding through a
 * null destination, and a two-thread run where each Sample's check word exposes a sample copied
 * only in part.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "audiobuf.h"

namespace {

// A two-channel 32-bit sample frame: the second channel mirrors the first, so
// a torn copy shows.
struct Sample {
    uint32_t value;
    uint32_t check;
};

// Pairs a value with its bitwise complement, e.g. 5 gives {5, 0xFFFFFFFA}, so a reader can test
// check == ~value without knowing the expected value.
Sample sample_of(uint32_t value) {
    return Sample{value, ~value};
}

class AudiobufTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (initialised_) {
            vl_audiobuf_destroy(&buf_);
        }
    }
    // A failed ASSERT here returns only from init, not from the test; initialised_ then stays
    // false, so TearDown skips destroy.
    void init(uint32_t capacity) {
        ASSERT_TRUE(vl_audiobuf_init(&buf_, sizeof(Sample), capacity));
        initialised_ = true;
    }
    // Left unset until init and touched only through the vl_audiobuf_* calls, apart from the
    // alloc_size check below.
    vl_audiobuf buf_;
    bool initialised_ = false;
};

TEST_F(AudiobufTest, CapacityIsOneLessThanTheAllocation) {
    init(10);
    EXPECT_EQ(buf_.alloc_size, 11u);
    EXPECT_EQ(vl_audiobuf_capacity(&buf_), 10u);

    std::vector<Sample> in;
    for (uint32_t i = 0; i < 20; ++i) {
        in.push_back(sample_of(i));
    }
    // Write clips to the free space instead of failing: 20 offered, 10 taken, and the other 10 in
    // `in` are ignored.
    EXPECT_EQ(vl_audiobuf_write(&buf_, in.data(), 20), 10u);
    EXPECT_EQ(vl_audiobuf_can_read(&buf_), 10u);
    EXPECT_EQ(vl_audiobuf_write(&buf_, in.data(), 1), 0u) << "a full ring takes nothing";

    std::vector<Sample> out(20);
    EXPECT_EQ(vl_audiobuf_read(&buf_, out.data(), 20), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i].value, i);
    }
    EXPECT_EQ(vl_audiobuf_can_read(&buf_), 0u);
    EXPECT_EQ(vl_audiobuf_read(&buf_, out.data(), 1), 0u) << "an empty ring gives nothing";
}

TEST_F(AudiobufTest, WritesAndReadsAcrossTheWrapKeepOrder) {
    // Offsets chosen so that writes and reads straddle the end of the array
    // in every way: exactly at the end, one before, one after.
    struct Case {
        uint32_t advance;  // samples written and read first, to move the indices
        uint32_t count;    // samples then written and read in one piece
    } cases[] = {{0, 7}, {3, 7}, {6, 7}, {7, 7}, {8, 7}, {5, 2}, {7, 1}, {1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "advance " << c.advance << ", count " << c.count);
        // init runs once per case on the same fixture. The destroy and flag reset at the end of
        // the body keep TearDown from destroying twice, and an ASSERT that ends a case early
        // leaves initialised_ true, so TearDown still frees that ring.
        init(7);
        std::vector<Sample> scratch(8);
        for (uint32_t i = 0; i < c.advance; ++i) {
            Sample s = sample_of(1000 + i);
            ASSERT_EQ(vl_audiobuf_write(&buf_, &s, 1), 1u);
            // Reading each sample straight after writing it keeps the ring empty while both
            // indices move forward by one.
            ASSERT_EQ(vl_audiobuf_read(&buf_, scratch.data(), 1), 1u);
        }
        std::vector<Sample> in;
        for (uint32_t i = 0; i < c.count; ++i) {
            in.push_back(sample_of(i));
        }
        ASSERT_EQ(vl_audiobuf_write(&buf_, in.data(), c.count), c.count);
        ASSERT_EQ(vl_audiobuf_can_read(&buf_), c.count);
        std::vector<Sample> out(c.count);
        ASSERT_EQ(vl_audiobuf_read(&buf_, out.data(), c.count), c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(out[i].value, i);
            EXPECT_EQ(out[i].check, ~i);
        }
        vl_audiobuf_destroy(&buf_);
        initialised_ = false;
    }
}

// Six queued, 4 dropped, then a request for 4 drops only the remaining 2. After six more are
// queued and two dropped, the next real read gives value 2, so dropping takes the oldest samples
// and keeps the order.
TEST_F(AudiobufTest, ReadWithoutDestinationDiscardsTheOldest) {
    init(8);
    std::vector<Sample> in;
    for (uint32_t i = 0; i < 6; ++i) {
        in.push_back(sample_of(i));
    }
    ASSERT_EQ(vl_audiobuf_write(&buf_, in.data(), 6), 6u);
    EXPECT_EQ(vl_audiobuf_read(&buf_, nullptr, 4), 4u);
    EXPECT_EQ(vl_audiobuf_read(&buf_, nullptr, 4), 2u) << "only what is queued can be dropped";
    ASSERT_EQ(vl_audiobuf_write(&buf_, in.data(), 6), 6u);
    EXPECT_EQ(vl_audiobuf_read(&buf_, nullptr, 2), 2u);
    Sample s;
    ASSERT_EQ(vl_audiobuf_read(&buf_, &s, 1), 1u);
    EXPECT_EQ(s.value, 2u);
}

// One producer and one consumer with random request sizes: every sample
// arrives exactly once, in order, intact.
TEST_F(AudiobufTest, OneProducerOneConsumerStress) {
    const uint32_t capacity = 997;  // not a power of two: the wrap falls anywhere
    // Two million samples through a 997-sample ring wrap it about two thousand times.
    const uint32_t total = 2000000;
    init(capacity);

    // Either thread sets this on a broken contract, and both loops test it, so neither keeps
    // waiting on a partner that has stopped.
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        std::mt19937 rng(1);
        // Request sizes reach twice the capacity, so partial writes and reads and full or empty
        // rings happen often.
        std::uniform_int_distribution<uint32_t> size(1, 2 * capacity);
        std::vector<Sample> chunk(2 * capacity);
        uint32_t next = 0;
        while (next < total && !failed.load()) {
            // min keeps the last write from producing values past total, so the consumer's count
            // can end exactly at total.
            uint32_t n = std::min(size(rng), total - next);
            for (uint32_t i = 0; i < n; ++i) {
                chunk[i] = sample_of(next + i);
            }
            uint32_t w = vl_audiobuf_write(&buf_, chunk.data(), n);
            if (w > n) {
                failed = true;
            }
            next += w;
            // Nothing accepted means the ring is full; yielding lets the consumer run instead of
            // spinning.
            if (!w) {
                std::this_thread::yield();
            }
        }
    });

    // A different seed from the producer, so the two request-size sequences differ.
    std::mt19937 rng(2);
    std::uniform_int_distribution<uint32_t> size(1, 2 * capacity);
    std::vector<Sample> chunk(2 * capacity);
    uint32_t expected = 0;
    while (expected < total && !failed.load()) {
        uint32_t n = size(rng);
        uint32_t r = vl_audiobuf_read(&buf_, chunk.data(), n);
        // A read can never properly return more than was asked or more than the ring holds.
        if (r > n || r > capacity) {
            failed = true;
            ADD_FAILURE() << "read " << r << " of " << n;
            break;
        }
        // Values must arrive as 0, 1, 2, … with no gap or repeat; on the first mismatch the inner
        // break drops the rest of the chunk, and the outer loop ends on failed.
        for (uint32_t i = 0; i < r; ++i) {
            if (chunk[i].value != expected || chunk[i].check != ~expected) {
                failed = true;
                ADD_FAILURE() << "sample " << expected << " came as " << chunk[i].value;
                break;
            }
            ++expected;
        }
        if (!r) {
            std::this_thread::yield();
        }
    }
    // join before the final checks, since the producer may still be looping until it finishes or
    // sees failed.
    producer.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(expected, total);
    EXPECT_EQ(vl_audiobuf_can_read(&buf_), 0u);
}

}  // namespace
