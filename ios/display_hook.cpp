#include "display_hook.h"

#include <mutex>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "Foundation/Log.h"
#include "UIKit/SDLWindowProxy.h"

namespace {

std::mutex layer_mutex;
std::shared_ptr<av::DisplayLayer> display_layer;
// The newest picture that found no window. The window appears only after the
// first picture, and a screen that does not change sends no second one: this
// one is shown as soon as the window is there.
av::PixelBufferRef pending_picture;

// A layer attached to the first SDL window, or null when there is none yet
// (the fresh layer is kept and tried again with the next frame).
std::shared_ptr<av::DisplayLayer> attached_layer(bool hardware_frame) {
    std::lock_guard<std::mutex> lock(layer_mutex);
    if (display_layer && display_layer->hasSuperlayer()) {
        return display_layer;
    }
    if (display_layer) {
        display_layer->removeFromSuperlayer();
    }
    display_layer = std::make_shared<av::DisplayLayer>();
    display_layer->setVideoGravity(av::VideoGravity::ResizeAspect);
    auto window = uikit::SDLWindowProxy::firstWindowWithClassName("SDL_");
    if (!window) {
        return nullptr;
    }
    auto controller = window->rootViewController();
    uikit::ProxyRect bounds = controller->viewBounds();
    display_layer->setFrame({bounds.x, bounds.y, bounds.width, bounds.height});
    controller->addDisplayLayer(display_layer);
    controller->setViewBackgroundBlack(true);
    display_layer->setBackgroundBlack(true);
    if (hardware_frame) {
        // Not after a failed hardware set-up, whose software frames come here too.
        foundation::Log("[INFO] Using hardware decoding.");
    }
    return display_layer;
}

}  // namespace

void display_layer_show_frame(AVFrame* frame) {
    display_layer_show(av::PixelBufferCreateWithFrame(frame));
}

void display_layer_show(const av::PixelBufferRef& buffer) {
    if (!buffer) {
        return;
    }
    std::shared_ptr<av::DisplayLayer> layer = attached_layer(buffer->format == AV_PIX_FMT_VIDEOTOOLBOX);
    {
        std::lock_guard<std::mutex> lock(layer_mutex);
        pending_picture = layer ? nullptr : buffer;
    }
    if (!layer) {
        return;
    }
    if (layer->status() == av::DisplayLayerStatus::Failed) {
        layer->flush();
    }
    layer->enqueue(buffer);
}

void display_layer_show_pending(void) {
    av::PixelBufferRef buffer;
    {
        std::lock_guard<std::mutex> lock(layer_mutex);
        buffer.swap(pending_picture);
    }
    display_layer_show(buffer);
}

std::shared_ptr<av::DisplayLayer> shared_display_layer(void) {
    std::lock_guard<std::mutex> lock(layer_mutex);
    return display_layer;
}

bool display_layer_write_snapshot(const std::string& path, std::string* error) {
    std::shared_ptr<av::DisplayLayer> layer = shared_display_layer();
    if (!layer) {
        *error = "nothing has been displayed";
        return false;
    }
    return layer->writeSnapshot(path, error);
}
