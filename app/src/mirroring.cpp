/*
 * Runs one mirroring session on the calling thread: it starts the device-side server with a fresh
 * random id, waits for the server's connection events, then wires the demuxers to the decoders,
 * recorder, delay buffer, screen and audio player, starts the controller and demuxers, and runs
 * the SDL event loop until an event ends the run. Components work on their own threads and report
 * back only by pushing SDL events, which the wait and the loop turn into exit codes. A
 * vl_run_progress record notes each step that needs undoing, and the teardown stops, joins and
 * destroys exactly those. The static record and the connection flag are reused by later runs in
 * the same process, so leftover events are flushed at the end.
 */
#include "mirroring.h"

#include <stdlib.h>

#include <atomic>

#include <SDL.h>

#include "audio_player.h"
#include "client_hooks.h"
#include "controller.h"
#include "decoder.h"
#include "delay_buffer.h"
#include "demuxer.h"
#include "device_requests.h"
#include "event_wait.h"
#include "events.h"
#include "file_pusher.h"
#include "keyboard_sdk.h"
#include "mouse_sdk.h"
#include "recorder.h"
#include "screen.h"
#include "server.h"
#include "util/log.h"
#include "util/rand.h"
#include "util/tick.h"
#include "util/timeout.h"
#include "vistle.h"

// Every component a run may use. The record lives for the whole process and
// is never cleared: each run initialises what it uses and leaves the rest.
struct vl_mirroring {
    struct vl_server server;
    struct vl_demuxer video_demuxer;
    struct vl_demuxer audio_demuxer;
    struct vl_decoder video_decoder;
    struct vl_decoder audio_decoder;
    struct vl_screen screen;
    struct vl_audio_player audio_player;
    struct vl_recorder recorder;
    // Only initialised when options->display_buffer is nonzero; it then sits between the video
    // decoder and the screen.
    struct vl_delay_buffer display_buffer;
    struct vl_controller controller;
    struct vl_file_pusher file_pusher;
    // Keeps a pointer to the controller, so it is only used while the controller lives.
    struct vl_keyboard_sdk keyboard_sdk;
    struct vl_mouse_sdk mouse_sdk;
    struct vl_timeout timeout;

    // This run's input processors for the screen (null when not created).
    struct vl_key_processor* kp;
    // Null unless the mouse input mode is the SDK one; kp likewise for the keyboard mode.
    struct vl_mouse_processor* mp;
};

// Static, so it starts zeroed and keeps its contents between runs; the pipeline resets kp and mp
// each time.
static struct vl_mirroring mirroring;

// Set once the device-side server's sockets are connected: from then on the
// end of its command ends the run normally; before, it is a failed start.
static std::atomic<bool> server_connected{false};

// Runs on a server thread; the pushed event makes vl_await_for_server return false.
static void session_on_connection_failed(struct vl_server*, void*) {
    vl_push_event(VL_EVENT_SERVER_CONNECTION_FAILED, "VL_EVENT_SERVER_CONNECTION_FAILED");
    ios_client_status_changed(ClientStatusConnectFailed);
}

static void session_on_connected(struct vl_server*, void*) {
    // Set before the event is pushed, so a disconnect that follows already counts as the normal
    // end of the run.
    server_connected = true;
    vl_push_event(VL_EVENT_SERVER_CONNECTED, "VL_EVENT_SERVER_CONNECTED");
    ios_client_status_changed(ClientStatusConnected);
}

// The status is reported as stopped whether or not the connection was ever made.
static void session_on_disconnected(struct vl_server*, void*) {
    LOGD("Server disconnected");
    // Before the connection the bootstrap reports the failure itself; a
    // quit pushed here would turn that failure into a normal end.
    if (server_connected) {
        SDL_Event event = {};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    }
    ios_client_status_changed(ClientStatusStopped);
}

