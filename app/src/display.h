#pragma once

// The screen's renderer and its one streaming YV12 texture. A texture that
// cannot be created or updated now is kept pending and retried at the next
// render, so a transient failure loses only the frames in between.

#include <SDL.h>

#include "coords.h"
#include "opengl.h"
#include "orientation.h"

struct AVFrame;

#define VL_DISPLAY_PENDING_FLAG_TEXTURE 1
#define VL_DISPLAY_PENDING_FLAG_FRAME 2

enum vl_display_result {
    VL_DISPLAY_RESULT_OK,
    VL_DISPLAY_RESULT_PENDING,  // not done now, retried at the next render
    VL_DISPLAY_RESULT_ERROR,
};

struct vl_display {
    SDL_Renderer* renderer;
    SDL_Texture* texture;  // null until created

    struct vl_opengl gl;
    SDL_GLContext gl_context;  // only for an OpenGL renderer
    bool mipmaps;              // trilinear filtering in use

    // While the app shows the frames (hardware decoding on), the renderer is
    // never presented: each render bumps this generation instead.
    uint64_t command_generation;
    // What reached SDL from the frames, so that a check can tell whether the
    // screen drew over the app's display.
    uint64_t texture_uploads;
    uint64_t presents;

    struct {
        uint8_t flags;
        struct vl_size size;
        struct AVFrame* frame;  // allocated on first need
    } pending;
};

bool vl_display_init(struct vl_display* display, SDL_Window* window, bool mipmaps);
void vl_display_destroy(struct vl_display* display);

enum vl_display_result vl_display_set_texture_size(struct vl_display* display, struct vl_size size);
enum vl_display_result vl_display_update(struct vl_display* display, const struct AVFrame* frame);
// Draws the texture into `rect` (drawable pixels) in the given orientation.
enum vl_display_result vl_display_render(struct vl_display* display, const SDL_Rect* rect,
                                         enum vl_orientation orientation);
