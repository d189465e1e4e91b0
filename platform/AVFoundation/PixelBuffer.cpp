/*
 * Wraps a clone of a decoder frame in a shared pointer whose deleter frees the clone, which drops
 * its references to the data.
 */
#include "AVFoundation/PixelBuffer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

PixelBufferRef PixelBufferCreateWithFrame(const AVFrame* frame) {
    if (!frame) {
        return nullptr;
    }
    AVFrame* copy = av_frame_clone(frame);
    if (!copy) {
        return nullptr;
    }
    return PixelBufferRef(copy, [](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
}

}  // namespace av