// A clean end of stream means the device went away; any other status ends the run as a demuxer
// error.
static void video_demuxer_on_ended(struct vl_demuxer*, enum vl_demuxer_status status, void*) {
    if (status == VL_DEMUXER_STATUS_EOS) {
        vl_push_event(VL_EVENT_DEVICE_DISCONNECTED, "VL_EVENT_DEVICE_DISCONNECTED");
    } else {
        vl_push_event(VL_EVENT_DEMUXER_ERROR, "VL_EVENT_DEMUXER_ERROR");
    }
}

// userdata is the run's options, passed in by vl_build_pipeline.
static void audio_demuxer_on_ended(struct vl_demuxer*, enum vl_demuxer_status status, void* userdata) {
    const struct vl_options* options = static_cast<const struct vl_options*>(userdata);
    if (status == VL_DEMUXER_STATUS_EOS) {
        vl_push_event(VL_EVENT_DEVICE_DISCONNECTED, "VL_EVENT_DEVICE_DISCONNECTED");
    } else if (status == VL_DEMUXER_STATUS_ERROR
               || (status == VL_DEMUXER_STATUS_DISABLED && options->require_audio)) {
        vl_push_event(VL_EVENT_DEMUXER_ERROR, "VL_EVENT_DEMUXER_ERROR");
    }
}

// A successful end pushes nothing, so it does not end the run.
static void recorder_on_ended(struct vl_recorder*, bool success, void*) {
    if (!success) {
        vl_push_event(VL_EVENT_RECORDER_ERROR, "VL_EVENT_RECORDER_ERROR");
    }
}

static void timeout_on_timeout(struct vl_timeout*, void*) {
    vl_push_event(VL_EVENT_TIME_LIMIT_REACHED, "VL_EVENT_TIME_LIMIT_REACHED");
}

// Runs before the event loop starts; events of any other type are taken off the queue and dropped.
bool vl_await_for_server(bool* connected) {
    SDL_Event event;
    for (;;) {
        if (!vl_wait_event(&event)) {
            LOGE("SDL_WaitEvent() error: %s", SDL_GetError());
            return false;
        }
        switch (event.type) {
            case SDL_QUIT:
                // connected may be null, as in list mode, where only success or failure matters.
                if (connected) {
                    *connected = false;
                }
                return true;
            case VL_EVENT_SERVER_CONNECTED:
                if (connected) {
                    *connected = true;
                }
                return true;
            // Returns false without touching connected, so callers must check the result first.
            case VL_EVENT_SERVER_CONNECTION_FAILED:
                return false;
            default:
                break;  // not for us yet
        }
    }
}

// Control without a screen still synchronises the clipboards.
static void vl_handle_event_without_screen(struct vl_mirroring* m, const struct vl_options* options,
                                           const SDL_Event* event) {
    // Only a change of the local clipboard counts here, and only when control and clipboard
    // autosync are both on.
    if (event->type == SDL_CLIPBOARDUPDATE && options->control && options->clipboard_autosync) {
        vl_request_set_clipboard(&m->controller, false, 0);
    }
}

// `screen` is null when this run shows no screen: the record's screen may be
// a previous run's, destroyed.
static int vl_event_loop(struct vl_mirroring* m, const struct vl_options* options, struct vl_screen* screen) {
    // Each exit event maps to one exit code; every other event is handled and the loop goes on.
    SDL_Event event;
    for (;;) {
        // A failed wait ends the run as a failure.
        if (!vl_wait_event(&event)) {
            return VL_EXIT_FAILURE;
        }
        switch (event.type) {
            case SDL_QUIT:
                LOGD("User requested to quit");
                return VL_EXIT_NORMAL;
            case VL_EVENT_DEVICE_DISCONNECTED:
                LOGW("Device disconnected");
                return VL_EXIT_DISCONNECTED;
            case VL_EVENT_DEMUXER_ERROR:
                LOGE("Demuxer error");
                return VL_EXIT_FAILURE;
            case VL_EVENT_RECORDER_ERROR:
                LOGE("Recorder error");
                return VL_EXIT_FAILURE;
            case VL_EVENT_TIME_LIMIT_REACHED:
                LOGI("Time limit reached");
                return VL_EXIT_NORMAL;
            // Clipboard text from the device is handled whether or not a screen exists.
            case VL_EVENT_DEVICE_CLIPBOARD:
                vl_receiver_handle_event(&event);
                break;
            default:
                if (!screen) {
                    vl_handle_event_without_screen(m, options, &event);
                } else if (!vl_screen_dispatch_event(screen, &event)) {
                    return VL_EXIT_FAILURE;
                }
                break;
        }
    }
}

