/*
 * Drives the SDL window that shows decoded frames. As the decoder's frame sink, open and push run
 * on the decoder's thread: they store the opened size or the frame and post an SDL event, and the
 * main thread's event handling then takes the frame, adapts the texture, content size and window
 * to a new frame size, and renders. The flags for fullscreen, maximized and minimized decide
 * whether a content change resizes the window now or is kept pending until the window is restored.
 * The window stays hidden until the first frame reaches the display, and the last initialized
 * screen is published in vl_screen_current.
 */
#include "screen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "client_hooks.h"
#include "decoder.h"
#include "device_requests.h"
#include "events.h"
#include "icon.h"
#include "screen_geometry.h"
#include "util/log.h"

// Taken off the usable display bounds in each dimension, e.g. usable 1920x1080 gives a maximum
// window of 1824x984.
#define DISPLAY_MARGINS 96

// Set by vl_screen_init to the screen it initialized and cleared when that screen is destroyed;
// null otherwise.
struct vl_screen* vl_screen_current = nullptr;

static struct vl_screen* downcast(struct vl_frame_sink* sink) {
    // Recovers the screen from its embedded frame_sink by subtracting the member offset; valid
    // only for sinks that are a screen's frame_sink, which is the only place these ops are
    // installed.
    return reinterpret_cast<struct vl_screen*>(reinterpret_cast<char*>(sink) - offsetof(struct vl_screen, frame_sink));
}

static struct vl_size get_window_size(const struct vl_screen* screen) {
    int width;
    int height;
    SDL_GetWindowSize(screen->window, &width, &height);
    // Narrowed to 16 bits, as are all sizes here.
    return {uint16_t(width), uint16_t(height)};
}

static struct vl_point get_window_position(const struct vl_screen* screen) {
    int x;
    int y;
    SDL_GetWindowPosition(screen->window, &x, &y);
    return {x, y};
}

static struct vl_size get_drawable_size(const struct vl_screen* screen) {
    int width;
    int height;
    SDL_GL_GetDrawableSize(screen->window, &width, &height);
    // With SDL_WINDOW_ALLOW_HIGHDPI the drawable, in pixels, can be larger than the window size;
    // the content rect is computed in drawable pixels.
    return {uint16_t(width), uint16_t(height)};
}

static void set_window_size(struct vl_screen* screen, struct vl_size size) {
    SDL_SetWindowSize(screen->window, size.width, size.height);
}

// The usable bounds of the display less the margins, or false (logged) when
// SDL cannot tell them.
static bool get_max_window_size(struct vl_size* size) {
    SDL_Rect rect;
    // SDL returns nonzero on failure.
    if (SDL_GetDisplayUsableBounds(0, &rect)) {
        LOGW("Could not get display usable bounds: %s", SDL_GetError());
        return false;
    }
    // Clamped at zero so a display smaller than the margins does not wrap, e.g. a usable width of
    // 80 gives 0.
    size->width = uint16_t(rect.w > DISPLAY_MARGINS ? rect.w - DISPLAY_MARGINS : 0);
    size->height = uint16_t(rect.h > DISPLAY_MARGINS ? rect.h - DISPLAY_MARGINS : 0);
    return true;
}

static struct vl_size get_optimal_size(struct vl_size current, struct vl_size content, bool within_display_bounds) {
    struct vl_size bounds;
    // The display bounds are queried only when asked for; if they cannot be read the size is left
    // unbounded (null bounds).
    bool bounded = within_display_bounds && get_max_window_size(&bounds);
    return vl_size_optimal(current, content, bounded ? &bounds : nullptr);
}

static void update_content_rect(struct vl_screen* screen) {
    struct vl_size drawable = get_drawable_size(screen);
    struct vl_size content = screen->content_size;
    bool keep_width;
    SDL_Rect rect = vl_content_rect(drawable, content, &keep_width);
    // Debug trace printed only when the content does not fill the whole drawable, i.e. with
    // borders on one axis.
    if (rect.w != drawable.width || rect.h != drawable.height) {
        printf("drawable_size: %d, %d\n", drawable.width, drawable.height);
        printf("content_size: %d, %d\n", content.width, content.height);
        printf("size keep_width: %d\n", keep_width);
        SDL_Rect* r = &screen->rect;
        printf("Screen rect size update(before): %d, %d, %d, %d\n", r->x, r->y, r->w, r->h);
        printf("Screen rect size update(after): %d, %d, %d, %d\n", rect.x, rect.y, rect.w, rect.h);
    }
    // Read by render and by the drawable-to-frame coordinate conversion.
    screen->rect = rect;
}

