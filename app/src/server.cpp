/*
 * Runs the device-side server on its own thread. That thread starts adb, picks a device, pushes
 * the server file, opens an adb tunnel, launches the server through adb and connects its sockets,
 * then blocks until vl_server_stop. Outcomes are reported through the callbacks: on_connected,
 * on_connection_failed, or on_disconnected, which the process watcher raises when the server
 * process ends. The mutex and cond_stopped guard the stopped flag, and intr lets a stop abort
 * blocking adb and process waits. Calls go in the order init, start, stop, join, destroy.
 */
#include "server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/adb.h"
#include "util/file.h"
#include "util/log.h"
#include "util/net_intr.h"

// The file name is looked up beside the executable, falling back to the current directory.
#define VL_SERVER_FILENAME "vistle-server"
// How long the device-side server gets to end once its sockets are shut down.
#define VL_SERVER_SHUTDOWN_GRACE VL_TICK_FROM_SEC(1)

// A null input stays null without touching ok. Only a failed strdup clears ok, and nothing sets it
// back, so one flag collects failures across several calls.
static char* dup_or_null(const char* text, bool* ok) {
    if (!text) {
        return NULL;
    }
    char* copy = strdup(text);
    if (!copy) {
        *ok = false;
    }
    return copy;
}

// free(NULL) does nothing, so this also works on params where only some strings were copied.
static void free_params_texts(struct vl_server_params* params) {
    // camera_size is borrowed: see vl_server_params
    free((char*)params->req_serial);
    free((char*)params->crop);
    free((char*)params->video_codec_options);
    free((char*)params->audio_codec_options);
    free((char*)params->video_encoder);
    free((char*)params->audio_encoder);
    free((char*)params->camera_id);
    free((char*)params->camera_ar);
    free((char*)params->tcpip_dst);
}

static bool copy_params(struct vl_server_params* dst, const struct vl_server_params* src) {
    *dst = *src;
    bool ok = true;
    dst->req_serial = dup_or_null(src->req_serial, &ok);
    dst->crop = dup_or_null(src->crop, &ok);
    dst->video_codec_options = dup_or_null(src->video_codec_options, &ok);
    dst->audio_codec_options = dup_or_null(src->audio_codec_options, &ok);
    dst->video_encoder = dup_or_null(src->video_encoder, &ok);
    dst->audio_encoder = dup_or_null(src->audio_encoder, &ok);
    dst->camera_id = dup_or_null(src->camera_id, &ok);
    dst->camera_ar = dup_or_null(src->camera_ar, &ok);
    dst->tcpip_dst = dup_or_null(src->tcpip_dst, &ok);
    if (!ok) {
        // On failure every copy is released, and dst must not be used afterwards.
        free_params_texts(dst);
    }
    return ok;
}

void vl_server_params_from_options(struct vl_server_params* params,
                                   const struct vl_options* options, uint32_t scid) {
    // Zeroing leaves fields not listed below at 0. The strings assigned here are borrowed from
    // options and are only duplicated by vl_server_init.
    memset(params, 0, sizeof(*params));
    params->scid = scid;
    params->req_serial = options->serial;
    params->log_level = options->log_level;
    params->video_codec = options->video_codec;
    params->audio_codec = options->audio_codec;
    params->video_source = options->video_source;
    params->audio_source = options->audio_source;
    params->camera_facing = options->camera_facing;
    params->crop = options->crop;
    params->video_codec_options = options->video_codec_options;
    params->audio_codec_options = options->audio_codec_options;
    params->video_encoder = options->video_encoder;
    params->audio_encoder = options->audio_encoder;
    params->camera_id = options->camera_id;
    params->camera_size = options->camera_size;
    params->camera_ar = options->camera_ar;
    params->camera_fps = options->camera_fps;
    params->port_range = options->port_range;
    params->tunnel_host = options->tunnel_host;
    params->tunnel_port = options->tunnel_port;
    params->max_size = options->max_size;
    params->video_bit_rate = options->video_bit_rate;
    params->audio_bit_rate = options->audio_bit_rate;
    params->max_fps = options->max_fps;
    params->lock_video_orientation = (int8_t)options->lock_video_orientation;
    params->control = options->control;
    params->display_id = options->display_id;
    params->video = options->video;
    params->audio = options->audio;
    params->show_touches = options->show_touches;
    params->stay_awake = options->stay_awake;
    params->force_adb_forward = options->force_adb_forward;
    params->power_off_on_close = options->power_off_on_close;
    params->clipboard_autosync = options->clipboard_autosync;
    params->downsize_on_error = options->downsize_on_error;
    params->tcpip = options->tcpip;
    params->tcpip_dst = options->tcpip_dst;
    params->select_usb = options->select_usb;
    params->select_tcpip = options->select_tcpip;
    params->cleanup = options->cleanup;
    params->power_on = options->power_on;
    params->kill_adb_on_close = options->kill_adb_on_close;
    params->camera_high_speed = options->camera_high_speed;
    params->list = options->list;
}

