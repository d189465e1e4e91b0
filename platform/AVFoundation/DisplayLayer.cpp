/*
 * Keeps the state of one display layer under a recursive mutex, and hands each accepted picture to
 * a presenter while the layer is attached to a window. enqueue checks the format, counts the
 * picture, stores it as the last one and draws it. setOverlay and redisplay redraw that last
 * picture with the current gravity and overlay. attachToWindow and removeFromSuperlayer create and
 * drop the presenter, so drawing happens only between them.
 */
#include "AVFoundation/DisplayLayer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "AVFoundation/DisplayPresenter.h"

namespace av {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

uint8_t clamp_byte(int v) {
    return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}

// Limited-range BT.601, as the decoders deliver it.
void yuv_to_rgb(int y, int u, int v, uint8_t* rgb) {
    // The offsets remove the black level of 16 and centre chroma at 128, and the coefficients are
    // scaled by 256 with 128 added for rounding before the shift. Example: y=235, u=v=128 gives
    // c=219, and 298*219+128=65390, which shifted by 8 is 255, so white; y=16 gives 0, so black.
    int c = y - 16, d = u - 128, e = v - 128;
    rgb[0] = clamp_byte((298 * c + 409 * e + 128) >> 8);
    rgb[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = clamp_byte((298 * c + 516 * d + 128) >> 8);
}

}  // namespace

bool DisplayLayerSupportsFormat(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

DisplayLayer::DisplayLayer() = default;
DisplayLayer::~DisplayLayer() = default;

void DisplayLayer::enqueue(PixelBufferRef buffer) {
    if (!buffer) {
        return;
    }
    Lock lock(mutex_);
    if (status_ == DisplayLayerStatus::Failed) {
        return;  // a failed layer shows nothing until it is flushed
    }
    // A refused format still counts, but pictures dropped while the layer is failed do not.
    ++frame_count_;
    if (!DisplayLayerSupportsFormat(buffer->format)) {
        status_ = DisplayLayerStatus::Failed;
        return;
    }
    status_ = DisplayLayerStatus::Rendering;
    // The previous picture's reference is released here, and last_ keeps the newest picture for
    // redraws and snapshots.
    last_ = std::move(buffer);
    if (presenter_) {
        presenter_->draw(last_.get(), gravity_, overlay_);
    }
}

DisplayLayerStatus DisplayLayer::status() const {
    Lock lock(mutex_);
    return status_;
}

void DisplayLayer::flush() {
    Lock lock(mutex_);
    status_ = DisplayLayerStatus::Unknown;
    // Setting the status back to Unknown makes enqueue accept pictures again; the frame count and
    // the overlay stay.
    last_.reset();
}

void DisplayLayer::setFrame(LayerRect frame) {
    Lock lock(mutex_);
    frame_ = frame;
}

LayerRect DisplayLayer::frame() const {
    Lock lock(mutex_);
    return frame_;
}

void DisplayLayer::setVideoGravity(VideoGravity gravity) {
    Lock lock(mutex_);
    gravity_ = gravity;
}

VideoGravity DisplayLayer::videoGravity() const {
    Lock lock(mutex_);
    return gravity_;
}

void DisplayLayer::setBackgroundBlack(bool black) {
    Lock lock(mutex_);
    background_black_ = black;
}

bool DisplayLayer::backgroundBlack() const {
    Lock lock(mutex_);
    return background_black_;
}

void DisplayLayer::attachToWindow(uint32_t sdl_window_id) {
    Lock lock(mutex_);
    window_id_ = sdl_window_id;
    // Replacing the presenter destroys the old one, whose destructor releases its textures; an id
    // of 0 detaches the layer.
    presenter_ = sdl_window_id ? std::make_unique<DisplayPresenter>(sdl_window_id) : nullptr;
}

void DisplayLayer::removeFromSuperlayer() {
    Lock lock(mutex_);
    window_id_ = 0;
    presenter_.reset();
}

bool DisplayLayer::hasSuperlayer() const {
    Lock lock(mutex_);
    return window_id_ != 0;
}

uint32_t DisplayLayer::windowId() const {
    Lock lock(mutex_);
    return window_id_;
}

void DisplayLayer::releaseRendererResources() {
    Lock lock(mutex_);
    if (presenter_) {
        presenter_->releaseTexture();
    }
}

void DisplayLayer::setOverlay(OverlayImageRef overlay) {
    Lock lock(mutex_);
    // Overlays are compared by pointer, not by contents, so handing over the same object again
    // causes no redraw.
    if (overlay == overlay_) {
        return;
    }
    overlay_ = std::move(overlay);
    if (presenter_) {
        presenter_->draw(last_.get(), gravity_, overlay_);
    }
}

OverlayImageRef DisplayLayer::overlay() const {
    Lock lock(mutex_);
    return overlay_;
}

void DisplayLayer::redisplay() {
    Lock lock(mutex_);
    // With neither a picture nor an overlay nothing is drawn, so an exposed window is not cleared
    // to black.
    if (presenter_ && (last_ || overlay_)) {
        presenter_->draw(last_.get(), gravity_, overlay_);
    }
}

uint64_t DisplayLayer::frameCount() const {
    Lock lock(mutex_);
    return frame_count_;
}

PixelBufferRef DisplayLayer::lastBuffer() const {
    Lock lock(mutex_);
    return last_;
}

bool DisplayLayer::writeSnapshot(const std::string& path, std::string* error) const {
    // The buffer is copied under the lock as its own reference, so a picture enqueued meanwhile
    // cannot free the data being read.
    PixelBufferRef frame = lastBuffer();
    if (!frame) {
        *error = "no picture to snapshot";
        return false;
    }
    const int w = frame->width, h = frame->height;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // Chroma rows and columns are halved, because only 4:2:0 planar formats are accepted, with
        // one chroma sample for each 2x2 block.
        const uint8_t* py = frame->data[0] + y * frame->linesize[0];
        const uint8_t* pu = frame->data[1] + (y / 2) * frame->linesize[1];
        const uint8_t* pv = frame->data[2] + (y / 2) * frame->linesize[2];
        for (int x = 0; x < w; ++x) {
            yuv_to_rgb(py[x], pu[x / 2], pv[x / 2], &rgb[(static_cast<size_t>(y) * w + x) * 3]);
        }
    }
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    fprintf(out, "P6\n%d %d\n255\n", w, h);
    bool ok = fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    // fclose is called even after a short write, and its failure also fails the snapshot.
    ok = (fclose(out) == 0) && ok;
    if (!ok) {
        *error = "cannot write " + path;
    }
    return ok;
}

}  // namespace av
