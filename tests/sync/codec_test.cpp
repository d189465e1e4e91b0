// The sync codecs: round trips through every variant with output pieces of
// at most 64 KiB, conformance with the libraries' own one-shot decoders, the
// empty-input and block-boundary cases, and the failures (trailing bytes,
// truncated streams, data after the end) that must end a receive loop.
#include <brotli/decode.h>
#include <lz4frame.h>
#include <zstd.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <android-base/logging.h>
#include <gtest/gtest.h>

#include "adb/compression/compression_utils.h"
#include "client/compression_type.h"
#include "support/thread_ending.h"

namespace {

// Used as the piece size of every encoder built here and as the size of the decoder's output
// buffer; the round-trip test asserts that no piece on either side exceeds it.
constexpr size_t kBlockSize = 65536;
// Far more calls than any case needs: a codec that stops making progress
// fails the test instead of hanging it.
constexpr int kMaxCalls = 100000;

// The encoder lives inside the caller's holder, so the returned pointer is good only while that
// holder lives. None and any other unlisted type get the NullEncoder.
Encoder* make_encoder(EncoderHolder& holder, CompressionType type) {
    switch (type) {
        case CompressionType::Brotli:
            return &holder.emplace<BrotliEncoder>(kBlockSize);
        case CompressionType::LZ4:
            return &holder.emplace<LZ4Encoder>(kBlockSize);
        case CompressionType::Zstd:
            return &holder.emplace<ZstdEncoder>(kBlockSize);
        default:
            return &holder.emplace<NullEncoder>(kBlockSize);
    }
}

// The decoder writes into `buffer`, and each output span it returns points there, so `buffer` must
// outlive the decoder and each piece must be copied before the next Decode call.
Decoder* make_decoder(DecoderHolder& holder, CompressionType type, Block& buffer) {
    CharSpan span{buffer.data(), buffer.size()};
    switch (type) {
        case CompressionType::Brotli:
            return &holder.emplace<BrotliDecoder>(span);
        case CompressionType::LZ4:
            return &holder.emplace<LZ4Decoder>(span);
        case CompressionType::Zstd:
            return &holder.emplace<ZstdDecoder>(span);
        default:
            return &holder.emplace<NullDecoder>(span);
    }
}

Block block_of(const std::string& bytes) {
    return Block(bytes.begin(), bytes.end());
}

// Encodes as the send loop does: 64 KiB of input at a time, Encode until it
// asks for input, Finish at the end, Encode until Finished.
bool encode_all(CompressionType type, const std::string& input, std::string* encoded,
                size_t* largest_piece) {
    EncoderHolder holder;
    Encoder* encoder = make_encoder(holder, type);
    *largest_piece = 0;
    size_t offset = 0;
    bool reading = true;
    int calls = 0;
    while (reading) {
        // One block is fed per outer round, and Finish is called once all input is fed; for empty
        // input the first round calls Finish straight away.
        if (offset < input.size()) {
            size_t n = std::min(kBlockSize, input.size() - offset);
            encoder->Append(block_of(input.substr(offset, n)));
            offset += n;
        } else {
            encoder->Finish();
            reading = false;
        }
        // `calls` runs across all rounds, so kMaxCalls caps the total number of Encode calls, not
        // the calls per block.
        while (++calls < kMaxCalls) {
            Block output;
            EncodeStatus status = encoder->Encode(&output);
            if (status == EncodeStatus::Failure) return false;
            *largest_piece = std::max(*largest_piece, output.size());
            encoded->append(output.data(), output.size());
            if (status == EncodeStatus::OutputPending) continue;
            // Finished before Finish was called (while `reading` is still true) counts as a
            // failure.
            if (status == EncodeStatus::Finished) return !reading;
            break;  // NeedsInput
        }
        if (calls >= kMaxCalls) return false;
    }
    // Reached only when the encoder asks for more input after Finish, which counts as a failure.
    return false;
}

// Decodes as the receive loop does, with the input cut at the given points.
DecodeResult decode_all(CompressionType type, const std::string& encoded,
                        const std::vector<size_t>& cuts, std::string* decoded,
                        size_t* largest_piece = nullptr) {
    Block buffer(kBlockSize);
    DecoderHolder holder;
    Decoder* decoder = make_decoder(holder, type, buffer);
    // The end of the stream is added as a last bound, so the final piece always reaches the end,
    // and one extra round calls Finish. For a 10-byte stream with cuts {4}: bounds {4, 10}, append
    // [0,4), then [4,10), then Finish.
    std::vector<size_t> bounds = cuts;
    bounds.push_back(encoded.size());
    size_t offset = 0;
    int calls = 0;
    for (size_t i = 0; i <= bounds.size(); ++i) {
        if (i == bounds.size()) {
            decoder->Finish();
        } else {
            // Cuts past the end are clamped to the stream's size, and a cut behind `offset` gives
            // an empty append; random cuts often overshoot the end.
            size_t end = std::max(offset, std::min(bounds[i], encoded.size()));
            decoder->Append(block_of(encoded.substr(offset, end - offset)));
            offset = end;
        }
        while (++calls < kMaxCalls) {
            CharSpan output;
            DecodeResult result = decoder->Decode(&output);
            if (result == DecodeResult::Failure) return result;
            if (largest_piece) *largest_piece = std::max(*largest_piece, output.size);
            decoded->append(output.data, output.size);
            if (result == DecodeResult::OutputPending) continue;
            if (result == DecodeResult::Finished) return result;
            break;
        }
        // OutputPending stands for a decoder that never ended, since inside the loop only Failure
        // and Finished return.
        if (calls >= kMaxCalls) return DecodeResult::OutputPending;  // never ended
    }
    // All input was given and Finish was called, yet the decoder never reported Finished.
    return DecodeResult::NeedsInput;
}

// The libraries' own decoders, to show the streams are in the published formats.
bool library_decode(CompressionType type, const std::string& encoded, size_t plain_size,
                    std::string* plain) {
    // The buffer is sized to the expected plain size before the library writes into it.
    plain->assign(plain_size, '\0');
    switch (type) {
        case CompressionType::Brotli: {
            size_t size = plain_size;
            // `size` goes in as the room available and comes back as the bytes written, so a short
            // result is caught by the size comparison.
            return BrotliDecoderDecompress(encoded.size(),
                                           reinterpret_cast<const uint8_t*>(encoded.data()),
                                           &size, reinterpret_cast<uint8_t*>(plain->data())) ==
                           BROTLI_DECODER_RESULT_SUCCESS &&
                   size == plain_size;
        }
        case CompressionType::LZ4: {
            LZ4F_dctx* context = nullptr;
            LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
            // Both sizes are in/out values: a result of 0 means the frame ended, and in_size equal
            // to the whole stream means no bytes were left over.
            size_t out_size = plain_size, in_size = encoded.size();
            size_t result = LZ4F_decompress(context, plain->data(), &out_size, encoded.data(),
                                            &in_size, nullptr);
            LZ4F_freeDecompressionContext(context);
            return result == 0 && in_size == encoded.size() && out_size == plain_size;
        }
        case CompressionType::Zstd: {
            size_t size = ZSTD_decompress(plain->data(), plain_size + 1, encoded.data(),
                                          encoded.size());
            return !ZSTD_isError(size) && size == plain_size;
        }
        default:
            *plain = encoded;
            return true;
    }
}

// The same seed always gives the same bytes, so a failure repeats on the next run; the cast keeps
// the low byte of each 32-bit draw.
std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Log lines written while the object lives.
class LogCapture {
  public:
    // The text lives in function-local statics shared by every instance, so constructing one
    // clears whatever an earlier capture collected, and lines logged from any thread are recorded.
    LogCapture() {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines() = "";
        }
        // The logger runs under the log library's lock and takes ours: ours is
        // never held while calling into the library.
        android::base::SetLogger([](android::base::LogId, android::base::LogSeverity,
                                    const char*, const char*, unsigned int, const char* message) {
            std::lock_guard<std::mutex> lock(mutex());
            lines() += std::string(message) + "\n";
        });
    }
    // Puts back the stderr logger, whatever logger was set before this object.
    ~LogCapture() { android::base::SetLogger(android::base::StderrLogger); }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::string& lines() {
        static std::string text;
        return text;
    }
};

