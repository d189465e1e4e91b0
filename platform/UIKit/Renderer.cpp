/*
 * Draws a view tree into an SDL surface through SDL's software renderer, taking every coordinate
 * in points and turning it into pixels inside Canvas by subtracting the target origin and
 * multiplying by the scale. Clipping is a stack of rectangles, each intersected with the one below
 * it and handed to SDL. drawView walks the tree depth-first, drawing each view's background, then
 * its type-specific content from drawContent, then its children (clipped when the view clips to
 * bounds), and last its border. renderViewTree sets up SDL_ttf and a renderer for each call and
 * tears both down again. renderViewToSurface lays the window out, makes a transparent RGBA surface
 * the size of the view, renders into it and then unpremultiplies it.
 */
#include "UIKit/Renderer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "UIKit/Button.h"
#include "UIKit/DrawnTextWidth.h"
#include "UIKit/ImageView.h"
#include "UIKit/Label.h"
#include "UIKit/PngReader.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/Switch.h"
#include "UIKit/TextField.h"
#include "UIKit/TextPainter.h"
#include "UIKit/TextView.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// Steps per quarter circle; each corner adds kCornerSegments + 1 points, so an outline has 36
// points.
constexpr int kCornerSegments = 8;

// Each channel is clamped to 0..1 and rounded onto 0..255, and the colour's own alpha is
// multiplied by the inherited alpha; for example, colour alpha 0.6 at alpha 0.5 gives 0.3 * 255 =
// 76.5, which rounds to 77.
SDL_Color sdlColor(const RGBA& c, double alpha) {
    auto byte = [](double v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha * alpha)};
}

// Draws in points; everything is scaled to pixels here.
class Canvas {
  public:
    // `origin` is the point that lands on pixel (0, 0), and `scale` is the number of pixels per
    // point.
    Canvas(SDL_Renderer* renderer, double scale, Point origin)
        : renderer_(renderer), scale_(scale), origin_(origin) {}
    // renderViewTree draws nothing unless this returns true, and the painter fills `error` when it
    // does not.
    bool fontsLoaded(std::string* error) { return painter_.systemFontsAvailable(error); }

    // The width is measured at the rounded pixel font size and divided back into points, so it is
    // the width as drawn at this scale. An empty string gives 0 without asking the painter.
    double textWidth(const Font& f, const std::string& text) {
        return text.empty() ? 0 : painter_.width(text, pixels(f), f.bold) / scale_;
    }

