/*
 * Image::named finds "<name>.png" in the main bundle and takes its size from the PNG header alone,
 * without decoding the pixels. A missing file or one that is not a PNG gives a 30x30 placeholder
 * with an empty path.
 */
#include "UIKit/Image.h"

#include <cstdint>
#include <fstream>

#include "Foundation/Bundle.h"

namespace uikit {

namespace {

const Size kPlaceholderSize{30, 30};

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The width and height from a PNG file's header chunk.
bool pngSize(const std::string& path, Size* size) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24];
    // A missing file or one shorter than 24 bytes fails here.
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        return false;
    }
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (int i = 0; i < 8; ++i) {
        if (header[i] != kSignature[i]) {
            return false;
        }
    }
    // The chunk type sits at bytes 12-15, after the 8-byte signature and the 4-byte chunk length;
    // width and height follow as big-endian 32-bit values at 16 and 20.
    if (std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR") {
        return false;
    }
    size->width = bigEndian32(header + 16);
    size->height = bigEndian32(header + 20);
    return true;
}

}  // namespace

Image::Image(std::string name, Size size, std::string path)
    : name_(std::move(name)), size_(size), path_(std::move(path)) {}

std::shared_ptr<Image> Image::named(const std::string& name) {
    // An empty name or one with a slash gets no image at all, not a placeholder.
    if (name.empty() || name.find('/') != std::string::npos) {
        return nullptr;
    }
    std::string path = foundation::Bundle::main().pathForResource(name + ".png");
    Size size;
    if (pngSize(path, &size)) {
        return std::make_shared<Image>(name, size, path);
    }
    return std::make_shared<Image>(name, kPlaceholderSize, "");
}

}  // namespace uikit