struct CodecCase {
    const char* name;
    CompressionType type;
};

// Lets gtest name a case by its codec in failure messages instead of printing the struct's bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

const CodecCase kCodecs[] = {
        {"None", CompressionType::None},
        {"Brotli", CompressionType::Brotli},
        {"LZ4", CompressionType::LZ4},
        {"Zstd", CompressionType::Zstd},
};

const CodecCase kCompressedCodecs[] = {
        {"Brotli", CompressionType::Brotli},
        {"LZ4", CompressionType::LZ4},
        {"Zstd", CompressionType::Zstd},
};

class CodecRoundTrip : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, EverySizeSurvivesWithPiecesOfAtMost64KiB) {
    const CompressionType type = GetParam().type;
    struct Input {
        const char* what;
        std::string bytes;
    };
    // 65535, 65536 and 65537 sit one byte below, at and above one block; the random megabyte
    // barely compresses, while the zeros shrink to a few bytes.
    const std::vector<Input> inputs = {
            {"empty", ""},
            {"1 byte", "x"},
            {"65535 random", random_bytes(65535, 1)},
            {"65536 random", random_bytes(65536, 2)},
            {"65537 random", random_bytes(65537, 3)},
            {"1 MiB random", random_bytes(1 << 20, 4)},
            {"1 MiB zeros", std::string(1 << 20, '\0')},
    };
    // A fixed seed makes the cut points the same on every run.
    std::mt19937 rng(7);
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.what);
        std::string encoded;
        size_t largest = 0;
        ASSERT_TRUE(encode_all(type, input.bytes, &encoded, &largest));
        EXPECT_LE(largest, kBlockSize);

        std::string library_plain;
        EXPECT_TRUE(library_decode(type, encoded, input.bytes.size(), &library_plain));
        EXPECT_TRUE(library_plain == input.bytes) << "the library decodes other bytes";

        // DATA records arrive cut anywhere.
        std::vector<size_t> cuts;
        // Gaps of 1 to 70000 bytes, some longer than a block, so records both split and span the
        // encoder's pieces; the loop ends at the first cut at or past the end, which decode_all
        // clamps.
        for (size_t at = 0; at < encoded.size();) {
            at += 1 + rng() % 70000;
            cuts.push_back(at);
        }
        std::string decoded;
        size_t largest_output = 0;
        EXPECT_EQ(decode_all(type, encoded, cuts, &decoded, &largest_output),
                  DecodeResult::Finished);
        EXPECT_LE(largest_output, kBlockSize);
        EXPECT_TRUE(decoded == input.bytes) << "decoded " << decoded.size() << " bytes of "
                                            << input.bytes.size();
    }
}

