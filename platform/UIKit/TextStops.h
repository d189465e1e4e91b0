#pragma once

// The places a caret can stand in one line of text (its character
// boundaries) and how far along the drawn line each one is.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace uikit {

// A character boundary (a byte offset) and the width of the text before it.
struct TextStop {
    size_t offset = 0;
    double width = 0;

    bool operator==(const TextStop& o) const { return offset == o.offset && width == o.width; }
};

// The two stops on either side of a place in the line: the last one whose
// text is no wider than it, and the next one (none at the line's end).
struct TextStopsAround {
    TextStop before;
    std::optional<TextStop> after;

    // The one nearer to `x`; the earlier one when both are as near.
    TextStop nearestTo(double x) const;
};

// The stops around `x` found by halving, with `widthBefore(offset)`
// measuring the text before a boundary (a prefix is never narrower than a
// shorter one): for measures that cannot be read off in one pass.
TextStopsAround stopsAroundBySearch(const std::string& line, double x,
                                    const std::function<double(size_t offset)>& widthBefore);

// The boundary after `count` characters from `from` (the line's end when it
// has fewer).
size_t offsetAfterCharacters(const std::string& line, size_t from, size_t count);

// The character boundary just after `offset`; none at the line's end.
std::optional<size_t> nextCharacterBoundary(const std::string& line, size_t offset);

}  // namespace uikit