bool vl_server_init(struct vl_server* server, const struct vl_server_params* params,
                    const struct vl_server_callbacks* cbs, void* cbs_userdata) {
    if (!copy_params(&server->params, params)) {
        LOG_OOM();
        return false;
    }
    // Each later failure unwinds, in reverse order, only what was already set up.
    if (!vl_mutex_init(&server->mutex)) {
        goto error_free_params;
    }
    if (!vl_cond_init(&server->cond_stopped)) {
        goto error_destroy_mutex;
    }
    if (!vl_intr_init(&server->intr)) {
        goto error_destroy_cond;
    }
    // Runtime fields are set only on success; a failed init must not be followed by
    // vl_server_destroy.
    server->serial = NULL;
    server->device_socket_name = NULL;
    server->stopped = false;
    server->video_socket = VL_SOCKET_NONE;
    server->audio_socket = VL_SOCKET_NONE;
    server->control_socket = VL_SOCKET_NONE;
    memset(&server->info, 0, sizeof(server->info));
    vl_adb_tunnel_init(&server->tunnel);
    server->cbs = cbs;
    server->cbs_userdata = cbs_userdata;
    return true;

error_destroy_cond:
    vl_cond_destroy(&server->cond_stopped);
error_destroy_mutex:
    vl_mutex_destroy(&server->mutex);
error_free_params:
    free_params_texts(&server->params);
    return false;
}

void vl_server_destroy(struct vl_server* server) {
    if (server->video_socket != VL_SOCKET_NONE) vl_net_close(server->video_socket);
    if (server->audio_socket != VL_SOCKET_NONE) vl_net_close(server->audio_socket);
    if (server->control_socket != VL_SOCKET_NONE) vl_net_close(server->control_socket);
    free(server->serial);
    free(server->device_socket_name);
    free_params_texts(&server->params);
    vl_intr_destroy(&server->intr);
    vl_cond_destroy(&server->cond_stopped);
    vl_mutex_destroy(&server->mutex);
}

// Returns true when the deadline passed without a stop, and false as soon as a stop was requested.
bool vl_server_sleep(struct vl_server* server, vl_tick deadline) {
    vl_mutex_lock(&server->mutex);
    bool timed_out = false;
    // The loop covers spurious wakeups; a false timedwait means the deadline was reached.
    while (!server->stopped && !timed_out) {
        timed_out = !vl_cond_timedwait(&server->cond_stopped, &server->mutex, deadline);
    }
    bool stopped = server->stopped;
    vl_mutex_unlock(&server->mutex);
    return !stopped;
}

void vl_server_stop(struct vl_server* server) {
    vl_mutex_lock(&server->mutex);
    // Setting the flag under the mutex means a waiter cannot miss it between its check and its
    // wait. The interrupt also aborts any blocking adb or process call that is registered on intr.
    server->stopped = true;
    vl_cond_signal(&server->cond_stopped);
    vl_intr_interrupt(&server->intr);
    vl_mutex_unlock(&server->mutex);
}

// The server file to push: $VISTLE_SERVER_PATH, else the file beside the
// executable, else the one in the current folder (the app's resources).
static char* get_server_path(void) {
    const char* env = getenv("VISTLE_SERVER_PATH");
    if (env) {
        LOGD("Using VISTLE_SERVER_PATH: %s", env);
        return strdup(env);
    }
    // When the executable's folder cannot be found, the bare name is resolved against the current
    // directory instead.
    char* local_path = vl_file_get_local_path(VL_SERVER_FILENAME);
    if (!local_path) {
        LOGE("Could not get local file path, using " VL_SERVER_FILENAME
             " from current directory");
        return strdup(VL_SERVER_FILENAME);
    }
    LOGD("Using server (portable): %s", local_path);
    return local_path;
}

