/*
 * Measures and draws single lines of UTF-8 text with SDL_ttf, splitting each line into runs of
 * characters that share one font: the system DejaVu face, or a fallback face for characters it
 * lacks. Fonts are opened lazily and cached per size and weight (fallbacks per file, face index
 * and size), and closed together by the destructor. `width`, `stopsAround` and `render` all go
 * through `runs` and `runWidth`, so a line is measured the same way it is drawn. Fallback runs
 * from fonts taller than the line are drawn at full size and shrunk with `shrink`, then blitted
 * onto one surface with their baselines lined up.
 */
#include "UIKit/TextPainter.h"

#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "UIKit/Utf8.h"

namespace uikit {

namespace {

const char kFontFolder[] = "/usr/share/fonts/truetype/dejavu/";
const char kRegularFont[] = "DejaVuSans.ttf";
const char kBoldFont[] = "DejaVuSans-Bold.ttf";

// The code point at `*at` (advanced past it); U+FFFD for a byte that starts
// no valid sequence.
char32_t nextCharacter(const std::string& text, size_t* at) {
    // Reads a byte as unsigned so that the shifts and masks below see values from 0 to 255.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(*at);
    // The lead byte fixes the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4; a stray continuation byte or an invalid lead gives 0.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || *at + length > text.size()) {
        ++*at;
        return 0xFFFD;
    }
    // Keeps the lead byte's payload bits. For "é" (0xC3 0xA9): 0xC3 & 0x1F = 0x03, then (0x03 <<
    // 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (!isContinuationByte(text[*at + i])) {
            // Only the bad lead byte is skipped, so the next call starts again at the byte that
            // broke the sequence.
            ++*at;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(*at + i) & 0x3F);
    }
    *at += length;
    return c;
}

// A smaller copy (area average, over premultiplied colours) of an ARGB8888
// surface.
SDL_Surface* shrink(SDL_Surface* source, int width, int height) {
    // A target of zero pixels is raised to one, so the scale factors below are always finite.
    width = std::max(1, width);
    height = std::max(1, height);
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) {
        return nullptr;
    }
    SDL_LockSurface(source);
    SDL_LockSurface(out);
    double fx = static_cast<double>(source->w) / width;
    double fy = static_cast<double>(source->h) / height;
    for (int y = 0; y < height; ++y) {
        int y0 = static_cast<int>(y * fy);
        // Each output pixel averages a block of at least one source row and column, even when
        // shrinking by less than one source pixel per output pixel.
        int y1 = std::max(y0 + 1, std::min(source->h, static_cast<int>((y + 1) * fy)));
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) + y * out->pitch);
        for (int x = 0; x < width; ++x) {
            int x0 = static_cast<int>(x * fx);
            int x1 = std::max(x0 + 1, std::min(source->w, static_cast<int>((x + 1) * fx)));
            double a = 0, r = 0, g = 0, b = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const auto* in = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(source->pixels) +
                                                                 sy * source->pitch);
                for (int sx = x0; sx < x1; ++sx) {
                    Uint32 p = in[sx];
                    double pa = (p >> 24) / 255.0;
                    a += pa;
                    r += pa * ((p >> 16) & 0xFF);
                    g += pa * ((p >> 8) & 0xFF);
                    b += pa * (p & 0xFF);
                }
            }
            // Alpha is averaged over the whole block, but colour is divided by the summed alpha to
            // undo the premultiplication. One opaque red pixel beside one transparent pixel gives
            // alpha lround(0.5 * 255) = 128 and red 255, not a darkened red.
            double n = static_cast<double>((y1 - y0) * (x1 - x0));
            Uint32 value = 0;
            // A fully transparent block stays zero, so no division by zero alpha happens.
            if (a > 0) {
                auto channel = [](double v) { return static_cast<Uint32>(std::clamp(std::lround(v), 0L, 255L)); };
                value = channel(a / n * 255) << 24 | channel(r / a) << 16 | channel(g / a) << 8 | channel(b / a);
            }
            row[x] = value;
        }
    }
    SDL_UnlockSurface(out);
    SDL_UnlockSurface(source);
    return out;
}

}  // namespace

TextPainter::~TextPainter() {
    for (auto& [key, font] : system_) {
        TTF_CloseFont(font);
    }
    for (auto& [key, font] : fallback_) {
        // Fallback entries can be null, because a file that failed to open is cached as null;
        // system fonts are stored only when opened.
        if (font) {
            TTF_CloseFont(font);
        }
    }
}