    // A one-colour image: the PNG's coverage (alpha) drawn in `color`, as
    // symbolic icons are meant to be drawn. False when the file cannot be
    // read.
    bool symbolicImage(const std::string& path, const Rect& r, SDL_Color color) {
        // Masks are cached per path for the canvas's lifetime. An unreadable file is cached as an
        // empty image, so it is read only once and then answers false on every call.
        auto it = masks_.find(path);
        if (it == masks_.end()) {
            RGBAImage image;
            std::string error;
            if (!readPng(path, &image, &error)) {
                image = RGBAImage{};
            }
            // Setting RGB to white leaves only the coverage in alpha; the colour and alpha mods
            // below then tint white into `color`. A trailing partial pixel is left as it is.
            for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
                image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 255;
            }
            it = masks_.emplace(path, std::move(image)).first;
        }
        RGBAImage& image = it->second;
        if (image.width <= 0 || image.height <= 0) {
            return false;
        }
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 32,
                                                                  image.width * 4, SDL_PIXELFORMAT_RGBA32);
        if (!surface) {
            return false;
        }
        // Only the mask is cached; a texture is made from it and destroyed again on each call.
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
        SDL_FreeSurface(surface);
        if (!texture) {
            return false;
        }
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
        SDL_SetTextureColorMod(texture, color.r, color.g, color.b);
        SDL_SetTextureAlphaMod(texture, color.a);
        SDL_Rect dest{static_cast<int>(std::lround(px(r.minX()))), static_cast<int>(std::lround(px(r.minY()))),
                      static_cast<int>(std::lround(px(r.width()))), static_cast<int>(std::lround(px(r.height())))};
        SDL_RenderCopy(renderer_, texture, nullptr, &dest);
        SDL_DestroyTexture(texture);
        return true;
    }

    // Every pushed clip is the intersection with the clip below it, so nested clips can only
    // shrink. Each push must be matched by a popClip.
    void pushClip(const Rect& r) {
        Rect clip = clips_.empty() ? r : clips_.back().intersection(r);
        clips_.push_back(clip);
        applyClip();
    }
    void popClip() {
        clips_.pop_back();
        applyClip();
    }
    // False when no clip is pushed; true only when `r` lies wholly outside the current clip.
    bool clippedAway(const Rect& r) const { return !clips_.empty() && clips_.back().intersection(r).isEmpty(); }

    // A triangle fan runs from the centre to each pair of neighbouring outline points, and (i + 1)
    // % n closes the last triangle back onto the first point: 36 points give 36 triangles and 108
    // indices.
    void fillRoundedRect(const Rect& r, double radius, SDL_Color color) {
        if (color.a == 0 || r.isEmpty()) {
            return;
        }
        std::vector<SDL_FPoint> outline = roundedOutline(r, radius);
        std::vector<SDL_Vertex> vertices;
        vertices.push_back({{pxX(r.midX()), pxY(r.midY())}, color, {0, 0}});
        for (const auto& p : outline) {
            vertices.push_back({p, color, {0, 0}});
        }
        std::vector<int> indices;
        int n = static_cast<int>(outline.size());
        for (int i = 0; i < n; ++i) {
            indices.insert(indices.end(), {0, 1 + i, 1 + (i + 1) % n});
        }
        SDL_RenderGeometry(renderer_, nullptr, vertices.data(), static_cast<int>(vertices.size()), indices.data(),
                           static_cast<int>(indices.size()));
    }

    // Draws the ring between the outline of `r` and an outline inset by `width`. The inner radius
    // shrinks by the same amount so the curves stay concentric; for example, radius 13.5 with
    // width 0.5 gives an inner radius of 13.
    void strokeRoundedRect(const Rect& r, double radius, double width, SDL_Color color) {
        if (color.a == 0 || width <= 0 || r.isEmpty()) {
            return;
        }
        Rect inner(r.minX() + width, r.minY() + width, r.width() - 2 * width, r.height() - 2 * width);
        // The border is as thick as half the smaller side or thicker, so no hole is left and the
        // whole shape is filled.
        if (inner.width() <= 0 || inner.height() <= 0) {
            fillRoundedRect(r, radius, color);
            return;
        }
        std::vector<SDL_FPoint> outer = roundedOutline(r, radius);
        // Both outlines have the same point count, so outer[i] and in[i] pair up; the vertices are
        // interleaved as outer, inner.
        std::vector<SDL_FPoint> in = roundedOutline(inner, std::max(0.0, radius - width));
        std::vector<SDL_Vertex> vertices;
        for (size_t i = 0; i < outer.size(); ++i) {
            vertices.push_back({outer[i], color, {0, 0}});
            vertices.push_back({in[i], color, {0, 0}});
        }
        // One quad per call: the software renderer turns pairs of
        // consecutive triangles that look like a rectangle into one filled
        // rectangle, and a corner's last triangle with a side's first made
        // it fill part of the side twice (a see-through border came out
        // darker on its inner half).
        int n = static_cast<int>(outer.size());
        for (int i = 0; i < n; ++i) {
            // Quad i joins outer i (a), inner i (a + 1), outer i + 1 (b) and inner i + 1 (b + 1);
            // the last quad wraps around to the first pair.
            int a = 2 * i;
            int b = 2 * ((i + 1) % n);
            int indices[6] = {a, b, a + 1, b, b + 1, a + 1};
            SDL_RenderGeometry(renderer_, nullptr, vertices.data(), static_cast<int>(vertices.size()), indices, 6);
        }
    }

    // A line is a quad `width` points thick; (nx, ny) is half the width along the normal. For
    // a(0,0) to b(10,0) with width 2, nx is 0 and ny is 1, so the corners lie at y = ±1. A
    // zero-length line draws nothing.
    void line(Point a, Point b, double width, SDL_Color color) {
        double dx = b.x - a.x;
        double dy = b.y - a.y;
        double length = std::hypot(dx, dy);
        if (length <= 0) {
            return;
        }
        double nx = -dy / length * width / 2;
        double ny = dx / length * width / 2;
        SDL_Vertex v[4] = {{{pxX(a.x + nx), pxY(a.y + ny)}, color, {0, 0}},
                           {{pxX(b.x + nx), pxY(b.y + ny)}, color, {0, 0}},
                           {{pxX(b.x - nx), pxY(b.y - ny)}, color, {0, 0}},
                           {{pxX(a.x - nx), pxY(a.y - ny)}, color, {0, 0}}};
        int indices[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(renderer_, nullptr, v, 4, indices, 6);
    }

    // One line of text with its top-left corner at `at`; with `fitWidth`,
    // narrowed to that width should its glyphs come out wider.
    void text(const std::string& line, Point at, const Font& f, SDL_Color color, double fitWidth = 0) {
        if (line.empty() || color.a == 0) {
            return;
        }
        // The painter renders at the pixel font size, so the surface is already in pixels and sets
        // the destination size unscaled.
        SDL_Surface* surface = painter_.render(line, pixels(f), f.bold, color);
        if (!surface) {
            return;
        }
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
        if (texture) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            SDL_SetTextureAlphaMod(texture, color.a);
            SDL_Rect dest{static_cast<int>(std::lround(pxX(at.x))), static_cast<int>(std::lround(pxY(at.y))), surface->w,
                          surface->h};
            // The limit is floored to whole pixels, and a fitWidth of 0 never narrows. Text is
            // only ever squeezed, never widened, with linear filtering.
            int fit = static_cast<int>(std::floor(px(fitWidth)));
            if (fit > 0 && dest.w > fit) {
                SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
                dest.w = fit;
            }
            SDL_RenderCopy(renderer_, texture, nullptr, &dest);
            SDL_DestroyTexture(texture);
        }
        // The surface is freed whether or not a texture could be made from it.
        SDL_FreeSurface(surface);
    }

    // Wrapped text inside `box`, vertically centred or from the top; with
    // `ellipsis`, one line that is too wide ends in "…".
    void textBlock(const std::string& content, const Rect& box, const Font& f, SDL_Color color,
                   TextAlignment alignment, int maxLines, double lineSpacing, bool centred, bool ellipsis = false) {
        if (content.empty()) {
            return;
        }
        auto measure = [this, &f](const std::string& s) { return textWidth(f, s); };
        // With maxLines of 1 the width given to wrapText is 0, and cutting the line to the box
        // width is left to the ellipsis step.
        std::vector<std::string> lines = wrapText(content, maxLines == 1 ? 0 : box.width(), maxLines, measure);
        if (ellipsis && lines.size() == 1) {
            lines[0] = truncateTail(lines[0], box.width(), measure);
        }
        double line_height = f.lineHeight();
        // The height is n lines plus n - 1 gaps: 3 lines of height 20 with spacing 4 give 68, and
        // centred in a box 100 high they start 16 below its top.
        double total = static_cast<double>(lines.size()) * line_height +
                       static_cast<double>(lines.size() > 0 ? lines.size() - 1 : 0) * lineSpacing;
        double y = centred ? box.minY() + (box.height() - total) / 2 : box.minY();
        // Lines that overflow the box, including centred text taller than the box, are cut at its
        // edges.
        pushClip(box);
        for (const auto& l : lines) {
            alignedLine(l, box.minX(), box.width(), y, f, color, alignment);
            y += line_height + lineSpacing;
        }
        popClip();
    }

    // One line in the line box whose top is `top`, placed across `width`
    // from `left` as `alignment` says; with `fit`, never wider than `width`.
    void alignedLine(const std::string& line, double left, double width, double top, const Font& f, SDL_Color color,
                     TextAlignment alignment, bool fit = false) {
        // Center and Right placement use the width measured at this scale. With `fit`, the text
        // never starts left of `left` and is squeezed to `width`. The glyph top is the line-box
        // top moved by drawnLineTop.
        double x = left;
        if (alignment == TextAlignment::Center) {
            x += (width - textWidth(f, line)) / 2;
        } else if (alignment == TextAlignment::Right) {
            x += width - textWidth(f, line);
        }
        text(line, Point{fit ? std::max(x, left) : x, top + drawnLineTop(f)}, f, color,
             fit ? width : 0);
    }

  private:
    // Converts a point size to whole pixels, never below 1: 17 points at scale 2 give 34, and 0.3
    // points at scale 1 give 1.
    int pixels(const Font& f) const { return std::max(1, static_cast<int>(std::lround(f.pointSize * scale_))); }
    // pxX and pxY convert positions and subtract the origin; px converts lengths, which have no
    // origin.
    float pxX(double points) const { return static_cast<float>((points - origin_.x) * scale_); }
    float pxY(double points) const { return static_cast<float>((points - origin_.y) * scale_); }
    float px(double points) const { return static_cast<float>(points * scale_); }

    // The radius is clamped to half the smaller side. Corners run top-right, bottom-right,
    // bottom-left, top-left (y pointing down), each sweeping a quarter turn from its start angle.
    // The points come back already in pixels. With radius 0, the points of each corner coincide.
    std::vector<SDL_FPoint> roundedOutline(const Rect& r, double radius) const {
        radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
        struct Corner {
            double cx, cy, start;
        };
        const Corner corners[4] = {{r.maxX() - radius, r.minY() + radius, -M_PI / 2},
                                   {r.maxX() - radius, r.maxY() - radius, 0},
                                   {r.minX() + radius, r.maxY() - radius, M_PI / 2},
                                   {r.minX() + radius, r.minY() + radius, M_PI}};
        std::vector<SDL_FPoint> points;
        for (const Corner& c : corners) {
            for (int i = 0; i <= kCornerSegments; ++i) {
                double angle = c.start + (M_PI / 2) * i / kCornerSegments;
                points.push_back({pxX(c.cx + radius * std::cos(angle)), pxY(c.cy + radius * std::sin(angle))});
            }
        }
        return points;
    }

    void applyClip() {
        // SDL_RenderSetClipRect with null switches clipping off, which is what an empty stack
        // means.
        if (clips_.empty()) {
            SDL_RenderSetClipRect(renderer_, nullptr);
            return;
        }
        const Rect& c = clips_.back();
        SDL_Rect rect{static_cast<int>(std::floor(pxX(c.minX()))), static_cast<int>(std::floor(pxY(c.minY()))),
                      static_cast<int>(std::ceil(px(c.width()))), static_cast<int>(std::ceil(px(c.height())))};
        // An empty intersection must still become a rectangle; passing null here would switch
        // clipping off and let everything draw.
        if (rect.w <= 0 || rect.h <= 0) {
            rect = {0, 0, 1, 1};  // nothing visible: a 1-pixel corner stands for empty
            rect.w = 0;
        }
        SDL_RenderSetClipRect(renderer_, &rect);
    }

    SDL_Renderer* renderer_;
    double scale_;
    Point origin_;
    // The text painter shared through sharedTextPainter(), held by reference.
    TextPainter& painter_ = sharedTextPainter();
    // A canvas lasts one render call, so icon files are read afresh for each snapshot.
    std::map<std::string, RGBAImage> masks_;
    std::vector<Rect> clips_;
};

