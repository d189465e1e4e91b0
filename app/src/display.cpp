/*
 * Turns decoded frames into the window's image through an SDL renderer and one streaming YV12
 * texture. vl_display_init creates the renderer and, for an OpenGL renderer, a GL context so that
 * mipmaps can be generated. vl_display_set_texture_size then makes the texture, vl_display_update
 * uploads each frame, and vl_display_render draws it rotated or mirrored and presents it. A
 * texture that cannot be created, or a frame that cannot be uploaded, is recorded in the pending
 * flags (with the size or a frame reference). apply_pending retries it at the start of the next
 * render. With hardware decoding on, uploads are skipped and a present becomes a flush plus a
 * generation bump.
 */
#include "display.h"

#include <string.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "client_hooks.h"
#include "decoder.h"
#include "util/log.h"

// With hardware decoding on, the app's display hook shows every frame over
// the window: the screen's texture is neither filled nor presented, so that
// each frame is drawn once.
static bool shown_by_app(void) {
    return ios_hardware_decoding_enabled();
}

// What stands in for the renderer's present while the app shows the frames:
// nothing reaches the window. The commands queued for this render are carried
// out off screen, as a present would, so that they do not pile up in SDL
// between the app's own presents.
static void renderer_bump_command_generation(struct vl_display* display) {
    SDL_RenderFlush(display->renderer);
    ++display->command_generation;
}

// The texture takes 8-bit 4:2:0 planes, as the device's encoder sends them.
static bool is_uploadable(const AVFrame* frame) {
    // YUVJ420P has the same three 8-bit planes as YUV420P and differs only in colour range, so the
    // same plane upload serves both.
    return frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
}

static void init_opengl(struct vl_display* display, bool mipmaps) {
    vl_opengl_init(&display->gl);
    LOGI("OpenGL version: %s", display->gl.version ? display->gl.version : "(unknown)");
    if (!mipmaps) {
        LOGI("Trilinear filtering disabled");
        return;
    }
    // glGenerateMipmap needs OpenGL 3.0 or OpenGL ES 2.0.
    if (vl_opengl_version_at_least(&display->gl, 3, 0, 2, 0) && display->gl.GenerateMipmap) {
        LOGI("Trilinear filtering enabled");
        // This is the only place mipmaps becomes true, so the GL calls in create_texture and
        // update_texture run only with a context and a loaded GenerateMipmap.
        display->mipmaps = true;
    } else {
        LOGW("Trilinear filtering disabled (OpenGL 3.0+ or ES 2.0+ required)");
    }
}

bool vl_display_init(struct vl_display* display, SDL_Window* window, bool mipmaps) {
    display->renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!display->renderer) {
        LOGE("Could not create renderer: %s", SDL_GetError());
        return false;
    }

    SDL_RendererInfo renderer_info;
    int r = SDL_GetRendererInfo(display->renderer, &renderer_info);
    // A nonzero r means the info call failed; the name is then treated as unknown and the OpenGL
    // path is not taken.
    const char* renderer_name = r ? nullptr : renderer_info.name;
    LOGI("Renderer: %s", renderer_name ? renderer_name : "(unknown)");

    display->mipmaps = false;
    display->gl_context = nullptr;
    memset(&display->gl, 0, sizeof(display->gl));

    // A prefix match: "opengles2" starts with the same six characters, so an OpenGL ES renderer
    // also gets a context here.
    if (renderer_name && !strncmp(renderer_name, "opengl", 6)) {
        // The attribute must be set before the context is created to take effect on it.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        LOGD("Creating OpenGL Core Profile context");
        display->gl_context = SDL_GL_CreateContext(window);
        if (!display->gl_context) {
            LOGE("Could not create OpenGL context: %s", SDL_GetError());
            // The renderer is destroyed on this failure, so a failed init leaves nothing for
            // vl_display_destroy to release.
            SDL_DestroyRenderer(display->renderer);
            return false;
        }
        init_opengl(display, mipmaps);
    } else if (mipmaps) {
        LOGD("Trilinear filtering disabled (not an OpenGL renderer)");
    }

    display->texture = nullptr;
    display->command_generation = 0;
    display->texture_uploads = 0;
    display->presents = 0;
    display->pending.flags = 0;
    display->pending.frame = nullptr;
    return true;
}

