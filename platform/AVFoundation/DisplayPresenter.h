#pragma once

// Draws pictures into an SDL window with the window's own renderer, through a
// streaming texture of its own. The texture belongs to that renderer: it must
// be released (releaseTexture) before the renderer is destroyed.

#include <cstdint>

#include "AVFoundation/DisplayLayer.h"

struct SDL_Texture;

namespace av {

class DisplayPresenter {
  public:
    explicit DisplayPresenter(uint32_t sdl_window_id);
    ~DisplayPresenter();
    DisplayPresenter(const DisplayPresenter&) = delete;
    DisplayPresenter& operator=(const DisplayPresenter&) = delete;

    // Draws and presents. False when the window has no renderer (nothing is
    // drawn then) or drawing failed.
    bool draw(const AVFrame* frame, VideoGravity gravity);
    void releaseTexture();
    bool hasTexture() const { return texture_ != nullptr; }

  private:
    uint32_t window_id_;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
};

}  // namespace av
