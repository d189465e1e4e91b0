#pragma once

// Draws pictures into an SDL window with the window's own renderer, through a
// streaming texture of its own, and an overlay picture over them through a
// second one. The textures belong to that renderer: they must be released
// (releaseTexture) before the renderer is destroyed.

#include <cstdint>

#include "AVFoundation/DisplayLayer.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace av {

class DisplayPresenter {
  public:
    explicit DisplayPresenter(uint32_t sdl_window_id);
    ~DisplayPresenter();
    DisplayPresenter(const DisplayPresenter&) = delete;
    DisplayPresenter& operator=(const DisplayPresenter&) = delete;

    // Draws the frame (black without one), the overlay over all of it when
    // there is one, and presents. False when the window has no renderer
    // (nothing is drawn then) or drawing failed.
    bool draw(const AVFrame* frame, VideoGravity gravity, const OverlayImageRef& overlay = nullptr);
    void releaseTexture();
    bool hasTexture() const { return texture_ != nullptr; }

  private:
    bool drawFrame(SDL_Renderer* renderer, const AVFrame* frame, VideoGravity gravity, int out_w, int out_h);
    bool drawOverlay(SDL_Renderer* renderer, const OverlayImageRef& overlay);

    uint32_t window_id_;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
    SDL_Texture* overlay_texture_ = nullptr;
    // The overlay the texture holds: a new one is uploaded, the same one not.
    OverlayImageRef overlay_uploaded_;
};

}  // namespace av
