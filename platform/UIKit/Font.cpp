#include "UIKit/Font.h"

#include <algorithm>
#include <cstdio>

#include "UIKit/Utf8.h"

namespace uikit {

namespace {

// Splits at the first position where `text` no longer fits `width`,
// preferring the last space before it. A prefix grows no narrower as it
// gets longer, so the longest one that fits is searched for: doubling from
// a short start, then halving, with a few measures of about a line each
// (a real glyph measure costs in proportion to the text it measures).
size_t breakPosition(const std::string& text, double width, const std::function<double(const std::string&)>& measure) {
    std::vector<size_t> ends;  // the character boundaries after the first character
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || !isContinuationByte(text[i])) {
            ends.push_back(i);
        }
    }
    auto fits = [&](size_t k) { return measure(text.substr(0, ends[k])) <= width; };
    size_t low = 0;  // ends[0..low) fit
    size_t high = ends.size();  // ends[high..) do not
    for (size_t step = 16; low < high; step *= 2) {
        size_t probe = std::min(high, low + step) - 1;
        if (!fits(probe)) {
            high = probe;
            break;
        }
        low = probe + 1;
    }
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (fits(mid)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == 0) {  // not even one character fits: take one anyway
        return ends.empty() ? text.size() : ends[0];
    }
    size_t last_fit = ends[low - 1];
    if (last_fit == text.size()) {
        return last_fit;
    }
    size_t last_space = text.rfind(' ', last_fit);
    if (last_space != std::string::npos && last_space > 0) {
        return last_space;
    }
    return last_fit;
}

}  // namespace

size_t characterCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) {
        n += !isContinuationByte(c);
    }
    return n;
}

double Font::widthOf(const std::string& text) const {
    return static_cast<double>(characterCount(text)) * pointSize * (bold ? 0.62 : 0.56);
}

std::string Font::description() const {
    char text[32];
    snprintf(text, sizeof(text), "%s%g", bold ? "bold " : "", pointSize);
    return text;
}

std::string truncateTail(const std::string& line, double width,
                         const std::function<double(const std::string&)>& measure) {
    if (measure(line) <= width) {
        return line;
    }
    static const std::string kEllipsis = "\u2026";
    // Character boundaries; widths grow with the prefix.
    std::vector<size_t> ends;
    for (size_t i = 1; i < line.size(); ++i) {
        if (!isContinuationByte(line[i])) {
            ends.push_back(i);
        }
    }
    auto shortened = [&](size_t end) {
        size_t keep = end;
        while (keep > 0 && line[keep - 1] == ' ') {
            --keep;
        }
        return line.substr(0, keep) + kEllipsis;
    };
    size_t low = 0;  // prefixes up to ends[low - 1] fit
    size_t high = ends.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (measure(shortened(ends[mid])) <= width) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low == 0 ? kEllipsis : shortened(ends[low - 1]);
}

std::vector<std::string> wrapText(const std::string& text, const Font& font, double width, int maxLines) {
    return wrapText(text, width, maxLines, [&font](const std::string& line) { return font.widthOf(line); });
}

std::vector<std::string> wrapText(const std::string& text, double width, int maxLines,
                                  const std::function<double(const std::string&)>& measure) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (width <= 0) {
            lines.push_back(paragraph);
        } else {
            // Each line is found in a window that grows only while the
            // whole window fits: erasing each line from the front of a long
            // paragraph (a log file's tail) would copy it once per line.
            size_t offset = 0;
            do {
                size_t window = 1024;
                size_t cut;
                while (true) {
                    std::string chunk = paragraph.substr(offset, window);
                    cut = breakPosition(chunk, width, measure);
                    if (cut < chunk.size() || offset + chunk.size() >= paragraph.size()) {
                        break;
                    }
                    window *= 2;
                }
                lines.push_back(paragraph.substr(offset, cut));
                offset += cut;
                while (offset < paragraph.size() && paragraph[offset] == ' ') {
                    ++offset;
                }
            } while (offset < paragraph.size());
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (maxLines > 0 && lines.size() > static_cast<size_t>(maxLines)) {
        lines.resize(static_cast<size_t>(maxLines));
    }
    return lines;
}

}  // namespace uikit
