/*
 * Finds an installed font file that can draw a given character and remembers the answer for the
 * rest of the process. lookUp asks fontconfig to rank every font for a sans-serif pattern that
 * wants the character, then takes the first ranked font that really has it, is in a drawable
 * format and names a file. fontWithCharacter puts a mutex-guarded per-character cache in front of
 * lookUp, so each character is looked up at most once.
 */
#include "UIKit/FontFallback.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <map>
#include <mutex>

namespace uikit {

namespace {

// Formats that SDL_ttf draws at any size (or, colour bitmaps, scaled here).
bool drawableFormat(FcPattern* font) {
    FcChar8* format = nullptr;
    // A font with no format string counts as undrawable, so it is skipped.
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format) {
        return false;
    }
    const char* name = reinterpret_cast<const char*>(format);
    return strcmp(name, "TrueType") == 0 || strcmp(name, "CFF") == 0;
}

std::optional<FontFile> lookUp(char32_t character) {
    if (!FcInit()) {
        return std::nullopt;
    }
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, character);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // The configuration's substitutions and then the defaults fill in the pattern, as fontconfig
    // needs before it sorts fonts against a pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // With trimming off, the sorted set holds all fonts in rank order, including ones without the
    // character; the loop checks each font's character set itself.
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    std::optional<FontFile> found;
    for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, character) ||
            !drawableFormat(font) || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) {
            continue;
        }
        // If the font has no FC_INDEX, index stays 0, the first face of the file.
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        found = FontFile{reinterpret_cast<const char*>(file), index};
    }
    if (fonts) {
        FcFontSetDestroy(fonts);
    }
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

std::optional<FontFile> fontWithCharacter(char32_t character) {
    static std::mutex mutex;
    // Misses are stored as empty optionals too, so a character no font has is not looked up again.
    static auto* known = new std::map<char32_t, std::optional<FontFile>>;  // never destroyed
    // The lock is held across lookUp, so fontconfig calls are serialised and two threads cannot
    // look up the same character at once.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known->find(character);
    if (it == known->end()) {
        it = known->emplace(character, lookUp(character)).first;
    }
    return it->second;
}

}  // namespace uikit
