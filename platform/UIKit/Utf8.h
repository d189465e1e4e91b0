#pragma once

// Walking UTF-8 text by characters: positions are byte offsets, and a
// character boundary is any byte that does not continue a character.

namespace uikit {

// A byte of the form 10xxxxxx: the second, third or fourth byte of a
// character, never the start of one.
inline bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace uikit