TEST_P(CodecRoundTrip, DecoderFinishTwiceIsRefused) {
    Block buffer(kBlockSize);
    DecoderHolder holder;
    Decoder* decoder = make_decoder(holder, GetParam().type, buffer);
    // For decoders a second Finish is refused with false; for encoders it ends the thread (the
    // last test below).
    EXPECT_TRUE(decoder->Finish());
    EXPECT_FALSE(decoder->Finish());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<CodecCase>& info) {
                             return info.param.name;
                         });

// With no input, each compressed format still writes its framing, which the test holds under 64
// bytes; None writes nothing.
TEST(CodecEdges, EmptyInputGivesOnePieceThenFinishedOrNothingForNone) {
    for (const CodecCase& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        EncoderHolder holder;
        Encoder* encoder = make_encoder(holder, codec.type);
        encoder->Finish();
        Block output;
        EXPECT_EQ(encoder->Encode(&output), EncodeStatus::Finished);
        if (codec.type == CompressionType::None) {
            EXPECT_TRUE(output.empty());
        } else {
            EXPECT_FALSE(output.empty());
            EXPECT_LT(output.size(), 64U);
        }
    }
}

TEST(CodecEdges, NullEncoderCutsAtTheBlockSize) {
    NullEncoder encoder(kBlockSize);
    encoder.Append(block_of(std::string(kBlockSize, 'a')));
    Block output;
    // Exactly one block comes out whole with NeedsInput, as nothing is left over; after Finish
    // there is nothing more, so the piece is empty.
    EXPECT_EQ(encoder.Encode(&output), EncodeStatus::NeedsInput);
    EXPECT_EQ(output.size(), kBlockSize);
    encoder.Finish();
    EXPECT_EQ(encoder.Encode(&output), EncodeStatus::Finished);
    EXPECT_EQ(output.size(), 0U);

    NullEncoder one_more(kBlockSize);
    one_more.Append(block_of(std::string(kBlockSize + 1, 'b')));
    one_more.Finish();
    // 65537 bytes: a full block with OutputPending, then the single byte left over with Finished.
    EXPECT_EQ(one_more.Encode(&output), EncodeStatus::OutputPending);
    EXPECT_EQ(output.size(), kBlockSize);
    EXPECT_EQ(one_more.Encode(&output), EncodeStatus::Finished);
    EXPECT_EQ(output.size(), 1U);
}

// Random data barely compresses, so four blocks fill at least one piece; before Finish, every
// piece the LZ4 encoder hands out must be a full 64 KiB.
TEST(CodecEdges, LZ4OutputLeavesInFullBlocksWhileCompressing) {
    LZ4Encoder encoder(kBlockSize);
    std::string input = random_bytes(4 * kBlockSize, 9);
    std::vector<size_t> pieces;
    for (size_t offset = 0; offset < input.size(); offset += kBlockSize) {
        encoder.Append(block_of(input.substr(offset, kBlockSize)));
        while (true) {
            Block output;
            EncodeStatus status = encoder.Encode(&output);
            ASSERT_NE(status, EncodeStatus::Failure);
            if (!output.empty()) pieces.push_back(output.size());
            if (status != EncodeStatus::OutputPending) break;
        }
    }
    ASSERT_FALSE(pieces.empty());
    for (size_t piece : pieces) EXPECT_EQ(piece, kBlockSize);
}