// The track is a fixed 51×31 pill (radius 15.5 is half its height), placed at the left of `r` and
// centred vertically. The 27-point knob keeps a 2-point margin: when on it sits at minX + 22, when
// off at minX + 2.
void drawSwitch(Canvas& canvas, const Switch& s, const Rect& r, UserInterfaceStyle style, double alpha) {
    Rect track(r.minX(), r.minY() + (r.height() - 31) / 2, 51, 31);
    if (s.isOn()) {
        Color tint = s.onTintColor().value_or(Color::systemGreen());
        canvas.fillRoundedRect(track, 15.5, sdlColor(tint.resolved(style), alpha));
    } else {
        canvas.fillRoundedRect(track, 15.5, sdlColor(Color::withWhite(0.91, 1).resolved(style), alpha));
    }
    double knob_x = s.isOn() ? track.maxX() - 29 : track.minX() + 2;
    Rect knob(knob_x, track.minY() + 2, 27, 27);
    canvas.fillRoundedRect(knob, 13.5, sdlColor(RGBA{1, 1, 1, 1}, alpha));
    // A hairline at 15% black, drawn over the white fill, marks the knob's edge.
    canvas.strokeRoundedRect(knob, 13.5, 0.5, sdlColor(RGBA{0, 0, 0, 0.15}, alpha));
}

