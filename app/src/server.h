#ifndef VL_SERVER_H
#define VL_SERVER_H

// The server bootstrap: on its own thread "vistle-server" it starts adb,
// selects the device, pushes the device-side server, opens the tunnel,
// starts the server with an adb shell command line, accepts or connects the
// video, audio and control sockets, reads the device name and reports
// through the callbacks; then it waits until stopped.

#include <stdbool.h>
#include <stdint.h>

#include "adb/adb_tunnel.h"
#include "adb/process.h"
#include "options.h"
#include "util/intr.h"
#include "util/log.h"
#include "util/net.h"
#include "util/thread.h"
#include "util/tick.h"

#define VL_DEVICE_NAME_SIZE 64

// Where the pushed server lives on the device, and what starts it.
#define VL_SERVER_DEVICE_PATH "/data/local/tmp/vistle-server.jar"
#define VL_SERVER_VERSION "2.4"
#define VL_SERVER_CLASS "com.quillomark.vistle.Server"

struct vl_server_info {
    char device_name[VL_DEVICE_NAME_SIZE];  // NUL-terminated
};

// Copied by vl_server_init: the texts are duplicated, except camera_size,
// which stays borrowed and must outlive the server.
struct vl_server_params {
    uint32_t scid;  // below 2^31
    const char* req_serial;
    enum vl_log_level log_level;
    enum vl_codec video_codec;
    enum vl_codec audio_codec;
    enum vl_video_source video_source;
    enum vl_audio_source audio_source;
    enum vl_camera_facing camera_facing;
    const char* crop;
    const char* video_codec_options;
    const char* audio_codec_options;
    const char* video_encoder;
    const char* audio_encoder;
    const char* camera_id;
    const char* camera_size;
    const char* camera_ar;
    uint16_t camera_fps;
    struct vl_port_range port_range;
    uint32_t tunnel_host;  // IPv4, host order; 0 = none
    uint16_t tunnel_port;  // 0 = none
    uint16_t max_size;
    uint32_t video_bit_rate;
    uint32_t audio_bit_rate;
    uint16_t max_fps;
    int8_t lock_video_orientation;  // -1 = unlocked
    bool control;
    uint32_t display_id;
    bool video;
    bool audio;
    bool show_touches;
    bool stay_awake;
    bool force_adb_forward;
    bool power_off_on_close;
    bool clipboard_autosync;
    bool downsize_on_error;
    bool tcpip;
    const char* tcpip_dst;
    bool select_usb;
    bool select_tcpip;
    bool cleanup;
    bool power_on;
    bool kill_adb_on_close;
    bool camera_high_speed;
    uint8_t list;  // VL_OPTION_LIST_* bits
};

struct vl_server;

struct vl_server_callbacks {
    // From "vistle-server": the bootstrap failed (exactly once).
    void (*on_connection_failed)(struct vl_server* server, void* userdata);
    // From "vistle-server": the sockets are connected (or the listing ran).
    void (*on_connected)(struct vl_server* server, void* userdata);
    // From "vistle-proc": the device-side server's command ended.
    void (*on_disconnected)(struct vl_server* server, void* userdata);
};

struct vl_server {
    struct vl_server_params params;
    char* serial;              // the serial used, or the address and port over TCP/IP
    char* device_socket_name;  // "vistle_%08x"
    vl_thread thread;
    struct vl_server_info info;

    vl_mutex mutex;
    vl_cond cond_stopped;
    bool stopped;

    vl_intr intr;
    struct vl_adb_tunnel tunnel;

    vl_socket video_socket;  // VL_SOCKET_NONE when none
    vl_socket audio_socket;
    vl_socket control_socket;

    const struct vl_server_callbacks* cbs;
    void* cbs_userdata;
};

// The run's parameters from its options (texts borrowed from the options).
void vl_server_params_from_options(struct vl_server_params* params,
                                   const struct vl_options* options, uint32_t scid);

bool vl_server_init(struct vl_server* server, const struct vl_server_params* params,
                    const struct vl_server_callbacks* cbs, void* cbs_userdata);
bool vl_server_start(struct vl_server* server);
void vl_server_stop(struct vl_server* server);
void vl_server_join(struct vl_server* server);
void vl_server_destroy(struct vl_server* server);

// Waits until stopped or the deadline; true when not stopped.
bool vl_server_sleep(struct vl_server* server, vl_tick deadline);

// The steps of the bootstrap, for the server thread (and the tests).

// The values that go into the device's shell command line must be made of
// letters, digits and "._,:=/+-" only: anything else could change what the
// shell runs. Logs each refused value; false when any was refused.
bool vl_server_check_params(const struct vl_server_params* params);

// The server's command line after the adb program name ("-s", serial,
// "shell", ...), NULL-terminated in argv (room for 128 entries). The
// formatted words are written to owned[] and freed with
// vl_server_command_free. False (nothing to free) when a word cannot be
// made or a value is refused.
#define VL_SERVER_COMMAND_MAX_WORDS 128
struct vl_server_command {
    const char* argv[VL_SERVER_COMMAND_MAX_WORDS + 1];
    char* owned[VL_SERVER_COMMAND_MAX_WORDS];
    unsigned owned_count;
};
bool vl_server_command_build(struct vl_server_command* command,
                             const struct vl_server_params* params, const char* adb_program,
                             const char* serial, bool tunnel_forward);
void vl_server_command_free(struct vl_server_command* command);

// Accepts (reverse) or connects (forward) the enabled sockets in the order
// video, audio, control, closes the tunnel and reads the device name.
bool vl_server_connect_to(struct vl_server* server, struct vl_server_info* info);

bool vl_server_configure_tcpip_known_address(struct vl_server* server, const char* addr);
bool vl_server_configure_tcpip_unknown_address(struct vl_server* server, const char* serial);

#endif
