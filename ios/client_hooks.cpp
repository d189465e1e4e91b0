/*
 * Holds the process-wide state behind the C hooks that the mirroring client calls: the last run
 * status and its observer, the hardware-decoding test switch, the frame counters and the frame
 * display. The status and the switch are atomics; the counters and the display each have their own
 * mutex. Frames pass from ios_render_hardware_frame, which counts them, to
 * ios_display_pixel_buffer, which hands them to the registered display.
 */
#include "client_hooks.h"

#include "hook_callback.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::atomic<int> current_status{ClientStatusStopped};
std::atomic<bool> hardware_decoding{false};

HookCallback<ClientStatusCallback>& status_callback() {
    static auto* callback = new HookCallback<ClientStatusCallback>();
    return *callback;
}

std::mutex frames_mutex;
// All counters start at zero, and last_format starts at -1, the mark for no frame yet; the reset
// restores these same values.
RenderedHardwareFrames frames = {0, 0, 0, 0, 0, -1};

std::mutex display_mutex;
std::shared_ptr<PixelBufferDisplay> pixel_buffer_display;

}  // namespace

void set_client_status_callback(ClientStatusCallback callback) {
    status_callback().Set(std::move(callback));
}

int client_status(void) {
    return current_status.load();
}

extern "C" void ios_client_status_changed(int status) {
    // The status is stored before the observer runs, so an observer that reads client_status sees
    // the new value.
    current_status.store(status);
    status_callback().Call(status);
}

extern "C" float ios_screen_scale(void) {
    return 1.0f;
}

void set_hardware_decoding_enabled(bool enabled) {
    hardware_decoding.store(enabled);
}

extern "C" bool ios_hardware_decoding_enabled(void) {
    return hardware_decoding.load();
}

extern "C" void ios_render_hardware_frame(AVFrame* frame) {
    if (!frame) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(frames_mutex);
        ++frames.count;
        if (frame->data[3]) {
            ++frames.with_pixel_buffer;
        }
        frames.last_width = frame->width;
        frames.last_height = frame->height;
        frames.last_format = frame->format;
    }
    // Frames decoded here are software frames with nothing in plane 3: the
    // decoded frame itself stands for the pixel buffer.
    ios_display_pixel_buffer(frame);
}

void set_pixel_buffer_display(PixelBufferDisplay display) {
    // The shared_ptr lets a reader keep the display alive after it releases the lock, and an empty
    // function becomes null.
    auto replacement = display ? std::make_shared<PixelBufferDisplay>(std::move(display)) : nullptr;
    std::lock_guard<std::mutex> lock(display_mutex);
    pixel_buffer_display = std::move(replacement);
}

extern "C" void ios_display_pixel_buffer(AVFrame* pixel_buffer) {
    if (!pixel_buffer) {
        return;
    }
    std::shared_ptr<PixelBufferDisplay> display;
    {
        std::lock_guard<std::mutex> lock(display_mutex);
        // The copy is taken under the lock, but the display runs outside it, so a display that
        // calls set_pixel_buffer_display does not deadlock. The displayed count covers only frames
        // for which a display was present.
        display = pixel_buffer_display;
    }
    if (!display) {
        return;  // no window to show it in yet: dropped
    }
    (*display)(pixel_buffer);
    std::lock_guard<std::mutex> lock(frames_mutex);
    ++frames.displayed;
}

RenderedHardwareFrames rendered_hardware_frames(void) {
    std::lock_guard<std::mutex> lock(frames_mutex);
    return frames;
}

void reset_rendered_hardware_frames(void) {
    std::lock_guard<std::mutex> lock(frames_mutex);
    frames = {0, 0, 0, 0, 0, -1};
}