// Spokes run from 7 to 14 points out from the centre, 3 points wide and evenly spaced.
void drawSpinner(Canvas& canvas, const ActivityIndicatorView& spinner, const Rect& r, UserInterfaceStyle style,
                 double alpha) {
    Point c = r.center();
    RGBA spokes = Color::dynamic(Color::withWhite(0.3, 1), Color::withWhite(0.85, 1)).resolved(style);
    const int n = ActivityIndicatorView::kSpokes;
    for (int i = 0; i < n; ++i) {
        double angle = i * 2 * M_PI / n;
        Point a{c.x + 7 * std::cos(angle), c.y + 7 * std::sin(angle)};
        Point b{c.x + 14 * std::cos(angle), c.y + 14 * std::sin(angle)};
        // The leading spoke is the darkest; the ones behind it fade.
        int behind = (spinner.step() + n - 1 - i) % n;
        spokes.alpha = 0.86 - 0.08 * behind;
        canvas.line(a, b, 3, sdlColor(spokes, alpha));
    }
}

// Declared ahead so that drawImage can fall back to it.
void drawImagePlaceholder(Canvas& canvas, const std::string& name, const Rect& r, UserInterfaceStyle style,
                          double alpha);

// The bundle's icon file, or a placeholder for an asset the bundle lacks.
void drawImage(Canvas& canvas, const Image& image, const Rect& r, const Color& color, UserInterfaceStyle style,
               double alpha) {
    // The placeholder is drawn both for an image with no path and for a file that symbolicImage
    // could not read.
    if (!image.path().empty() && canvas.symbolicImage(image.path(), r, sdlColor(color.resolved(style), alpha))) {
        return;
    }
    drawImagePlaceholder(canvas, image.name(), r, style, alpha);
}

