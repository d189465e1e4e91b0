/*
 * Draws a picture and an overlay into an SDL window through the window's own renderer. draw looks
 * the window up by id each time and clears to black. drawFrame then uploads the YUV planes and
 * places them by gravity, drawOverlay blends the overlay over the whole output, and draw presents
 * the result. Both textures are created on first need, recreated when their sizes change and kept
 * between draws; the overlay is uploaded again only when a different overlay object arrives.
 */
#include "AVFoundation/DisplayPresenter.h"

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

namespace {

// Example: 1920x1080 into a 1000x1000 output with aspect gives wider false, since 1000*1080 is
// less than 1000*1920, so the width matches: 1000x562 at y=219. Aspect-fill instead matches the
// height: 1777x1000 at x=-388.
SDL_Rect fit(int frame_w, int frame_h, int out_w, int out_h, VideoGravity gravity) {
    if (gravity == VideoGravity::Resize || frame_w <= 0 || frame_h <= 0) {
        return {0, 0, out_w, out_h};
    }
    // The two aspect ratios are compared through 64-bit cross products, so no division is needed
    // and the int products cannot overflow.
    bool wider = static_cast<int64_t>(out_w) * frame_h > static_cast<int64_t>(out_h) * frame_w;
    // Aspect fits inside (bars on the long side); aspect-fill covers it.
    bool match_height = (gravity == VideoGravity::ResizeAspect) == wider;
    SDL_Rect r;
    if (match_height) {
        r.h = out_h;
        r.w = static_cast<int>(static_cast<int64_t>(out_h) * frame_w / frame_h);
    } else {
        r.w = out_w;
        r.h = static_cast<int>(static_cast<int64_t>(out_w) * frame_h / frame_w);
    }
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

}  // namespace

DisplayPresenter::DisplayPresenter(uint32_t sdl_window_id) : window_id_(sdl_window_id) {}

DisplayPresenter::~DisplayPresenter() {
    releaseTexture();
}

void DisplayPresenter::releaseTexture() {
    if (texture_) {
        SDL_DestroyTexture(texture_);
        texture_ = nullptr;
    }
    if (overlay_texture_) {
        SDL_DestroyTexture(overlay_texture_);
        overlay_texture_ = nullptr;
    }
    overlay_uploaded_.reset();
}

bool DisplayPresenter::draw(const AVFrame* frame, VideoGravity gravity, const OverlayImageRef& overlay) {
    SDL_Window* window = SDL_GetWindowFromID(window_id_);
    // The window and its renderer are looked up on every draw because either may be gone, and then
    // nothing is drawn.
    SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
    if (!renderer) {
        return false;
    }
    int out_w = 0, out_h = 0;
    // SDL returns non-zero on failure; the size it reports is the renderer's output in pixels.
    if (SDL_GetRendererOutputSize(renderer, &out_w, &out_h)) {
        return false;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (frame && !drawFrame(renderer, frame, gravity, out_w, out_h)) {
        return false;
    }
    if (overlay && !drawOverlay(renderer, overlay)) {
        return false;
    }
    SDL_RenderPresent(renderer);
    return true;
}

bool DisplayPresenter::drawFrame(SDL_Renderer* renderer, const AVFrame* frame, VideoGravity gravity, int out_w,
                                 int out_h) {
    // A texture of another size cannot take the new planes, so it is destroyed and recreated at
    // the frame's size.
    if (texture_ && (texture_width_ != frame->width || texture_height_ != frame->height)) {
        SDL_DestroyTexture(texture_);
        texture_ = nullptr;
    }
    if (!texture_) {
        texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                     frame->width, frame->height);
        if (!texture_) {
            return false;
        }
        texture_width_ = frame->width;
        texture_height_ = frame->height;
    }
    // The null rectangle updates the whole texture, and each plane goes with its own line size, so
    // rows with padding are read correctly.
    if (SDL_UpdateYUVTexture(texture_, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                             frame->linesize[1], frame->data[2], frame->linesize[2])) {
        return false;
    }
    SDL_Rect dst = fit(frame->width, frame->height, out_w, out_h, gravity);
    return SDL_RenderCopy(renderer, texture_, nullptr, &dst) == 0;
}

// The overlay covers the whole output; while a resize is under way it may
// be a little off in size until the views have been drawn at the new one.
bool DisplayPresenter::drawOverlay(SDL_Renderer* renderer, const OverlayImageRef& overlay) {
    if (overlay->width <= 0 || overlay->height <= 0 ||
        overlay->rgba.size() < static_cast<size_t>(overlay->width) * overlay->height * 4) {
        return true;  // nothing to show
    }
    if (overlay != overlay_uploaded_) {
        int w = 0, h = 0;
        // The existing overlay texture is reused only while it can be queried and still has the
        // overlay's size.
        if (overlay_texture_ && (SDL_QueryTexture(overlay_texture_, nullptr, nullptr, &w, &h) ||
                                 w != overlay->width || h != overlay->height)) {
            SDL_DestroyTexture(overlay_texture_);
            overlay_texture_ = nullptr;
        }
        if (!overlay_texture_) {
            overlay_texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                                 overlay->width, overlay->height);
            if (!overlay_texture_) {
                return false;
            }
            // With blending, transparent overlay pixels let the picture beneath show through.
            SDL_SetTextureBlendMode(overlay_texture_, SDL_BLENDMODE_BLEND);
        }
        // The marker is cleared before the upload, so after a failed upload no overlay counts as
        // present and the next draw uploads again.
        overlay_uploaded_.reset();
        if (SDL_UpdateTexture(overlay_texture_, nullptr, overlay->rgba.data(), overlay->width * 4)) {
            return false;
        }
        overlay_uploaded_ = overlay;
    }
    return SDL_RenderCopy(renderer, overlay_texture_, nullptr, nullptr) == 0;
}

}  // namespace av