static void render(struct vl_screen* screen, bool update_content_rect_flag) {
    // The rect must be recomputed after a window, drawable or orientation change; a new frame of
    // the same size keeps it.
    if (update_content_rect_flag) {
        update_content_rect(screen);
    }
    // A failure is logged by the display; the run goes on.
    vl_display_render(&screen->display, &screen->rect, screen->orientation);
}

// A window size for the new content, from the current window.
static void resize_for_content(struct vl_screen* screen, struct vl_size old_content, struct vl_size new_content) {
    // The window is scaled by the change of content, then fitted to the display bounds.
    struct vl_size window = get_window_size(screen);
    struct vl_size target = vl_size_scale_for_content(window, old_content, new_content);
    target = get_optimal_size(target, new_content, true);
    set_window_size(screen, target);
}

static void set_content_size(struct vl_screen* screen, struct vl_size new_content_size) {
    // A plain window is resized at once; fullscreen, maximized or minimized windows must not
    // change size, so the resize is deferred.
    if (!screen->fullscreen && !screen->maximized && !screen->minimized) {
        resize_for_content(screen, screen->content_size, new_content_size);
    } else if (!screen->resize_pending) {
        // Remember the windowed content size to apply once the window is
        // restored; later changes until then resize from this one.
        screen->windowed_content_size = screen->content_size;
        screen->resize_pending = true;
    }
    // Updated in every case, so a deferred resize goes from windowed_content_size to the latest
    // content size.
    screen->content_size = new_content_size;
}

// Called when the window becomes plain again: on restore and when leaving fullscreen.
static void apply_pending_resize(struct vl_screen* screen) {
    if (screen->resize_pending) {
        resize_for_content(screen, screen->windowed_content_size, screen->content_size);
        screen->resize_pending = false;
    }
}

static int screen_resize_watch(void* data, SDL_Event* event) {
    struct vl_screen* screen = static_cast<struct vl_screen*>(data);
    // Render during a live resize, which can block the event loop.
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_RESIZED && screen->has_frame) {
        render(screen, true);
    }
    // SDL ignores the return value of an event watch.
    return 0;
}

static bool screen_frame_sink_open(struct vl_frame_sink* sink, const AVCodecContext* ctx) {
    struct vl_screen* screen = downcast(sink);
    // Width in the high 16 bits, height in the low 16, e.g. 1080x2400 is stored as 0x04380960;
    // atomic because the main thread reads it when it handles the event posted below.
    screen->opened_size.store(uint32_t(uint16_t(ctx->width)) << 16 | uint16_t(ctx->height));

    SDL_Event event;
    memset(&event, 0, sizeof(event));
    event.type = VL_EVENT_INITIAL_FRAME_SIZE;
    // A failed post fails the sink's open, since the main thread would never learn the frame size.
    if (SDL_PushEvent(&event) < 0) {
        LOGW("Could not post init size event: %s", SDL_GetError());
        return false;
    }
    return true;
}

static void screen_frame_sink_close(struct vl_frame_sink* sink) {
    (void) sink;
}

// Runs on the decoder's thread; only the frame buffer and the posted event reach the main thread.
static bool screen_frame_sink_push(struct vl_frame_sink* sink, const AVFrame* frame) {
    struct vl_screen* screen = downcast(sink);

    bool previous_skipped;
    // previous_skipped is set when the buffer still held a frame not yet consumed, which this one
    // replaces.
    if (!vl_frame_buffer_push(&screen->fb, frame, &previous_skipped)) {
        return false;
    }

    if (previous_skipped) {
        // The main thread has not taken the previous frame yet: the event
        // posted for it will take this one.
        vl_fps_counter_add_skipped_frame(&screen->fps_counter);
        return true;
    }

    // At most one frame-ready event is in flight per consumed frame.
    SDL_Event event;
    memset(&event, 0, sizeof(event));
    event.type = VL_EVENT_FRAME_READY;
    if (SDL_PushEvent(&event) < 0) {
        LOGW("Could not post new frame event: %s", SDL_GetError());
        return false;
    }
    return true;
}

