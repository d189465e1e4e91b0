#pragma once

// A layer that shows a sequence of decoded pictures: every enqueued buffer
// replaces the one on screen. It counts what it was given, keeps the last
// picture (a snapshot can be written from it) and, when attached to an SDL
// window, hands each picture to a presenter that draws it there, with the
// picture of the views above the layer (the overlay) over it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AVFoundation/PixelBuffer.h"

namespace av {

enum class DisplayLayerStatus { Unknown = 0, Rendering = 1, Failed = 2 };

enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };

struct LayerRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const LayerRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// What the views above the layer show, as one picture over the whole
// window (drawable pixels): RGBA bytes, alpha not premultiplied, rows top
// to bottom. Fully transparent where the views let the video show.
struct OverlayImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4
};
using OverlayImageRef = std::shared_ptr<const OverlayImage>;

class DisplayPresenter;

class DisplayLayer {
  public:
    DisplayLayer();
    ~DisplayLayer();

    // Shows the buffer. A buffer of a format that cannot be shown marks the
    // layer failed; flush() makes it usable again.
    void enqueue(PixelBufferRef buffer);
    DisplayLayerStatus status() const;
    // Forgets the picture on screen and any failure.
    void flush();

    void setFrame(LayerRect frame);
    LayerRect frame() const;
    void setVideoGravity(VideoGravity gravity);
    VideoGravity videoGravity() const;
    void setBackgroundBlack(bool black);
    bool backgroundBlack() const;

    // The SDL window this layer sits on (0: none). Attaching creates the
    // presenter for that window; detaching drops it.
    void attachToWindow(uint32_t sdl_window_id);
    void removeFromSuperlayer();
    bool hasSuperlayer() const;
    uint32_t windowId() const;
    // Releases what the presenter holds on the window's renderer, while the
    // renderer still exists (the window is being hidden).
    void releaseRendererResources();

    // Puts `overlay` over the pictures (null: nothing over them) and shows
    // it at once over the last picture.
    void setOverlay(OverlayImageRef overlay);
    OverlayImageRef overlay() const;
    // Draws the last picture and the overlay again (the window was exposed).
    void redisplay();

    uint64_t frameCount() const;
    PixelBufferRef lastBuffer() const;
    // Writes the last picture as a binary PPM (RGB).
    bool writeSnapshot(const std::string& path, std::string* error) const;

  private:
    mutable std::recursive_mutex mutex_;  // drawing may re-enter through SDL event watches
    DisplayLayerStatus status_ = DisplayLayerStatus::Unknown;
    LayerRect frame_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    bool background_black_ = false;
    uint32_t window_id_ = 0;
    std::unique_ptr<DisplayPresenter> presenter_;
    uint64_t frame_count_ = 0;
    PixelBufferRef last_;
    OverlayImageRef overlay_;
};

// Whether pictures of this AVPixelFormat can be shown and snapshotted.
bool DisplayLayerSupportsFormat(int format);

}  // namespace av