// A 31-bit id for the run, which names the device-side socket.
static uint32_t vl_generate_scid(void) {
    struct vl_rand rand;
    vl_rand_init(&rand);
    // Clears the top bit: a random 0xFFFFFFFF becomes 0x7FFFFFFF, so the id is always in
    // 0..2147483647.
    return vl_rand_u32(&rand) & 0x7FFFFFFF;
}

// Called only with video playback and before the SDL subsystems start; each hint that fails only
// logs a warning.
static void vl_sdl_set_hints(const char* render_driver) {
    if (render_driver && !SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver)) {
        LOGW("Could not set render driver");
    }
    if (!SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1")) {
        LOGW("Could not enable linear filtering");
    }
    if (!SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1")) {
        LOGW("Could not enable mouse focus clickthrough");
    }
    if (!SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0")) {
        LOGW("Could not disable synthetic mouse events");
    }
    if (!SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0")) {
        LOGW("Could not disable X11 compositor bypass");
    }
    if (!SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0")) {
        LOGW("Could not disable minimize on focus loss");
    }
}

static void vl_sdl_configure(bool video_playback, bool disable_screensaver) {
    // Without video playback the screensaver is left as it is.
    if (!video_playback) {
        return;
    }
    if (disable_screensaver) {
        SDL_DisableScreenSaver();
    } else {
        SDL_EnableScreenSaver();
    }
}

// Video for the screen (or only for the clipboard), audio for playback.
static bool vl_sdl_init_subsystems(const struct vl_options* options) {
    // SDL_Init returns nonzero on failure.
    if (options->video_playback || (options->control && options->clipboard_autosync)) {
        if (SDL_Init(SDL_INIT_VIDEO)) {
            // Video failure is fatal only when a screen will be shown; for clipboard sync alone
            // the run continues.
            if (options->video_playback) {
                LOGE("Could not initialize SDL video: %s", SDL_GetError());
                return false;
            }
            // Only needed for the clipboard.
            LOGW("Could not initialize SDL video: %s", SDL_GetError());
        }
    }
    // Audio is brought up only for playback, not for recording.
    if (options->audio_playback && SDL_Init(SDL_INIT_AUDIO)) {
        LOGE("Could not initialize SDL audio: %s", SDL_GetError());
        return false;
    }
    vl_sdl_configure(options->video_playback, options->disable_screensaver);
    return true;
}

static void vl_fill_screen_params(struct vl_screen_params* params, const struct vl_options* options,
                                  const char* device_name) {
    *params = {};
    params->forward_all_clicks = options->forward_all_clicks;
    params->legacy_paste = options->legacy_paste;
    params->clipboard_autosync = options->clipboard_autosync;
    params->shortcut_mods = &options->shortcut_mods;
    // Falls back to the device's name when no title was given.
    params->window_title = options->window_title ? options->window_title : device_name;
    params->always_on_top = options->always_on_top;
    params->window_x = options->window_x;
    params->window_y = options->window_y;
    params->window_width = options->window_width;
    params->window_height = options->window_height;
    params->window_borderless = options->window_borderless;
    params->orientation = options->display_orientation;
    params->mipmaps = options->mipmaps;
    params->fullscreen = options->fullscreen;
    params->start_fps_counter = options->start_fps_counter;
}

// What the run has set up; the teardown undoes exactly these.
struct vl_run_progress {
    // Each flag is set right after its step succeeds; the teardown reads them to decide what to
    // undo.
    bool server_started;
    bool file_pusher_initialized;
    bool controller_initialized;
    bool controller_started;
    bool recorder_initialized;
    bool recorder_started;
    bool screen_initialized;
    bool video_demuxer_started;
    bool audio_demuxer_started;
    bool timeout_initialized;
    bool timeout_started;
};