// Builds the screen in dependency order: frame buffer, FPS counter, window, display, icon, frame,
// input manager, resize watch. A failure releases what was built before it in reverse order.
bool vl_screen_init_orig(struct vl_screen* screen, const struct vl_screen_params* params) {
    screen->resize_pending = false;
    screen->has_frame = false;
    screen->fullscreen = false;
    screen->maximized = false;
    screen->minimized = false;
    screen->resize_watch_added = false;
    // Zero until the decoder opens the sink.
    screen->opened_size.store(0);
    screen->frame_size = {0, 0};
    screen->content_size = {0, 0};
    screen->windowed_content_size = {0, 0};
    screen->rect = {0, 0, 0, 0};
    screen->window = nullptr;
    // Cleared first so the error path can always free or destroy these.
    screen->frame = nullptr;

    screen->req_x = params->window_x;
    screen->req_y = params->window_y;
    screen->req_width = params->window_width;
    screen->req_height = params->window_height;
    screen->req_fullscreen = params->fullscreen;
    screen->start_fps_counter = params->start_fps_counter;

    if (!vl_frame_buffer_init(&screen->fb)) {
        return false;
    }
    if (!vl_fps_counter_init(&screen->fps_counter)) {
        vl_frame_buffer_destroy(&screen->fb);
        return false;
    }

    screen->orientation = params->orientation;
    if (screen->orientation != VL_ORIENTATION_0) {
        LOGI("Initial display orientation set to %s", vl_orientation_get_name(screen->orientation));
    }

    // Hidden until the first frame is on the display.
    uint32_t window_flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (params->always_on_top) {
        window_flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    }
    if (params->window_borderless) {
        window_flags |= SDL_WINDOW_BORDERLESS;
    }

    // The position and size are set when the window is first shown.
    screen->window = SDL_CreateWindow(params->window_title, 0, 0, 0, 0, window_flags);
    if (!screen->window) {
        LOGE("Could not create window: %s", SDL_GetError());
        goto error_destroy_fps_counter;
    }

    // The display builds its renderer on this window, so it must be destroyed before the window.
    if (!vl_display_init(&screen->display, screen->window, params->mipmaps)) {
        goto error_destroy_window;
    }

    {
        SDL_Surface* icon = vl_icon_load();
        // A missing icon only logs a warning; the icon surface is released right after being set.
        if (icon) {
            SDL_SetWindowIcon(screen->window, icon);
            vl_icon_destroy(icon);
        } else {
            LOGW("Could not load icon");
        }
    }

    screen->frame = av_frame_alloc();
    if (!screen->frame) {
        LOG_OOM();
        goto error_destroy_display;
    }

    {
        struct vl_input_manager_params im_params = {};
        im_params.controller = params->controller;
        im_params.fp = params->fp;
        im_params.screen = screen;
        im_params.kp = params->kp;
        im_params.mp = params->mp;
        im_params.forward_all_clicks = params->forward_all_clicks;
        im_params.legacy_paste = params->legacy_paste;
        im_params.clipboard_autosync = params->clipboard_autosync;
        im_params.shortcut_mods = params->shortcut_mods;
        // The input manager's init has no failure path here.
        vl_input_manager_init(&screen->im, &im_params);
    }

    // Added last, so no failure path has to remove it; the flag tells destroy to remove it.
    SDL_AddEventWatch(screen_resize_watch, screen);
    screen->resize_watch_added = true;

    // Shared by every screen; the entries follow the field order of vl_frame_sink_ops: open,
    // close, push.
    static const struct vl_frame_sink_ops ops = {
        screen_frame_sink_open,
        screen_frame_sink_close,
        screen_frame_sink_push,
    };
    screen->frame_sink.ops = &ops;
    return true;

// Each label falls through to the ones below, freeing everything made before the failing step.
error_destroy_display:
    vl_display_destroy(&screen->display);
error_destroy_window:
    SDL_DestroyWindow(screen->window);
    screen->window = nullptr;
error_destroy_fps_counter:
    vl_fps_counter_destroy(&screen->fps_counter);
    vl_frame_buffer_destroy(&screen->fb);
    return false;
}