void vl_display_destroy(struct vl_display* display) {
    // The pending frame is allocated only when a frame first has to wait, so it may still be null.
    if (display->pending.frame) {
        av_frame_free(&display->pending.frame);
    }
    if (display->gl_context) {
        SDL_GL_DeleteContext(display->gl_context);
    }
    if (display->texture) {
        SDL_DestroyTexture(display->texture);
    }
    SDL_DestroyRenderer(display->renderer);
}

static SDL_Texture* create_texture(struct vl_display* display, struct vl_size size) {
    SDL_Texture* texture = SDL_CreateTexture(display->renderer, SDL_PIXELFORMAT_YV12,
                                             SDL_TEXTUREACCESS_STREAMING, size.width, size.height);
    if (!texture) {
        LOGD("Could not create texture: %s", SDL_GetError());
        return nullptr;
    }
    if (display->mipmaps) {
        struct vl_opengl* gl = &display->gl;
        // Binding makes this texture the current GL_TEXTURE_2D, so the parameter calls below apply
        // to it. A negative LOD bias selects a finer mip level, so downscaled frames stay sharper.
        SDL_GL_BindTexture(texture, nullptr, nullptr);
        // Enable trilinear filtering for downscaling.
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gl->TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, -1.0f);
        SDL_GL_UnbindTexture(texture);
    }
    return texture;
}

enum vl_display_result vl_display_set_texture_size(struct vl_display* display, struct vl_size size) {
    // The old texture goes even if the new one fails. texture is then null, so update_texture
    // fails and frames wait as pending until apply_pending creates the texture.
    if (display->texture) {
        SDL_DestroyTexture(display->texture);
    }
    display->texture = create_texture(display, size);
    if (!display->texture) {
        // For example, if a 1080x2400 texture fails here, the size is kept and the next render
        // tries to create it again.
        display->pending.size = size;
        display->pending.flags |= VL_DISPLAY_PENDING_FLAG_TEXTURE;
        return VL_DISPLAY_RESULT_PENDING;
    }
    LOGI("Texture: %hux%hu", size.width, size.height);
    display->pending.flags &= ~VL_DISPLAY_PENDING_FLAG_TEXTURE;
    return VL_DISPLAY_RESULT_OK;
}

static bool set_pending_frame(struct vl_display* display, const AVFrame* frame) {
    if (!display->pending.frame) {
        display->pending.frame = av_frame_alloc();
        if (!display->pending.frame) {
            LOG_OOM();
            return false;
        }
    }
    // av_frame_ref needs an empty destination, so the previous reference is dropped first.
    av_frame_unref(display->pending.frame);
    int r = av_frame_ref(display->pending.frame, frame);
    if (r) {
        LOGE("Could not ref frame: %d", r);
        return false;
    }
    display->pending.flags |= VL_DISPLAY_PENDING_FLAG_FRAME;
    return true;
}

static bool update_texture(struct vl_display* display, const AVFrame* frame) {
    if (shown_by_app()) {
        // Reports success without touching SDL, so no frame goes pending and texture_uploads stays
        // unchanged while the app shows the frames.
        return true;
    }
    if (!display->texture) {
        // There is no texture yet, either never sized or its creation failed, so the caller keeps
        // the frame pending.
        return false;
    }
    int r = SDL_UpdateYUVTexture(display->texture, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                                 frame->linesize[1], frame->data[2], frame->linesize[2]);
    if (r) {
        LOGD("Could not update texture: %s", SDL_GetError());
        return false;
    }
    ++display->texture_uploads;
    if (display->mipmaps) {
        SDL_GL_BindTexture(display->texture, nullptr, nullptr);
        // The mip levels derive from the freshly uploaded base level, so they are regenerated
        // after every upload.
        display->gl.GenerateMipmap(GL_TEXTURE_2D);
        SDL_GL_UnbindTexture(display->texture);
    }
    return true;
}

