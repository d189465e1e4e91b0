/*
 * Encodes RGBA pixels as a minimal PNG by hand. It builds filtered rows, deflates them with zlib
 * in one piece, wraps them in IHDR, IDAT and IEND chunks and hands the bytes to an atomic file
 * write.
 */
#include "UIKit/PngWriter.h"

#include <zlib.h>

#include <vector>

#include "Foundation/FileSystem.h"

namespace uikit {

namespace {

// Appends v as four big-endian bytes, the order PNG uses for lengths, sizes and CRCs.
void put32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// A chunk is its data length, then its type and data, then a CRC-32 over the type and data only.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

bool writePng(const std::string& path, const uint8_t* rgba, int width, int height, int pitch, std::string* error) {
    if (width <= 0 || height <= 0) {
        *error = "empty image";
        return false;
    }
    // Each row: filter type 0 (none), then the row's pixels.
    std::vector<uint8_t> raw;
    // Each row takes one filter byte plus four bytes per pixel; for example, 2 by 3 pixels gives 3
    // * (8 + 1) = 27 bytes.
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 4 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        // `pitch` may exceed width * 4; any padding past a row's pixels is left out.
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        raw.insert(raw.end(), row, row + static_cast<size_t>(width) * 4);
    }
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), raw.size(), 6) != Z_OK) {
        *error = "compression failed";
        return false;
    }
    packed.resize(packed_size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header += static_cast<char>(8);  // bits per channel
    header += static_cast<char>(6);  // RGBA
    header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return foundation::writeFileAtomically(path, png, 0644, error);
}

}  // namespace uikit
