#pragma once

// Finds, through fontconfig, an installed font that has a character the
// system fonts lack (an emoji, say). Answers are kept for the process.
// Thread-safe.

#include <optional>
#include <string>

namespace uikit {

struct FontFile {
    std::string path;
    int index = 0;  // the face within a collection file

    bool operator==(const FontFile& o) const { return path == o.path && index == o.index; }
};

// The font that fontconfig ranks first for sans-serif text among the
// installed TrueType and OpenType fonts that have `character`; none when no
// installed font has it.
std::optional<FontFile> fontWithCharacter(char32_t character);

}  // namespace uikit