// Builds the pipeline once the device is connected; false on a failure
// (the component has logged why).
static bool vl_build_pipeline(struct vl_mirroring* m, const struct vl_options* options,
                              struct vl_run_progress* progress) {
    // Static because the components keep pointers to these tables beyond this call.
    static const struct vl_demuxer_callbacks video_demuxer_cbs = {video_demuxer_on_ended};
    static const struct vl_demuxer_callbacks audio_demuxer_cbs = {audio_demuxer_on_ended};
    static const struct vl_recorder_callbacks recorder_cbs = {recorder_on_ended};

    // Pushing files needs both a window to drop them on and a control channel.
    if (options->video_playback && options->control) {
        // Files dropped on the window go to the device.
        if (!vl_file_pusher_init(&m->file_pusher, m->server.serial, options->push_target)) {
            return false;
        }
        progress->file_pusher_initialized = true;
    }

    // Demuxer init has no failure path, so its progress is recorded only when the demuxer starts.
    if (options->video) {
        vl_demuxer_init(&m->video_demuxer, "video", m->server.video_socket, &video_demuxer_cbs, nullptr);
    }
    if (options->audio) {
        // The callback reads require_audio from the options.
        vl_demuxer_init(&m->audio_demuxer, "audio", m->server.audio_socket, &audio_demuxer_cbs,
                        const_cast<struct vl_options*>(options));
    }

    if (options->video_playback) {
        vl_decoder_init(&m->video_decoder, "video");
        // The decoder sink is added before any recorder sink, so each packet reaches the decoder
        // first.
        vl_packet_source_add_sink(&m->video_demuxer.packet_source, &m->video_decoder.packet_sink);
    }
    if (options->audio_playback) {
        vl_decoder_init(&m->audio_decoder, "audio");
        vl_packet_source_add_sink(&m->audio_demuxer.packet_source, &m->audio_decoder.packet_sink);
    }

    if (options->record_filename) {
        // Recording still needs the video and audio flags, since the recorder receives packets
        // from whichever demuxers exist.
        if (!vl_recorder_init(&m->recorder, options->record_filename, options->record_format, options->video,
                              options->audio, options->record_orientation, &recorder_cbs, nullptr)) {
            return false;
        }
        progress->recorder_initialized = true;
        // A failed start leaves recorder_initialized set, so the teardown still stops and destroys
        // it.
        if (!vl_recorder_start(&m->recorder)) {
            return false;
        }
        progress->recorder_started = true;
        if (options->video) {
            vl_packet_source_add_sink(&m->video_demuxer.packet_source, &m->recorder.video_packet_sink);
        }
        if (options->audio) {
            vl_packet_source_add_sink(&m->audio_demuxer.packet_source, &m->recorder.audio_packet_sink);
        }
    }

    // Reset on every run so that a previous run's processors are not passed to this screen.
    m->kp = nullptr;
    m->mp = nullptr;
    if (options->control) {
        if (!vl_controller_init(&m->controller, m->server.control_socket)) {
            return false;
        }
        progress->controller_initialized = true;
        if (options->keyboard_input_mode == VL_KEYBOARD_INPUT_MODE_SDK) {
            vl_keyboard_sdk_init(&m->keyboard_sdk, &m->controller, options->key_inject_mode,
                                 options->forward_key_repeat);
            // The screen gets this run's processor through screen_params below.
            m->kp = &m->keyboard_sdk.key_processor;
        }
        if (options->mouse_input_mode == VL_MOUSE_INPUT_MODE_SDK) {
            vl_mouse_sdk_init(&m->mouse_sdk, &m->controller);
            m->mp = &m->mouse_sdk.mouse_processor;
        }
        // The controller is configured before it starts.
        vl_controller_configure(&m->controller, nullptr, nullptr);
        // A failed start leaves controller_initialized set, so the teardown destroys it without
        // joining.
        if (!vl_controller_start(&m->controller)) {
            return false;
        }
        progress->controller_started = true;
    }

    if (options->video_playback) {
        struct vl_screen_params screen_params;
        vl_fill_screen_params(&screen_params, options, m->server.info.device_name);
        // A null controller or file pusher tells the screen that the feature is off.
        screen_params.controller = progress->controller_initialized ? &m->controller : nullptr;
        screen_params.fp = progress->file_pusher_initialized ? &m->file_pusher : nullptr;
        screen_params.kp = m->kp;
        screen_params.mp = m->mp;
        struct vl_frame_source* source = &m->video_decoder.frame_source;
        // With a display buffer, frames go decoder to buffer to screen; without one, decoder
        // straight to screen.
        if (options->display_buffer) {
            vl_delay_buffer_init(&m->display_buffer, options->display_buffer, true);
            vl_frame_source_add_sink(source, &m->display_buffer.frame_sink);
            source = &m->display_buffer.frame_source;
        }
        if (!vl_screen_init(&m->screen, &screen_params)) {
            return false;
        }
        progress->screen_initialized = true;
        // The screen's sink is attached only after screen init succeeded.
        vl_frame_source_add_sink(source, &m->screen.frame_sink);
    }

    if (options->audio_playback) {
        vl_audio_player_init(&m->audio_player, options->audio_buffer, options->audio_output_buffer);
        vl_frame_source_add_sink(&m->audio_decoder.frame_source, &m->audio_player.frame_sink);
    }

    // The demuxers start last, once every sink is attached, so packets only flow into a complete
    // pipeline.
    if (options->video) {
        if (!vl_demuxer_start(&m->video_demuxer)) {
            return false;
        }
        progress->video_demuxer_started = true;
    }
    if (options->audio) {
        if (!vl_demuxer_start(&m->audio_demuxer)) {
            return false;
        }
        progress->audio_demuxer_started = true;
    }

    // Sent after the controller has started, as the first request of the run.
    if (options->control && options->turn_screen_off) {
        vl_request_screen_power_mode(&m->controller, VL_SCREEN_POWER_MODE_OFF);
    }
    return true;
}