// An image asset the bundle lacks: a frame with its name.
void drawImagePlaceholder(Canvas& canvas, const std::string& name, const Rect& r, UserInterfaceStyle style,
                          double alpha) {
    // A grey 1-point frame with radius 4, holding the name in 8-point text of up to two centred
    // lines with 2-point side margins.
    Rect box = r;
    canvas.strokeRoundedRect(box, 4, 1, sdlColor(Color::gray().resolved(style), alpha));
    canvas.textBlock(name, Rect(box.minX() + 2, box.minY(), box.width() - 4, box.height()), Font::systemFont(8),
                     sdlColor(Color::gray().resolved(style), alpha), TextAlignment::Center, 2, 0, true);
}

// The first matching type wins, so the order of the checks matters for a class derived from
// another listed here. Views of other types get only the background and border drawn by drawView.
void drawContent(Canvas& canvas, View& view, const Rect& r, UserInterfaceStyle style, double alpha) {
    if (auto* label = dynamic_cast<Label*>(&view)) {
        // Labels are centred vertically, and only a one-line label ends in an ellipsis.
        canvas.textBlock(label->text(), r, label->displayFont(), sdlColor(label->displayColor().resolved(style), alpha),
                         label->displayAlignment(), label->numberOfLines(), label->lineSpacing(), true,
                         label->numberOfLines() == 1);
    } else if (auto* field = dynamic_cast<TextField*>(&view)) {
        // displayRect is in the field's own coordinates and is moved onto `r`.
        Rect local = field->displayRect();
        Rect box(r.minX() + local.minX(), r.minY() + local.minY(), local.width(), local.height());
        Color color = field->text().empty() ? field->placeholderColor() : field->textColor();
        const EditableText& edit = field->editableText();
        const Font& font = field->font();
        const std::string shown = field->displayText();
        double h = font.lineHeight();
        // Where the text starts: moved left by the field's scroll while it
        // edits a text wider than the field, else placed by its alignment.
        double start = box.minX();
        bool scrolling = field->isTextScrolling();
        if (scrolling) {
            // The field's scroll, nudged to keep the caret in view should the
            // glyphs at this scale come out a little wider or narrower than
            // the field measured them.
            double room = std::max(0.0, box.width() - TextField::kCaretWidth);
            double caret = canvas.textWidth(font, field->displayPrefix(edit.caret()));
            double shift = std::clamp(field->textScrollOffset(), caret - room, caret);
            start -= std::clamp(shift, 0.0, std::max(0.0, canvas.textWidth(font, shown) - room));
        } else if (field->textAlignment() == TextAlignment::Center) {
            start += (box.width() - canvas.textWidth(font, shown)) / 2;
        } else if (field->textAlignment() == TextAlignment::Right) {
            start += box.width() - canvas.textWidth(font, shown);
        }
        // Maps a text offset to an x position by measuring the shown prefix at this scale.
        auto caretX = [&](size_t offset) { return start + canvas.textWidth(font, field->displayPrefix(offset)); };
        canvas.pushClip(box);
        // The selection is filled at 30% blue before the text, so the text lies on top of it; it
        // is one line height tall, centred in the box.
        if (field->isEditing() && edit.hasSelection()) {
            double from = caretX(edit.selectionStart());
            canvas.fillRoundedRect(Rect(from, box.midY() - h / 2, caretX(edit.selectionEnd()) - from, h), 0,
                                   sdlColor(Color::systemBlue().resolved(style), alpha * 0.3));
        }
        // While scrolling, one left-aligned line is drawn from `start` out to the box's right
        // edge, and the clip hides what lies left of the box.
        if (scrolling) {
            canvas.alignedLine(shown, start, box.maxX() - start, box.midY() - h / 2, font,
                               sdlColor(color.resolved(style), alpha), TextAlignment::Left);
        } else {
            canvas.textBlock(shown, box, font, sdlColor(color.resolved(style), alpha), field->textAlignment(), 1, 0,
                             true);
        }
        canvas.popClip();
        // The caret is drawn after popClip, so it is not cut at the box edge. It is 2 points wide
        // and centred on x + 1, so it covers x to x + 2.
        if (field->isEditing() && !edit.hasSelection()) {
            double x = caretX(edit.caret());
            canvas.line({x + 1, box.midY() - h / 2}, {x + 1, box.midY() + h / 2}, 2,
                        sdlColor(Color::systemBlue().resolved(style), alpha));
        }
    } else if (auto* text_view = dynamic_cast<TextView*>(&view)) {
        // The view's own lines, so that what is drawn is as high as its
        // content; only those that reach into the text area between the
        // vertical insets are drawn: of a line that lies in an inset only the
        // tips of its glyphs would show, as stray dots.
        const Font& font = text_view->font();
        const std::vector<std::string>& lines = text_view->lines();
        double left = r.minX() + TextView::kHorizontalInset;
        double width = r.width() - 2 * TextView::kHorizontalInset;
        double line_height = font.lineHeight();
        double top = r.minY() + TextView::kVerticalInset - text_view->contentOffset().y;
        double area_top = r.minY() + TextView::kVerticalInset;
        double area_bottom = r.maxY() - TextView::kVerticalInset;
        size_t first = static_cast<size_t>(std::max(0.0, std::floor((area_top - top) / line_height)));
        SDL_Color color = sdlColor(text_view->textColor().resolved(style), alpha);
        canvas.pushClip(r);
        for (size_t i = first; i < lines.size(); ++i) {
            double y = top + static_cast<double>(i) * line_height;
            // The small tolerance keeps rounding from letting in a line whose top sits exactly on
            // the area's bottom.
            if (y + 1e-6 >= area_bottom) {  // a line that starts where the area ends is out
                break;
            }
            // Broken where the glyphs drawn at one pixel per point stop
            // fitting: at another scale, whole pixel font sizes may come out
            // a little wider.
            canvas.alignedLine(lines[i], left, width, y, font, color, text_view->textAlignment(), true);
        }
        canvas.popClip();
    } else if (auto* toggle = dynamic_cast<Switch*>(&view)) {
        drawSwitch(canvas, *toggle, r, style, alpha);
    } else if (auto* image_view = dynamic_cast<ImageView*>(&view)) {
        // Center mode draws the image at its own size in the middle of `r`; every other mode
        // stretches it to `r`. The tint defaults to dark grey.
        if (image_view->image()) {
            Size size = image_view->image()->size();
            Rect box = image_view->contentMode() == ContentMode::Center
                               ? Rect(r.midX() - size.width / 2, r.midY() - size.height / 2, size.width, size.height)
                               : r;
            drawImage(canvas, *image_view->image(), box, image_view->tintColor().value_or(Color::darkGray()), style,
                      alpha);
        }
    } else if (auto* button = dynamic_cast<Button*>(&view)) {
        // Only a button with an empty title and an image draws here: the image at its own size,
        // centred and tinted with the title colour.
        if (button->currentTitle().empty() && button->currentImage()) {
            Size size = button->currentImage()->size();
            drawImage(canvas, *button->currentImage(),
                      Rect(r.midX() - size.width / 2, r.midY() - size.height / 2, size.width, size.height),
                      button->currentTitleColor(), style, alpha);
        }
    } else if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&view)) {
        drawSpinner(canvas, *spinner, r, style, alpha);
    }
}