enum vl_display_result vl_display_update(struct vl_display* display, const AVFrame* frame) {
    if (!vl_frame_is_hardware(frame) && !is_uploadable(frame)) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
        LOGE("Unsupported frame format: %s", name ? name : "(unknown)");
        return VL_DISPLAY_RESULT_ERROR;
    }
    // The stale frame is dropped before the upload; otherwise apply_pending would later draw the
    // older frame over this newer one.
    if (display->pending.flags & VL_DISPLAY_PENDING_FLAG_FRAME) {
        // A newer frame replaces the one still waiting.
        av_frame_unref(display->pending.frame);
        display->pending.flags &= ~VL_DISPLAY_PENDING_FLAG_FRAME;
    }
    if (update_texture(display, frame)) {
        return VL_DISPLAY_RESULT_OK;
    }
    if (!set_pending_frame(display, frame)) {
        LOGE("Could not set pending frame");
        return VL_DISPLAY_RESULT_ERROR;
    }
    return VL_DISPLAY_RESULT_PENDING;
}

static bool apply_pending(struct vl_display* display) {
    if (display->pending.flags & VL_DISPLAY_PENDING_FLAG_TEXTURE) {
        // The texture is handled before the frame, because the frame's upload needs the texture to
        // exist.
        display->texture = create_texture(display, display->pending.size);
        if (!display->texture) {
            // The flags stay set on failure, so each later render retries until it succeeds.
            return false;
        }
        LOGI("Texture: %hux%hu", display->pending.size.width, display->pending.size.height);
        display->pending.flags &= ~VL_DISPLAY_PENDING_FLAG_TEXTURE;
    }
    if (display->pending.flags & VL_DISPLAY_PENDING_FLAG_FRAME) {
        if (!update_texture(display, display->pending.frame)) {
            return false;
        }
        av_frame_unref(display->pending.frame);
        display->pending.flags &= ~VL_DISPLAY_PENDING_FLAG_FRAME;
    }
    return true;
}

static void present(struct vl_display* display) {
    if (shown_by_app()) {
        renderer_bump_command_generation(display);
    } else {
        SDL_RenderPresent(display->renderer);
        ++display->presents;
    }
}

enum vl_display_result vl_display_render(struct vl_display* display, const SDL_Rect* rect,
                                         enum vl_orientation orientation) {
    // The target is cleared even when this render returns PENDING; nothing is presented in that
    // case.
    SDL_RenderClear(display->renderer);

    if (display->pending.flags && !apply_pending(display)) {
        return VL_DISPLAY_RESULT_PENDING;
    }

    SDL_Rect dst = {rect->x, rect->y, rect->w, rect->h};
    int ret;
    if (orientation == VL_ORIENTATION_0) {
        ret = SDL_RenderCopy(display->renderer, display->texture, nullptr, &dst);
    } else {
        unsigned turns = vl_orientation_get_rotation(orientation);
        double angle = 90.0 * turns;
        SDL_RendererFlip flip = vl_orientation_is_mirror(orientation) ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
        if (turns & 1) {
            // The texture is drawn before its rotation about the rectangle's
            // centre: give it the rectangle's size turned a quarter.
            dst = {rect->x + (rect->w - rect->h) / 2, rect->y + (rect->h - rect->w) / 2, rect->h, rect->w};
        }
        ret = SDL_RenderCopyEx(display->renderer, display->texture, nullptr, &dst, angle, nullptr, flip);
    }
    if (ret) {
        LOGE("Could not render texture: %s", SDL_GetError());
        return VL_DISPLAY_RESULT_ERROR;
    }

    // A present is reached only when the copy succeeded, so presents counts frames actually shown
    // by SDL.
    present(display);
    return VL_DISPLAY_RESULT_OK;
}
