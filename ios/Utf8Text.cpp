/*
 * Validates and repairs UTF-8 with one shared decoder, characterLength, which checks a lead byte
 * and its continuation bytes and, on failure, reports how many bytes form the maximal ill-formed
 * part. isValidUtf8 stops at the first failure, while decodeUtf8Leniently puts one U+FFFD in place
 * of that part and resumes right after it.
 */
#include "Utf8Text.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed character at `at`, or 0 when it is ill-formed;
// then `*bad` is the length of its maximal ill-formed part (at least 1).
size_t characterLength(std::string_view bytes, size_t at, size_t* bad) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    *bad = 1;
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80;   // range of the second byte, which rules out
    unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        // A character cut off by the end of the input is ill-formed; *bad then covers the bytes
        // that were present.
        if (at + i >= bytes.size()) return 0;
        const unsigned char byte = static_cast<unsigned char>(bytes[at + i]);
        // Only the second byte has the narrowed range; later ones need only be continuation bytes.
        const bool fits = i == 1 ? (byte >= low && byte <= high) : isContinuation(byte);
        if (!fits) return 0;
        *bad = i + 1;
    }
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        size_t bad = 0;
        size_t length = characterLength(bytes, at, &bad);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string decodeUtf8Leniently(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        size_t bad = 0;
        size_t length = characterLength(bytes, at, &bad);
        if (length == 0) {
            text += kReplacement;
            // Example: E2 82 41 fails at 41 with bad 2, so one U+FFFD replaces E2 82 and decoding
            // resumes at "A".
            at += bad;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

size_t leadingContinuationBytes(std::string_view bytes) {
    size_t count = 0;
    while (count < 3 && count < bytes.size() && isContinuation(static_cast<unsigned char>(bytes[count]))) {
        ++count;
    }
    return count;
}