static bool push_server(struct vl_intr* intr, const char* serial) {
    char* server_path = get_server_path();
    if (!server_path) {
        LOG_OOM();
        return false;
    }
    // Checking first gives a clear message for a missing file instead of a failure from adb.
    if (!vl_file_is_regular(server_path)) {
        LOGE("'%s' does not exist or is not a regular file\n", server_path);
        free(server_path);
        return false;
    }
    bool ok = vl_adb_push(intr, serial, server_path, VL_SERVER_DEVICE_PATH, 0);
    free(server_path);
    return ok;
}

static vl_pid execute_server(struct vl_server* server) {
    struct vl_server_command command;
    if (!vl_server_command_build(&command, &server->params, "adb", server->serial,
                                 server->tunnel.forward)) {
        return VL_PROCESS_NONE;
    }
    // The process layer copies the words.
    vl_pid pid = vl_adb_execute(command.argv, 0);
    vl_server_command_free(&command);
    return pid;
}

static bool select_device(struct vl_server* server) {
    const struct vl_server_params* params = &server->params;
    // A known TCP/IP address skips device selection entirely.
    if (params->tcpip_dst) {
        return vl_server_configure_tcpip_known_address(server, params->tcpip_dst);
    }

    struct vl_adb_device_selector selector;
    const char* env_serial = getenv("ANDROID_SERIAL");
    // Precedence: explicit serial, then USB, then TCP/IP, then ANDROID_SERIAL, else all devices.
    if (params->req_serial) {
        selector.type = VL_ADB_DEVICE_SELECT_SERIAL;
        selector.serial = params->req_serial;
    } else if (params->select_usb) {
        selector.type = VL_ADB_DEVICE_SELECT_USB;
    } else if (params->select_tcpip) {
        selector.type = VL_ADB_DEVICE_SELECT_TCPIP;
    } else if (env_serial) {
        LOGI("Using ANDROID_SERIAL: %s", env_serial);
        selector.type = VL_ADB_DEVICE_SELECT_SERIAL;
        selector.serial = env_serial;
    } else {
        selector.type = VL_ADB_DEVICE_SELECT_ALL;
    }

    struct vl_adb_device device;
    if (!vl_adb_select_device(&server->intr, &selector, 0, &device)) {
        return false;
    }
    bool ok;
    if (params->tcpip) {
        ok = vl_server_configure_tcpip_unknown_address(server, device.serial);
    } else {
        // take the serial over from the device record
        server->serial = device.serial;
        // Nulling the record's pointer keeps vl_adb_device_destroy from freeing the string that
        // server->serial now owns.
        device.serial = NULL;
        ok = true;
    }
    vl_adb_device_destroy(&device);
    return ok;
}

static void kill_adb_if_requested(struct vl_server* server) {
    if (server->params.kill_adb_on_close) {
        LOGI("Killing adb server...");
        vl_adb_kill_server(&server->intr, VL_ADB_SILENT);
    }
}

// A listing runs the server command to its end instead of connecting.
static bool run_listing(struct vl_server* server) {
    vl_pid pid = execute_server(server);
    if (pid == VL_PROCESS_NONE) {
        return false;
    }
    // A stop ends the wait for the listing.
    int status = 1;
    // Registering the pid lets a stop end the listing process. If registration fails, status stays
    // 1 and the listing counts as failed.
    if (vl_intr_set_process(&server->intr, pid)) {
        status = vl_process_await(pid);
        vl_intr_set_process(&server->intr, VL_PROCESS_NONE);
    }
    // The process handle is closed on every path that started the process.
    vl_process_close(pid);
    if (status != 0) {
        LOGE("The server could not list what was asked");
        return false;
    }
    return true;
}

// Runs when the server process ends. The interrupt makes a pending vl_server_connect_to give up
// before the disconnection is reported.
static void server_on_process_terminated(void* userdata) {
    struct vl_server* server = (struct vl_server*)userdata;
    // A connection still in progress gives up.
    vl_intr_interrupt(&server->intr);
    server->cbs->on_disconnected(server, server->cbs_userdata);
    LOGD("Server terminated");
}

// Waits without a timeout, so only vl_server_stop ends it.
static void wait_until_stopped(struct vl_server* server) {
    vl_mutex_lock(&server->mutex);
    while (!server->stopped) {
        vl_cond_wait(&server->cond_stopped, &server->mutex);
    }
    vl_mutex_unlock(&server->mutex);
}

