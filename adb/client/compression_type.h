#pragma once

// The compression of a sync transfer's file data. Any is resolved against the
// device's features before anything is sent.
enum class CompressionType {
    None = 0,
    Any = 1,  // the best the device offers: zstd, else LZ4, else brotli, else none
    Brotli = 2,
    LZ4 = 3,
    Zstd = 4,
};