TEST(CodecEdges, LZ4DataAfterTheFrameEndedFails) {
    LogCapture log;
    LZ4Encoder encoder(kBlockSize);
    encoder.Append(block_of("abc"));
    encoder.Finish();
    Block output;
    ASSERT_EQ(encoder.Encode(&output), EncodeStatus::Finished);
    // The frame already ended with Finished, so new data makes the next Encode fail and log.
    encoder.Append(block_of("late"));
    EXPECT_EQ(encoder.Encode(&output), EncodeStatus::Failure);
    EXPECT_NE(log.Text().find("LZ4Encoder received data after Finish?"), std::string::npos);
}

TEST(CodecEdges, BytesAfterTheStreamFail) {
    const std::string plain = random_bytes(100000, 5);
    struct Expectation {
        CompressionType type;
        const char* message;
    };
    const Expectation cases[] = {
            {CompressionType::LZ4, "LZ4 stream hit end before reading all data"},
            {CompressionType::Zstd, "Zstd stream hit end before reading all data"},
            {CompressionType::Brotli, "Brotli stream hit end before reading all data"},
    };
    for (const Expectation& expectation : cases) {
        SCOPED_TRACE(expectation.message);
        std::string encoded;
        size_t largest;
        ASSERT_TRUE(encode_all(expectation.type, plain, &encoded, &largest));
        // A cut at the stream's end puts "trailing" in a DATA record of its own; without cuts it
        // arrives in the same record as the stream's last bytes.
        for (bool same_record : {true, false}) {
            LogCapture log;
            std::string decoded;
            // Trailing bytes in the last DATA record, or in a record of their own.
            std::vector<size_t> cuts;
            if (!same_record) cuts.push_back(encoded.size());
            EXPECT_EQ(decode_all(expectation.type, encoded + "trailing", cuts, &decoded),
                      DecodeResult::Failure);
            EXPECT_NE(log.Text().find(expectation.message), std::string::npos) << log.Text();
        }
    }
}

TEST(CodecEdges, TruncatedStreamsFailInsteadOfLooping) {
    for (const CodecCase& codec : kCompressedCodecs) {
        for (size_t plain_size : {size_t{0}, size_t{10}, size_t{300000}}) {
            SCOPED_TRACE(std::string(codec.name) + " " + std::to_string(plain_size));
            std::string encoded;
            size_t largest;
            ASSERT_TRUE(encode_all(codec.type, random_bytes(plain_size, 6), &encoded, &largest));
            // A stream cut anywhere short of its end must fail once Finish comes; any keep not
            // shorter than the stream is skipped, e.g. keep 1 of a 1-byte stream.
            for (size_t keep : {size_t{0}, size_t{1}, encoded.size() / 2, encoded.size() - 1}) {
                if (keep >= encoded.size()) continue;
                std::string decoded;
                EXPECT_EQ(decode_all(codec.type, encoded.substr(0, keep), {}, &decoded),
                          DecodeResult::Failure)
                        << "kept " << keep << " of " << encoded.size();
            }
        }
    }
}

TEST(CodecEdges, BrotliStreamEndingBeforeDoneWaitsForFinish) {
    std::string encoded;
    size_t largest;
    ASSERT_TRUE(encode_all(CompressionType::Brotli, "hello", &encoded, &largest));
    Block buffer(kBlockSize);
    BrotliDecoder decoder(CharSpan{buffer.data(), buffer.size()});
    decoder.Append(block_of(encoded));
    CharSpan output;
    // The whole stream is present and "hello" comes out, yet the decoder reports NeedsInput, both
    // now and on the next call, until Finish is called; only then does it report Finished, with
    // nothing more to hand out.
    EXPECT_EQ(decoder.Decode(&output), DecodeResult::NeedsInput);
    EXPECT_EQ(std::string(output.data, output.size), "hello");
    EXPECT_EQ(decoder.Decode(&output), DecodeResult::NeedsInput);
    decoder.Finish();
    EXPECT_EQ(decoder.Decode(&output), DecodeResult::Finished);
    EXPECT_EQ(output.size, 0U);
}

TEST(CodecEdges, EncoderFinishTwiceIsAProgrammingFault) {
    // The encoder's second Finish ends the calling thread, which the sanitizer builds cannot
    // survive.
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    std::string log;
    EXPECT_TRUE(ends_calling_thread(
            [] {
                NullEncoder encoder(kBlockSize);
                encoder.Finish();
                encoder.Finish();
            },
            &log));
    EXPECT_NE(log.find("Decoder::Finish called while already finished?"), std::string::npos);
}

}  // namespace