// Adds the renderer scale from ios_screen_scale and publishes the screen; a failed init leaves
// vl_screen_current as it was.
bool vl_screen_init(struct vl_screen* screen, const struct vl_screen_params* params) {
    if (!vl_screen_init_orig(screen, params)) {
        return false;
    }
    float scale = ios_screen_scale();
    SDL_RenderSetScale(screen->display.renderer, scale, scale);
    vl_screen_current = screen;
    return true;
}

static void show_initial_window(struct vl_screen* screen) {
    // A requested coordinate is used as given; an undefined one centres the window on that axis.
    int x = screen->req_x != VL_WINDOW_POSITION_UNDEFINED ? screen->req_x : int(SDL_WINDOWPOS_CENTERED);
    int y = screen->req_y != VL_WINDOW_POSITION_UNDEFINED ? screen->req_y : int(SDL_WINDOWPOS_CENTERED);

    struct vl_size size;
    // With neither dimension requested the window fits the content within the display; otherwise
    // the missing dimension is filled in from the content's proportions.
    if (!screen->req_width && !screen->req_height) {
        size = get_optimal_size(screen->content_size, screen->content_size, true);
    } else {
        size = vl_size_complete_requested(screen->req_width, screen->req_height, screen->content_size);
    }

    set_window_size(screen, size);
    SDL_SetWindowPosition(screen->window, x, y);

    // Fullscreen is entered before the window is shown.
    if (screen->req_fullscreen) {
        vl_screen_switch_fullscreen(screen);
    }
    if (screen->start_fps_counter) {
        vl_fps_counter_start(&screen->fps_counter);
    }

    SDL_ShowWindow(screen->window);
    // The rect is recomputed once the shown window has its real drawable size.
    update_content_rect(screen);
}

void vl_screen_hide_window(struct vl_screen* screen) {
    SDL_HideWindow(screen->window);
}

void vl_screen_interrupt(struct vl_screen* screen) {
    vl_fps_counter_interrupt(&screen->fps_counter);
}

void vl_screen_join(struct vl_screen* screen) {
    vl_fps_counter_join(&screen->fps_counter);
}

void vl_screen_destroy(struct vl_screen* screen) {
    // The watch is removed first so no resize event renders with a display being torn down.
    if (screen->resize_watch_added) {
        // Runs in one process reuse SDL: a watch left behind would render
        // with this screen's renderer after it is gone.
        SDL_DelEventWatch(screen_resize_watch, screen);
        screen->resize_watch_added = false;
    }
    if (vl_screen_current == screen) {
        vl_screen_current = nullptr;
    }
    // Hidden first: whoever drew into the window with its renderer lets go
    // of what it holds there before the renderer is destroyed.
    SDL_HideWindow(screen->window);
    vl_display_destroy(&screen->display);
    av_frame_free(&screen->frame);
    SDL_DestroyWindow(screen->window);
    screen->window = nullptr;
    vl_fps_counter_destroy(&screen->fps_counter);
    vl_frame_buffer_destroy(&screen->fb);
}

void vl_screen_set_orientation(struct vl_screen* screen, enum vl_orientation orientation) {
    // The same orientation changes nothing and does not re-render.
    if (orientation == screen->orientation) {
        return;
    }
    // The content size is recomputed from the unrotated frame size for the new orientation, which
    // resizes the window now or later.
    set_content_size(screen, vl_size_apply_orientation(screen->frame_size, orientation));
    screen->orientation = orientation;
    LOGI("Display orientation set to %s", vl_orientation_get_name(orientation));
    render(screen, true);
}