// Always in this order: first everything that wakes a blocked thread, then
// the joins, then the destruction.
static void vl_teardown(struct vl_mirroring* m, const struct vl_run_progress* progress) {
    // Stop phase: wakes every thread that may be blocked, before anything is joined.
    if (progress->timeout_started) {
        vl_timeout_stop(&m->timeout);
    }
    if (progress->controller_started) {
        vl_controller_stop(&m->controller);
    }
    if (progress->file_pusher_initialized) {
        // Ends a running push or install early.
        vl_file_pusher_stop(&m->file_pusher);
    }
    if (progress->recorder_initialized) {
        vl_recorder_stop(&m->recorder);
    }
    if (progress->screen_initialized) {
        vl_screen_interrupt(&m->screen);
    }
    // Last in this phase, after the other components have been told to stop.
    if (progress->server_started) {
        // Shuts the sockets down, which wakes the demuxers.
        vl_server_stop(&m->server);
    }

    // Join phase: each started thread is awaited before its component is destroyed.
    if (progress->timeout_started) {
        vl_timeout_join(&m->timeout);
    }
    if (progress->timeout_initialized) {
        vl_timeout_destroy(&m->timeout);
    }
    if (progress->video_demuxer_started) {
        vl_demuxer_join(&m->video_demuxer);
    }
    if (progress->audio_demuxer_started) {
        vl_demuxer_join(&m->audio_demuxer);
    }
    if (progress->screen_initialized) {
        vl_screen_join(&m->screen);
        vl_screen_destroy(&m->screen);
    }
    // The controller is joined only after the screen, which may have been sending through it, is
    // gone.
    if (progress->controller_started) {
        // The dropped events below are the ones posted after the event loop ended.
        vl_controller_join(&m->controller);
        // Device clipboard texts that came after the event loop ended.
        vl_receiver_drop_pending_events();
    }
    if (progress->controller_initialized) {
        vl_controller_destroy(&m->controller);
    }
    if (progress->recorder_started) {
        vl_recorder_join(&m->recorder);
    }
    if (progress->recorder_initialized) {
        vl_recorder_destroy(&m->recorder);
    }
    if (progress->file_pusher_initialized) {
        vl_file_pusher_join(&m->file_pusher);
        vl_file_pusher_destroy(&m->file_pusher);
    }
    // Joined after the demuxers, controller and recorder.
    if (progress->server_started) {
        vl_server_join(&m->server);
    }
    // Unconditional: the teardown is only reached after vl_server_init succeeded.
    vl_server_destroy(&m->server);

    // The server's threads have ended: what they posted after the event
    // loop would end the next run in this process at once. The device-side
    // command ends during the stop, and its end pushes a quit; a stop during
    // the connection reports a failure.
    SDL_FlushEvent(SDL_QUIT);
    // Clears the connection events in that range as well, which a stop during the bootstrap can
    // leave behind.
    SDL_FlushEvents(VL_EVENT_SERVER_CONNECTION_FAILED, VL_EVENT_SERVER_CONNECTED);
}

