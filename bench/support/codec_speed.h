// The speed of a sync compression on its own: the library compresses and then
// decompresses data in memory on the calling thread, at the settings the file
// sync uses (brotli quality 1, LZ4 frame defaults, zstd level 1).
#pragma once

#include <stddef.h>

#include <string>

enum class BenchCodec { kBrotli, kLz4, kZstd };

struct CodecSpeed {
    double compress = 0;    // MB/s of plain input
    double decompress = 0;  // MB/s of plain output
    double ratio = 0;       // compressed size / plain size
};

// Compresses the data in pieces of 1 MiB, keeping the stream, then
// decompresses it into a 64 KiB buffer. All zero when the library failed or
// the round trip lost a byte.
CodecSpeed measure_codec(BenchCodec codec, const std::string& data);

const char* codec_name(BenchCodec codec);

// The whole compressed stream of the data, as the measurement makes it.
bool compress_stream(BenchCodec codec, const std::string& data, std::string* out);