void drawView(Canvas& canvas, View& view, double parentAlpha) {
    // Alpha multiplies down the tree; below 0.01 the whole subtree is skipped, so a view at 0.01
    // under a parent at 0.5 (0.005) is not drawn at all.
    double alpha = parentAlpha * view.alpha();
    if (view.isHidden() || alpha < 0.01) {
        return;
    }
    // The bounds are converted with a null destination, into the same space as target.origin in
    // renderViewToSurface.
    Rect r = view.convertRect(view.bounds(), nullptr);
    UserInterfaceStyle style = view.effectiveStyle();
    double radius = view.layer().cornerRadius();
    bool clips = view.clipsToBounds();
    // Only a non-clipping leaf wholly outside the clip is skipped; a view with subviews is still
    // walked, because its children may lie outside its own rectangle.
    if (!clips && canvas.clippedAway(r) && view.subviews().empty()) {
        return;
    }
    // The view's own background colour is used before the layer's, and the layer colour is used as
    // it is, without resolving it for the style.
    if (view.backgroundColor()) {
        canvas.fillRoundedRect(r, radius, sdlColor(view.backgroundColor()->resolved(style), alpha));
    } else if (view.layer().backgroundColor()) {
        canvas.fillRoundedRect(r, radius, sdlColor(*view.layer().backgroundColor(), alpha));
    }
    // Content is drawn before this view's clip is pushed, so the clip cuts only the children.
    drawContent(canvas, view, r, style, alpha);
    if (clips) {
        canvas.pushClip(r);
    }
    // The loop walks a copy of the subview list, so a change to that list during drawing does not
    // disturb it.
    for (const auto& child : std::vector<std::shared_ptr<View>>(view.subviews())) {
        drawView(canvas, *child, alpha);
    }
    if (clips) {
        canvas.popClip();
    }
    // The border is drawn last, over the content and children, and outside this view's own clip.
    if (view.layer().borderWidth() > 0 && view.layer().borderColor(style)) {
        canvas.strokeRoundedRect(r, radius, view.layer().borderWidth(),
                                 sdlColor(*view.layer().borderColor(style), alpha));
    }
}