bool TextPainter::systemFontsAvailable(std::string* error) {
    // Probes both weights at one size. The fonts opened here stay cached for later use.
    if (!systemFont(12, false) || !systemFont(12, true)) {
        *error = std::string("cannot load the DejaVu fonts from ") + kFontFolder + ": " + TTF_GetError();
        return false;
    }
    return true;
}

TTF_Font* TextPainter::systemFont(int pixels, bool bold) {
    auto key = std::make_pair(pixels, bold);
    auto it = system_.find(key);
    if (it != system_.end()) {
        return it->second;
    }
    std::string path = std::string(kFontFolder) + (bold ? kBoldFont : kRegularFont);
    // A failed open is not cached, so every later call for the same size and weight tries again.
    TTF_Font* opened = TTF_OpenFont(path.c_str(), pixels);
    if (opened) {
        system_[key] = opened;
    }
    return opened;
}

TTF_Font* TextPainter::fallbackFont(const FontFile& file, int pixels) {
    auto key = std::make_tuple(file.path, file.index, pixels);
    auto it = fallback_.find(key);
    if (it == fallback_.end()) {
        // The result is cached even when null, so a fallback file that cannot be opened is tried
        // only once per size.
        it = fallback_.emplace(key, TTF_OpenFontIndex(file.path.c_str(), pixels, file.index)).first;
    }
    return it->second;
}

std::vector<TextPainter::Run> TextPainter::runs(const std::string& line, int pixels, bool bold) {
    std::vector<Run> out;
    TTF_Font* primary = systemFont(pixels, bold);
    if (!primary) {
        return out;
    }
    size_t at = 0;
    while (at < line.size()) {
        size_t start = at;
        char32_t c = nextCharacter(line, &at);
        Run run{std::string(), primary, 1};
        // Control characters below U+0020 stay in the system font and never trigger a fallback
        // lookup.
        if (c >= 0x20 && !TTF_GlyphIsProvided32(primary, c)) {
            if (std::optional<FontFile> file = fontWithCharacter(c)) {
                TTF_Font* other = fallbackFont(*file, pixels);
                if (other && TTF_GlyphIsProvided32(other, c)) {
                    run.font = other;
                    run.scale = std::min(1.0, static_cast<double>(TTF_FontHeight(primary)) /
                                                      std::max(1, TTF_FontHeight(other)));
                }
            }
        }
        // Neighbouring characters drawn in the same font join one run, so a line in the system
        // font alone gives a single run.
        if (!out.empty() && out.back().font == run.font) {
            out.back().text.append(line, start, at - start);
        } else {
            run.text.assign(line, start, at - start);
            out.push_back(std::move(run));
        }
    }
    return out;
}

int TextPainter::runWidth(const Run& run) {
    int w = 0;
    int h = 0;
    // TTF_SizeUTF8 returns nonzero on failure; an empty run or a failed measure counts as zero
    // width.
    if (run.text.empty() || TTF_SizeUTF8(run.font, run.text.c_str(), &w, &h) != 0) {
        return 0;
    }
    return static_cast<int>(std::lround(w * run.scale));
}

int TextPainter::width(const std::string& line, int pixels, bool bold) {
    int total = 0;
    for (const Run& run : runs(line, pixels, bold)) {
        total += runWidth(run);
    }
    return total;
}

TextStopsAround TextPainter::stopsAround(const std::string& line, int pixels, bool bold, int x) {
    auto widthBefore = [&](size_t offset) { return offset == 0 ? 0.0 : width(line.substr(0, offset), pixels, bold); };
    int passed = 0;  // the width of the runs before this one
    size_t start = 0;
    for (const Run& run : runs(line, pixels, bold)) {
        int run_width = runWidth(run);
        // Runs that end at or before `x` are skipped whole, and only their total width is kept.
        if (passed + run_width <= x) {
            passed += run_width;
            start += run.text.size();
            continue;
        }
        // The font's own measure of the run counts the glyphs that fit in
        // one pass; a part drawn w pixels wide takes lround(w * scale), so
        // those narrower than `limit` fit.
        int limit = static_cast<int>(std::ceil((x - passed + 0.5) / run.scale));
        int extent = 0;
        int glyphs = 0;
        TTF_MeasureUTF8(run.font, run.text.c_str(), limit, &extent, &glyphs);
        // Taken as one glyph a character, and checked against the widths
        // of the line as drawn: where the font joins characters into one
        // glyph (a letter and its accent), they are searched for instead.
        size_t candidate = offsetAfterCharacters(line, start, static_cast<size_t>(std::max(0, glyphs)));
        // `widthBefore` measures the prefix from the line's start through `width`, so the
        // candidate is checked against exactly the widths the line is drawn with.
        TextStopsAround around{{candidate, widthBefore(candidate)}, std::nullopt};
        if (std::optional<size_t> next = nextCharacterBoundary(line, candidate)) {
            around.after = TextStop{*next, widthBefore(*next)};
        }
        if (around.before.width <= x && (!around.after || around.after->width > x)) {
            return around;
        }
        // The measured guess does not bracket `x`, so the stops are found by halving over all
        // boundaries instead.
        return stopsAroundBySearch(line, x, widthBefore);
    }
    // `x` is at or past the whole line's width, or no runs were made: the line's end is the last
    // stop and nothing follows it.
    return {{line.size(), static_cast<double>(passed)}, std::nullopt};
}

