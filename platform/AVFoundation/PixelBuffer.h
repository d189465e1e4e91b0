#pragma once

// A decoded picture shared between the display layer and whoever handed it
// over: a reference-counted copy of the decoder's frame. The frame's data
// stays owned by the decoder's buffer pool; the copy only holds references.

#include <memory>

struct AVFrame;

namespace av {

using PixelBufferRef = std::shared_ptr<const AVFrame>;

// A new reference to the frame's data, or null when no memory was left.
PixelBufferRef PixelBufferCreateWithFrame(const AVFrame* frame);

}  // namespace av
