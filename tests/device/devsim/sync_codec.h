// Whole-buffer compression for the simulated device's sync service, on the
// same published libraries as the host but with its own calls: the device
// compresses a whole file at once and checks a whole received stream at once.
#pragma once

#include <stdint.h>

#include <string>

namespace devsim {

// The version 2 flag bits: 1 brotli, 2 LZ4, 4 zstd (0: plain).
constexpr uint32_t kSyncCompressionMask = 7;

// The input is taken by value: without compression it simply becomes the output.
bool SyncCompress(uint32_t flags, std::string plain, std::string* compressed);
// False unless the input is exactly one complete stream of that format.
bool SyncDecompress(uint32_t flags, std::string compressed, std::string* plain,
                    std::string* error);

}  // namespace devsim
