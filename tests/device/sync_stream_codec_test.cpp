// The simulated device's streaming codec against its whole-buffer calls: the
// same plain bytes and the same error texts, whatever pieces the stream
// arrives in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/sync_codec.h"
#include "devsim/sync_stream_codec.h"

namespace {

// Deterministic test data in 1000-byte blocks. Even blocks repeat i % 17 (0, 1, …, 16, 0, …),
// which compresses well. Odd blocks, such as bytes 1000 to 1999, take the top byte of a linear
// congruential state, which compresses poorly. Both paths of each codec are therefore exercised.
std::string sample(size_t size) {
    std::string data(size, '\0');
    uint32_t state = 7;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = (i / 1000) % 2 ? static_cast<char>(state >> 24) : static_cast<char>(i % 17);
    }
    return data;
}

// Decodes the stream fed in pieces of `piece` bytes.
bool stream_decode(uint32_t flags, const std::string& in, size_t piece, std::string* plain,
                   std::string* error) {
    devsim::SyncStreamDecoder decoder(flags);
    // The last piece may be shorter than `piece`. Empty input feeds nothing, and Finish alone
    // decides the result.
    for (size_t offset = 0; offset < in.size(); offset += piece) {
        decoder.Feed(std::string_view(in).substr(offset, piece));
    }
    devsim::FileContent pieces;
    // Errors are reported only by Finish. On success the decoded pieces are joined so they can be
    // compared with the whole-buffer result.
    if (!decoder.Finish(&pieces, error)) return false;
    plain->clear();
    for (const std::string& p : pieces) *plain += p;
    return true;
}

TEST(SyncStreamCodecTest, EncodesWhatTheWholeBufferCallDecodes) {
    // Flags 0 and each single flag. The sizes are empty, one byte, 70000, and 3 << 20 = 3145728.
    // Fed in 300000-byte pieces, the largest takes 11 Feed calls, the last one 145728 bytes.
    for (uint32_t flags : {0u, 1u, 2u, 4u}) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{70000}, size_t{3} << 20}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + " size " + std::to_string(size));
            const std::string plain = sample(size);
            devsim::SyncStreamEncoder encoder(flags);
            std::string stream;
            for (size_t offset = 0; offset < plain.size(); offset += 300000) {
                ASSERT_TRUE(encoder.Feed(std::string_view(plain).substr(offset, 300000), &stream));
            }
            ASSERT_TRUE(encoder.Finish(&stream));
            std::string back, error;
            ASSERT_TRUE(devsim::SyncDecompress(flags, stream, &back, &error)) << error;
            // EXPECT_TRUE on == keeps a mismatch from printing megabytes of data.
            EXPECT_TRUE(back == plain);
        }
    }
}

TEST(SyncStreamCodecTest, DecodesAndFailsAsTheWholeBufferCall) {
    const std::string plain = sample(200000);
    struct Case {
        const char* why;
        std::string (*damage)(std::string);
    };
    // Each case spoils the compressed buffer a different way. Both decoders must then agree on
    // success, or fail with the same text.
    const Case cases[] = {
            {"whole", [](std::string s) { return s; }},
            {"empty", [](std::string) { return std::string(); }},
            {"truncated", [](std::string s) { return s.substr(0, s.size() / 2); }},
            {"trailing bytes", [](std::string s) { return s + "trailing"; }},
            {"garbage", [](std::string s) { return "not a stream at all" + s; }},
    };
    for (uint32_t flags : {1u, 2u, 4u}) {
        std::string compressed;
        ASSERT_TRUE(devsim::SyncCompress(flags, plain, &compressed));
        for (const Case& c : cases) {
            // 1 << 22 is 4194304 bytes, more than the compressed 200000-byte sample, so that case
            // feeds the stream in one piece.
            for (size_t piece : {size_t{1000}, size_t{65536}, size_t{1} << 22}) {
                SCOPED_TRACE(std::string(c.why) + " flags " + std::to_string(flags) + " piece " +
                             std::to_string(piece));
                std::string in = c.damage(compressed);
                std::string whole_plain, whole_error, stream_plain, stream_error;
                bool whole = devsim::SyncDecompress(flags, in, &whole_plain, &whole_error);
                bool streamed = stream_decode(flags, in, piece, &stream_plain, &stream_error);
                // Success must match. On success the plain bytes must be equal; on failure the
                // error text must be identical.
                EXPECT_EQ(whole, streamed);
                if (whole) {
                    EXPECT_TRUE(stream_plain == whole_plain);
                } else {
                    EXPECT_EQ(stream_error, whole_error);
                }
            }
        }
    }
}

TEST(SyncStreamCodecTest, MoreThanOneCompressionFlagIsRefused) {
    std::string plain, error;
    // Flags 3 sets two bits at once. The stream "abc" is fed as "ab" and "c", and Finish must
    // refuse it with this exact text.
    EXPECT_FALSE(stream_decode(3, "abc", 2, &plain, &error));
    EXPECT_EQ(error, "more than one compression flag");
}

}  // namespace