int TextPainter::inkBottom(int pixels, bool bold) {
    auto key = std::make_pair(pixels, bold);
    if (auto it = ink_bottom_.find(key); it != ink_bottom_.end()) {
        return it->second;
    }
    TTF_Font* font = systemFont(pixels, bold);
    if (!font) {
        // With no system font there are no metrics, so the pixel size stands in for the line's
        // depth.
        return pixels;
    }
    // The glyphs of Latin text: printable ASCII and Latin-1.
    int deepest = TTF_FontDescent(font);
    // TTF_FontDescent is negative (below the baseline), so the deepest ink is the smallest min_y.
    // The range skips DEL, the C1 controls and the no-break space.
    for (Uint32 c = 0x21; c <= 0xFF; ++c) {
        int min_x = 0, max_x = 0, min_y = 0, max_y = 0, advance = 0;
        if ((c < 0x7F || c > 0xA0) && TTF_GlyphMetrics32(font, c, &min_x, &max_x, &min_y, &max_y, &advance) == 0) {
            deepest = std::min(deepest, min_y);
        }
    }
    // With an ascent of 16 and a deepest glyph bottom of -5, the ink reaches 21 pixels down unless
    // the font's height is greater.
    int bottom = std::max(TTF_FontHeight(font), TTF_FontAscent(font) - deepest);
    ink_bottom_.emplace(key, bottom);
    return bottom;
}

SDL_Surface* TextPainter::render(const std::string& line, int pixels, bool bold, SDL_Color color) {
    // Alpha is forced to 255 because transparency comes from the glyph coverage alone.
    color.a = 255;
    std::vector<Run> parts = runs(line, pixels, bold);
    if (parts.empty()) {
        return nullptr;
    }
    // A single unscaled run is drawn by SDL_ttf directly, with no compositing.
    if (parts.size() == 1 && parts[0].scale == 1) {
        return TTF_RenderUTF8_Blended(parts[0].font, parts[0].text.c_str(), color);
    }
    TTF_Font* primary = systemFont(pixels, bold);
    int total = 0;
    for (const Run& run : parts) {
        total += runWidth(run);
    }
    if (total <= 0) {
        return nullptr;
    }
    SDL_Surface* out =
            SDL_CreateRGBSurfaceWithFormat(0, total, TTF_FontHeight(primary), 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) {
        return nullptr;
    }
    int x = 0;
    for (const Run& run : parts) {
        int advance = runWidth(run);
        SDL_Surface* drawn = TTF_RenderUTF8_Blended(run.font, run.text.c_str(), color);
        // Each piece is converted to ARGB8888 because `shrink` reads pixels in that layout and the
        // target surface uses it.
        SDL_Surface* piece = drawn ? SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
        SDL_FreeSurface(drawn);
        if (piece && run.scale < 1) {
            SDL_Surface* smaller = shrink(piece, static_cast<int>(std::lround(piece->w * run.scale)),
                                          static_cast<int>(std::lround(piece->h * run.scale)));
            SDL_FreeSurface(piece);
            piece = smaller;
        }
        if (piece) {
            // Baselines meet.
            int y = TTF_FontAscent(primary) - static_cast<int>(std::lround(TTF_FontAscent(run.font) * run.scale));
            SDL_Rect place{x, y, piece->w, piece->h};
            // Copies the piece's pixels, alpha included, instead of blending them over the
            // transparent target.
            SDL_SetSurfaceBlendMode(piece, SDL_BLENDMODE_NONE);
            SDL_BlitSurface(piece, nullptr, out, &place);
            SDL_FreeSurface(piece);
        }
        // Advances by the rounded run width, the same width that `width` reports, not by the
        // piece's own width.
        x += advance;
    }
    return out;
}

}  // namespace uikit