static int run_server(void* data) {
    struct vl_server* server = (struct vl_server*)data;
    const struct vl_server_params* params = &server->params;
    static const struct vl_process_watcher_callbacks watcher_cbs = {
            .on_terminated = server_on_process_terminated,
    };
    struct vl_process_watcher watcher;
    vl_pid pid;

    // Refused values would only fail after the push: refuse them first.
    if (!vl_server_check_params(params)) {
        goto error;
    }
    // Every adb step below uses server->intr, so a stop during startup cuts it short.
    if (!vl_adb_start_server(&server->intr, 0)) {
        LOGE("Could not start adb server");
        goto error;
    }
    if (!select_device(server)) {
        goto error;
    }
    LOGD("Device serial: %s", server->serial);
    if (!push_server(&server->intr, server->serial)) {
        goto error;
    }

    if (params->list) {
        if (!run_listing(server)) {
            goto error;
        }
        // A finished listing reports success without a tunnel or a connection, and the thread ends
        // at once.
        server->cbs->on_connected(server, server->cbs_userdata);
        return 0;
    }

    // The name carries scid as eight hex digits, for example scid 0x1a2b gives "vistle_00001a2b".
    // asprintf leaves the pointer unspecified on failure, so it is nulled for the later free in
    // vl_server_destroy.
    if (asprintf(&server->device_socket_name, "vistle_%08x", params->scid) < 0) {
        server->device_socket_name = NULL;
        LOG_OOM();
        goto error;
    }
    if (!vl_adb_tunnel_open(&server->tunnel, &server->intr, server->serial,
                            server->device_socket_name, params->port_range,
                            params->force_adb_forward)) {
        goto error;
    }

    pid = execute_server(server);
    if (pid == VL_PROCESS_NONE) {
        // Without a server process the tunnel just opened is closed here, because the error path
        // does not close it.
        vl_adb_tunnel_close(&server->tunnel, &server->intr, server->serial,
                            server->device_socket_name);
        goto error;
    }

    if (!vl_process_watcher(&watcher, pid, &watcher_cbs, server)) {
        // Without a watcher nothing would notice the process ending, so the process is stopped and
        // reaped here.
        vl_process_terminate(pid);
        vl_process_await(pid);
        vl_process_close(pid);
        vl_adb_tunnel_close(&server->tunnel, &server->intr, server->serial,
                            server->device_socket_name);
        goto error;
    }

    if (!vl_server_connect_to(server, &server->info)) {
        vl_process_terminate(pid);
        vl_process_await(pid);
        // The watcher is joined before its process handle is closed.
        vl_process_watcher_join(&watcher);
        vl_process_watcher_destroy(&watcher);
        // Also when it had already ended: a number never closed stays taken.
        vl_process_close(pid);
        goto error;
    }

    server->cbs->on_connected(server, server->cbs_userdata);

    // Blocks until vl_server_stop sets stopped.
    wait_until_stopped(server);

    // Wake every reader and writer of the sockets.
    if (server->video_socket != VL_SOCKET_NONE) vl_net_interrupt(server->video_socket);
    if (server->audio_socket != VL_SOCKET_NONE) vl_net_interrupt(server->audio_socket);
    if (server->control_socket != VL_SOCKET_NONE) vl_net_interrupt(server->control_socket);

    // The server gets VL_SERVER_SHUTDOWN_GRACE (one second) to exit after its sockets are
    // interrupted.
    if (!vl_process_watcher_timedwait(&watcher, vl_tick_now() + VL_SERVER_SHUTDOWN_GRACE)) {
        LOGW("Killing the server...");
        // Only forgets the command: its adb thread runs on until adb ends it.
        vl_process_terminate(pid);
    }
    vl_process_watcher_join(&watcher);
    vl_process_watcher_destroy(&watcher);
    vl_process_close(pid);

    kill_adb_if_requested(server);
    return 0;

error:
    // Every failure path reports on_connection_failed once, after the optional adb shutdown.
    kill_adb_if_requested(server);
    server->cbs->on_connection_failed(server, server->cbs_userdata);
    return -1;
}

bool vl_server_start(struct vl_server* server) {
    // The thread runs run_server with the server as its argument.
    if (!vl_thread_create(&server->thread, run_server, "vistle-server", server)) {
        LOGE("Could not create server thread");
        return false;
    }
    return true;
}

void vl_server_join(struct vl_server* server) {
    // Because run_server blocks until a stop, this waits indefinitely unless vl_server_stop is
    // called or startup fails.
    vl_thread_join(&server->thread, NULL);
}