// Prepares the screen for a frame of `new_frame_size`.
static enum vl_display_result prepare_for_frame(struct vl_screen* screen, struct vl_size new_frame_size) {
    // An unchanged frame size leaves content size, rect and texture alone; only a new size resizes
    // the texture, whose result is returned.
    if (screen->frame_size.width == new_frame_size.width && screen->frame_size.height == new_frame_size.height) {
        return VL_DISPLAY_RESULT_OK;
    }
    screen->frame_size = new_frame_size;
    set_content_size(screen, vl_size_apply_orientation(new_frame_size, screen->orientation));
    update_content_rect(screen);
    return vl_display_set_texture_size(&screen->display, new_frame_size);
}

static bool update_frame(struct vl_screen* screen) {
    // Drops the previous frame's references before the buffer's latest frame is moved into the
    // same AVFrame.
    av_frame_unref(screen->frame);
    vl_screen_consume_frame(&screen->fb, screen->frame);
    AVFrame* frame = screen->frame;

    // Counted before the display result is known, so a pending or failed update still counts as
    // rendered.
    vl_fps_counter_add_rendered_frame(&screen->fps_counter);

    struct vl_size new_frame_size = {uint16_t(frame->width), uint16_t(frame->height)};
    enum vl_display_result res = prepare_for_frame(screen, new_frame_size);
    if (res == VL_DISPLAY_RESULT_ERROR) {
        return false;
    }
    if (res == VL_DISPLAY_RESULT_PENDING) {
        // Not drawable now; retried at the next render.
        return true;
    }

    res = vl_display_update(&screen->display, frame);
    if (res == VL_DISPLAY_RESULT_ERROR) {
        return false;
    }
    if (res == VL_DISPLAY_RESULT_PENDING) {
        return true;
    }

    // Set before showing, so the resize watch renders during the window's first resizes.
    if (!screen->has_frame) {
        screen->has_frame = true;
        // The window is shown only once there is something to show.
        show_initial_window(screen);
    }

    // No rect recompute: prepare_for_frame already did it if the frame size changed.
    render(screen, false);
    return true;
}

void vl_screen_consume_frame(struct vl_frame_buffer* fb, AVFrame* dst) {
    // Moves the buffer's latest frame into dst.
    vl_frame_buffer_consume(fb, dst);
    // With the app's display on, every frame goes to it (also the software
    // frames of a decoder that could not set up its hardware device), and
    // only there: the display then neither fills its texture nor presents.
    if (ios_hardware_decoding_enabled()) {
        ios_render_hardware_frame(dst);
    }
}

void vl_screen_switch_fullscreen(struct vl_screen* screen) {
    // Desktop fullscreen keeps the desktop's display mode; on failure the flag stays as it was.
    uint32_t new_mode = screen->fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(screen->window, new_mode)) {
        LOGW("Could not switch fullscreen mode: %s", SDL_GetError());
        return;
    }

    screen->fullscreen = !screen->fullscreen;
    // The deferred resize applies only when the window is plain again, not when it is still
    // maximized or minimized.
    if (!screen->fullscreen && !screen->maximized && !screen->minimized) {
        apply_pending_resize(screen);
    }

    LOGD("Switched to %s mode", screen->fullscreen ? "fullscreen" : "windowed");
    render(screen, true);
}

void vl_screen_resize_to_fit(struct vl_screen* screen) {
    if (screen->fullscreen || screen->maximized || screen->minimized) {
        return;
    }

    struct vl_point point = get_window_position(screen);
    struct vl_size size = get_window_size(screen);

    // Not bounded by the display: only the window's proportions are fitted to the content.
    struct vl_size optimal_size = get_optimal_size(size, screen->content_size, false);

    // Keep the centre of the window where it is.
    int32_t new_x = point.x + (size.width - optimal_size.width) / 2;
    int32_t new_y = point.y + (size.height - optimal_size.height) / 2;

    set_window_size(screen, optimal_size);
    SDL_SetWindowPosition(screen->window, new_x, new_y);
    LOGD("Resized to optimal size: %ux%u", optimal_size.width, optimal_size.height);
}

void vl_screen_resize_to_pixel_perfect(struct vl_screen* screen) {
    if (screen->fullscreen || screen->minimized) {
        return;
    }

    // A maximized window is restored first so the new size applies to a plain window.
    if (screen->maximized) {
        SDL_RestoreWindow(screen->window);
        screen->maximized = false;
    }

    // One window unit per content pixel, e.g. content 1080x2400 gives a 1080x2400 window.
    struct vl_size content_size = screen->content_size;
    set_window_size(screen, content_size);
    LOGD("Resized to pixel-perfect: %ux%u", content_size.width, content_size.height);
}

