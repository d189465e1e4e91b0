/*
 * Finds caret stops, the character boundaries of a line, and the drawn widths before them.
 * Boundaries are byte offsets that skip UTF-8 continuation bytes. `stopsAroundBySearch`
 * binary-searches those boundaries with a width callback supplied by the caller, and `nearestTo`
 * picks which of the two stops a point snaps to.
 */
#include "UIKit/TextStops.h"

#include <vector>

#include "UIKit/Utf8.h"

namespace uikit {

TextStop TextStopsAround::nearestTo(double x) const {
    // Chooses `after` only when it is strictly nearer, so a point exactly midway snaps to
    // `before`.
    if (after && after->width - x < x - before.width) {
        return *after;
    }
    return before;
}

size_t offsetAfterCharacters(const std::string& line, size_t from, size_t count) {
    size_t at = from;
    for (; count > 0 && at < line.size(); --count) {
        // Steps over one lead byte and then any continuation bytes after it; a count larger than
        // the line stops at the line's end.
        do {
            ++at;
        } while (at < line.size() && isContinuationByte(line[at]));
    }
    return at;
}

std::optional<size_t> nextCharacterBoundary(const std::string& line, size_t offset) {
    if (offset >= line.size()) {
        return std::nullopt;
    }
    return offsetAfterCharacters(line, offset, 1);
}

TextStopsAround stopsAroundBySearch(const std::string& line, double x,
                                    const std::function<double(size_t offset)>& widthBefore) {
    // Offset 0 is left out, because `before` already defaults to the start with width 0 and stays
    // there when even the first character is wider than `x`.
    std::vector<size_t> ends;  // the boundaries after the first character
    for (size_t i = 1; i <= line.size(); ++i) {
        if (i == line.size() || !isContinuationByte(line[i])) {
            ends.push_back(i);
        }
    }
    TextStop before;
    size_t low = 0;  // ends[0..low) fit
    size_t high = ends.size();  // ends[high..) do not
    // Relies on prefix widths never decreasing, so the boundaries that fit form a prefix of
    // `ends`. This takes about log2 of the character count calls to `widthBefore`.
    while (low < high) {
        size_t mid = (low + high) / 2;
        double width = widthBefore(ends[mid]);
        if (width <= x) {
            before = {ends[mid], width};
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    TextStopsAround around{before, std::nullopt};
    // `ends[low]` is the first boundary wider than `x`; when every boundary fits, `low` equals the
    // size and no `after` is set.
    if (low < ends.size()) {
        around.after = TextStop{ends[low], widthBefore(ends[low])};
    }
    return around;
}

}  // namespace uikit
