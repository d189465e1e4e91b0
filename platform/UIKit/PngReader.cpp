/*
 * Decodes a PNG file with libpng's simplified API into tightly packed 8-bit RGBA. It fills `image`
 * only on success and otherwise writes the path and libpng's message to `error`.
 */
#include "UIKit/PngReader.h"

#include <png.h>

namespace uikit {

bool readPng(const std::string& path, RGBAImage* image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path + ": " + png.message;
        return false;
    }
    // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the chosen format.
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->pixels = std::move(pixels);
    return true;
}

}  // namespace uikit