// Reached only after the first frame; every case returns true.
static bool handle_window_event(struct vl_screen* screen, const SDL_WindowEvent* event) {
    switch (event->event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            render(screen, true);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            screen->minimized = true;
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            screen->maximized = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
            // While fullscreen the flags are left as they are, and any pending resize waits for
            // the fullscreen switch.
            if (screen->fullscreen) {
                // Leaving fullscreen is handled by the fullscreen switch.
                break;
            }
            screen->maximized = false;
            screen->minimized = false;
            apply_pending_resize(screen);
            render(screen, true);
            break;
    }
    return true;
}

// Returns false only when a frame update or the initial texture size fails.
bool vl_screen_handle_event(struct vl_screen* screen, const SDL_Event* event) {
    switch (event->type) {
        case VL_EVENT_FRAME_READY:
            if (!update_frame(screen)) {
                LOGE("Frame update failed\n");
                return false;
            }
            return true;
        case VL_EVENT_INITIAL_FRAME_SIZE: {
            uint32_t opened = screen->opened_size.load();
            // Sizes set here make the first frame's prepare_for_frame see an unchanged size, so
            // show_initial_window sizes the window from this content size instead of resizing it.
            screen->frame_size = {uint16_t(opened >> 16), uint16_t(opened)};
            screen->content_size = vl_size_apply_orientation(screen->frame_size, screen->orientation);
            if (vl_display_set_texture_size(&screen->display, screen->frame_size) == VL_DISPLAY_RESULT_ERROR) {
                LOGE("Could not initialize screen size");
                return false;
            }
            return true;
        }
        case SDL_WINDOWEVENT:
            // Only events of this window reach the input manager here; the window ID is checked
            // only while the window exists.
            if (screen->window && event->window.windowID == SDL_GetWindowID(screen->window)) {
                // Losing the keyboard releases the keys held on the device.
                vl_input_manager_handle_event(&screen->im, event);
            }
            if (!screen->has_frame) {
                // Nothing is drawn before the first frame.
                return true;
            }
            return handle_window_event(screen, &event->window);
        default:
            // Every other event type goes to the input manager.
            vl_input_manager_handle_event(&screen->im, event);
            return true;
    }
}

bool vl_screen_dispatch_event(struct vl_screen* screen, const SDL_Event* event) {
    // Clipboard changes are sent to the device rather than handled by the input manager.
    if (event->type == SDL_CLIPBOARDUPDATE) {
        // Only with control, and only when the user lets the clipboard
        // follow: otherwise the local clipboard stays here.
        if (screen->im.controller && screen->im.clipboard_autosync) {
            return vl_request_set_clipboard(screen->im.controller, false, 0);
        }
        return true;
    }
    return vl_screen_handle_event(screen, event);
}

struct vl_point vl_screen_convert_drawable_to_frame_coords(struct vl_screen* screen, int32_t x, int32_t y) {
    // Maps drawable pixels into the content rect and undoes the orientation to get frame pixels.
    return vl_drawable_to_frame(screen->rect, screen->content_size, screen->orientation, x, y);
}

struct vl_point vl_screen_convert_window_to_frame_coords(struct vl_screen* screen, int32_t x, int32_t y) {
    // Window coordinates are scaled to drawable pixels before conversion.
    vl_screen_hidpi_scale_coords(screen, &x, &y);
    return vl_screen_convert_drawable_to_frame_coords(screen, x, y);
}

void vl_screen_hidpi_scale_coords(struct vl_screen* screen, int32_t* x, int32_t* y) {
    // Scales by the ratio of drawable size to window size on each axis.
    vl_hidpi_scale(get_window_size(screen), get_drawable_size(screen), x, y);
}

struct vl_size vl_screen_get_frame_size(struct vl_screen* screen) {
    // The size from the initial-size event or from the last frame of a new size; {0, 0} before
    // either.
    return screen->frame_size;
}