// SDL blends colour channels as src*a + dst*(1-a): over transparency the
// colours come out multiplied by their alpha.
void unpremultiply(SDL_Surface* surface) {
    // Each colour channel is divided by alpha with rounding and capped at 255: c = 64 with a = 128
    // gives (16320 + 64) / 128 = 128. Alpha 0 and 255 are left alone. The pixels are read as four
    // bytes with alpha last, as an RGBA32 surface lays them out.
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            Uint8* p = row + 4 * x;
            Uint8 a = p[3];
            if (a == 0 || a == 255) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<Uint8>(std::min(255, (p[c] * 255 + a / 2) / a));
            }
        }
    }
    SDL_UnlockSurface(surface);
}

}  // namespace

bool renderViewTree(View& view, const RenderTarget& target, std::string* error) {
    // Scales outside (0, 8] and a missing surface are refused. `error` is written only on failure.
    if (!target.surface || target.scale <= 0 || target.scale > 8) {
        *error = "nothing to draw at that size";
        return false;
    }
    // SDL_ttf is started and stopped around every call, and the renderer is destroyed on every
    // path that made one.
    if (TTF_Init() != 0) {
        *error = std::string("SDL_ttf: ") + TTF_GetError();
        return false;
    }
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target.surface);
    if (!renderer) {
        *error = std::string("SDL: ") + SDL_GetError();
        TTF_Quit();
        return false;
    }
    bool ok = false;
    {
        Canvas canvas(renderer, target.scale, target.origin);
        if (canvas.fontsLoaded(error)) {
            // The clear is done before blending is switched on and before any clip is pushed.
            if (target.clear) {
                SDL_Color c = sdlColor(*target.clear, 1);
                SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
                SDL_RenderClear(renderer);
            }
            SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
            // What lies wholly outside the surface is not drawn at all: a
            // small area drawn again costs little however large the tree.
            canvas.pushClip(Rect(target.origin.x, target.origin.y, target.surface->w / target.scale,
                                 target.surface->h / target.scale));
            drawView(canvas, view, 1);
            canvas.popClip();
            // Flushes the drawing into the target surface.
            SDL_RenderPresent(renderer);
            ok = true;
        }
    }
    SDL_DestroyRenderer(renderer);
    TTF_Quit();
    return ok;
}