// Exit code follows the event that ended the loop; every failure before it returns
// VL_EXIT_FAILURE.
int vl_mirroring_run(const struct vl_options* options) {
    static const struct vl_server_callbacks server_cbs = {
        session_on_connection_failed,
        session_on_connected,
        session_on_disconnected,
    };
    static const struct vl_timeout_callbacks timeout_cbs = {timeout_on_timeout};

    // The events subsystem is needed by every run, since components report through pushed events.
    if (SDL_Init(SDL_INIT_EVENTS)) {
        LOGE("Could not initialize SDL: %s", SDL_GetError());
        return VL_EXIT_FAILURE;
    }
    atexit(SDL_Quit);

    struct vl_mirroring* m = &mirroring;
    int result = VL_EXIT_FAILURE;
    // All flags start false, so a jump to end at any point undoes only what was done.
    struct vl_run_progress progress = {};
    // Reset for each run, as a previous run leaves it true.
    server_connected = false;

    struct vl_server_params params;
    vl_server_params_from_options(&params, options, vl_generate_scid());
    // Nothing has been set up yet, so this failure skips the teardown.
    if (!vl_server_init(&m->server, &params, &server_cbs, nullptr)) {
        return VL_EXIT_FAILURE;
    }

    if (options->video_playback) {
        vl_sdl_set_hints(options->render_driver);
    }

    // SDL's hints are not thread-safe and its subsystems add to them, while
    // every thread creation reads them: bring SDL up before the server
    // thread starts creating threads of its own.
    if (!options->list && !vl_sdl_init_subsystems(options)) {
        goto end;
    }

    if (!vl_server_start(&m->server)) {
        goto end;
    }
    progress.server_started = true;

    if (options->list) {
        // The device-side server answers the listing and ends.
        result = vl_await_for_server(nullptr) ? VL_EXIT_NORMAL : VL_EXIT_FAILURE;
        goto end;
    }

    {
        bool connected;
        if (!vl_await_for_server(&connected)) {
            LOGE("Server connection failed");
            goto end;
        }
        // A quit came before the connection: a normal end, not a failure.
        if (!connected) {
            LOGD("User requested to quit");
            result = VL_EXIT_NORMAL;
            goto end;
        }
    }
    LOGD("Server connected");

    // On failure, the partial progress still drives the teardown.
    if (!vl_build_pipeline(m, options, &progress)) {
        goto end;
    }

    // Zero means no limit; otherwise the deadline is now plus the limit, in ticks.
    if (options->time_limit) {
        if (!vl_timeout_init(&m->timeout)) {
            goto end;
        }
        progress.timeout_initialized = true;
        if (!vl_timeout_start(&m->timeout, vl_tick_now() + options->time_limit, &timeout_cbs, nullptr)) {
            goto end;
        }
        progress.timeout_started = true;
    }

    // A null screen makes the loop handle only the clipboard for the events it does not act on.
    result = vl_event_loop(m, options, progress.screen_initialized ? &m->screen : nullptr);
    LOGD("quit...");
    if (progress.screen_initialized) {
        // Gone before the slower joins of the teardown.
        vl_screen_hide_window(&m->screen);
    }

// Every path after server init comes here, successful or not.
end:
    vl_teardown(m, &progress);
    return result;
}
