#pragma once

// The display of decoded frames over SDL's view: one display layer for the
// process, put on the SDL window's proxy view with the first frame that finds
// such a window, and rebuilt whenever it has lost its window.

#include <memory>
#include <string>

#include "AVFoundation/DisplayLayer.h"
#include "AVFoundation/PixelBuffer.h"

struct AVFrame;

// Shows the picture. A null buffer is ignored; a picture that comes before
// any SDL window exists is kept (the newest only) until one appears.
void display_layer_show(const av::PixelBufferRef& buffer);
// Shows the kept picture, if any: called once an SDL window has appeared.
void display_layer_show_pending(void);
// The same for a decoded frame, which stays owned by the caller: the layer
// takes a new reference to it. This is the app's pixel-buffer display.
void display_layer_show_frame(AVFrame* frame);

// The current layer, or null before the first frame.
std::shared_ptr<av::DisplayLayer> shared_display_layer(void);

// Writes the last shown picture as a PPM image.
bool display_layer_write_snapshot(const std::string& path, std::string* error);