// Lays the window out first, so frames are current. The pixel size is the frame times the scale,
// rounded: 375×812 at scale 2 gives 750×1624. The caller owns the returned surface; on failure the
// result is null and `error` is set.
SDL_Surface* renderViewToSurface(View& view, double scale, std::string* error) {
    if (Window* window = view.window()) {
        window->layoutIfNeeded();
    }
    Rect frame = view.convertRect(view.bounds(), nullptr);
    int width = static_cast<int>(std::lround(frame.width() * scale));
    int height = static_cast<int>(std::lround(frame.height() * scale));
    if (width <= 0 || height <= 0 || scale <= 0 || scale > 8) {
        *error = "nothing to draw at that size";
        return nullptr;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        *error = std::string("SDL: ") + SDL_GetError();
        return nullptr;
    }
    RenderTarget target;
    target.surface = surface;
    target.scale = scale;
    target.origin = frame.origin;
    // A transparent clear leaves alpha 0 wherever the view paints nothing.
    target.clear = RGBA{0, 0, 0, 0};
    if (!renderViewTree(view, target, error)) {
        SDL_FreeSurface(surface);
        return nullptr;
    }
    // Blending over that transparent clear left the colours multiplied by their alpha, and this
    // divides it back out.
    unpremultiply(surface);
    return surface;
}

}  // namespace uikit
