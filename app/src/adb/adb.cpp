/*
 * Wraps adb subcommands as calls that build an argument vector, run it through the process layer
 * and judge it by exit status. Commands whose only answer is success go through run_checked.
 * connect, getprop, ip route and devices -l go through run_with_output, which reads stdout into a
 * caller buffer before the status check. Both register the running pid in the caller's interruptor
 * for the wait and unregister it before closing. Device selection lists the devices, marks each
 * against the selector, and hands over the single match only when its state is "device".
 */
#include "adb/adb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/adb_parser.h"
#include "util/log.h"

// "localabstract:" and a socket name of at most 108 characters.
#define VL_ADB_SOCKET_WORD_SIZE 123
#define VL_ADB_FAQ_URL "https://github.com/quillomark/vistle/blob/master/FAQ.md"

// The first word of every command: $ADB, else "adb", read once. The process
// layer drops it, so it has no other effect.
static const char* get_adb_command(void) {
    // A function-local static is initialised once, even when first called concurrently. The strdup
    // copy outlives any later change to the environment, and a failed copy falls back to "adb".
    static const char* const command = [] {
        const char* env = getenv("ADB");
        const char* copy = env ? strdup(env) : NULL;
        return copy ? copy : "adb";
    }();
    return command;
}

vl_pid vl_adb_execute_p(const char* const argv[], unsigned flags) {
    (void)flags;
    vl_pid pid;
    vl_process_start(argv, &pid);
    return pid;
}

vl_pid vl_adb_execute(const char* const argv[], unsigned flags) {
    return vl_adb_execute_p(argv, flags);
}

bool vl_process_check_success(vl_pid pid, const char* name, unsigned flags) {
    // Blocks until the process ends; any nonzero status counts as failure, and its actual value is
    // logged.
    int status = vl_process_await(pid);
    if (status != 0) {
        if (!(flags & VL_ADB_NO_LOGERR)) {
            LOGE("\"%s\" returned with value %d", name, status);
        }
        return false;
    }
    return true;
}

bool vl_adb_process_check_success_intr(struct vl_intr* intr, vl_pid pid, const char* name,
                                       unsigned flags) {
    // Registering the pid lets an interruption end the wait below. A refused registration means
    // the stop came first, so the process is closed without waiting.
    if (intr && !vl_intr_set_process(intr, pid)) {
        // Already interrupted
        vl_process_close(pid);
        return false;
    }
    bool ret = vl_process_check_success(pid, name, flags);
    // Unregistered before the pid is closed, so the interruptor no longer holds it afterwards.
    if (intr) {
        vl_intr_set_process(intr, VL_PROCESS_NONE);
    }
    vl_process_close(pid);
    return ret;
}

// Start, await and close in one step; false on a nonzero status or an interruption.
static bool run_checked(struct vl_intr* intr, const char* const argv[], const char* name,
                        unsigned flags) {
    vl_pid pid = vl_adb_execute(argv, flags);
    return vl_adb_process_check_success_intr(intr, pid, name, flags);
}

// Runs the command and reads its output into buf (size bytes, terminated).
// -1 on failure; otherwise the number of bytes read, which equals size - 1
// when the output did not fit.
static ssize_t run_with_output(struct vl_intr* intr, const char* const argv[], const char* name,
                               unsigned flags, char* buf, size_t size) {
    vl_pid pid = vl_adb_execute_p(argv, flags);
    // Registered before the output is awaited: a stop must end that wait
    // too, not only the check after it.
    if (intr && !vl_intr_set_process(intr, pid)) {
        // Already interrupted
        vl_process_close(pid);
        return -1;
    }
    // size - 1 keeps room for the terminator written below, so size must be at least 1.
    ssize_t r = vl_process_read_output(intr, pid, buf, size - 1);
    // The process is awaited even when reading failed, so it is always waited for before being
    // closed.
    bool ok = vl_process_check_success(pid, name, flags);
    if (intr) {
        vl_intr_set_process(intr, VL_PROCESS_NONE);
    }
    vl_process_close(pid);
    // Output from a failed command is discarded, even if some was read.
    if (!ok || r == -1) {
        return -1;
    }
    buf[r] = '\0';
    return r;
}

static bool make_socket_word(char* word, const char* device_socket_name) {
    // snprintf returns the length it needed, so a value of the buffer size or more means the name
    // was cut. Example: "localabstract:" is 14 characters; a 108-character name needs 122 and
    // fits, while 109 needs 123 and is refused.
    int r = snprintf(word, VL_ADB_SOCKET_WORD_SIZE, "localabstract:%s", device_socket_name);
    return r >= 0 && r < VL_ADB_SOCKET_WORD_SIZE;
}

bool vl_adb_start_server(struct vl_intr* intr, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "start-server", NULL};
    return run_checked(intr, argv, "adb start-server", flags);
}

bool vl_adb_kill_server(struct vl_intr* intr, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "kill-server", NULL};
    return run_checked(intr, argv, "adb kill-server", flags);
}

bool vl_adb_forward(struct vl_intr* intr, const char* serial, uint16_t local_port,
                    const char* device_socket_name, unsigned flags) {
    char local[10];  // "tcp:65535"
    char remote[VL_ADB_SOCKET_WORD_SIZE];
    // Port 65535 gives 9 characters plus the terminator, so this buffer never truncates.
    snprintf(local, sizeof(local), "tcp:%hu", local_port);
    if (!make_socket_word(remote, device_socket_name)) {
        LOGE("Could not write socket name");
        return false;
    }
    // forward names the local side first, then the device socket.
    const char* const argv[] = {get_adb_command(), "-s", serial, "forward", local, remote, NULL};
    return run_checked(intr, argv, "adb forward", flags);
}

bool vl_adb_forward_remove(struct vl_intr* intr, const char* serial, uint16_t local_port,
                           unsigned flags) {
    char local[10];
    snprintf(local, sizeof(local), "tcp:%hu", local_port);
    const char* const argv[] = {get_adb_command(), "-s", serial, "forward", "--remove", local, NULL};
    return run_checked(intr, argv, "adb forward --remove", flags);
}

bool vl_adb_reverse(struct vl_intr* intr, const char* serial, const char* device_socket_name,
                    uint16_t local_port, unsigned flags) {
    char local[10];
    char remote[VL_ADB_SOCKET_WORD_SIZE];
    snprintf(local, sizeof(local), "tcp:%hu", local_port);
    if (!make_socket_word(remote, device_socket_name)) {
        LOGE("Could not write socket name");
        return false;
    }
    // reverse names the device socket first, then the local port, the opposite order to forward.
    const char* const argv[] = {get_adb_command(), "-s", serial, "reverse", remote, local, NULL};
    return run_checked(intr, argv, "adb reverse", flags);
}

bool vl_adb_reverse_remove(struct vl_intr* intr, const char* serial,
                           const char* device_socket_name, unsigned flags) {
    char remote[VL_ADB_SOCKET_WORD_SIZE];
    if (!make_socket_word(remote, device_socket_name)) {
        LOGE("Device socket name too long");
        return false;
    }
    const char* const argv[] = {get_adb_command(), "-s", serial, "reverse", "--remove", remote, NULL};
    return run_checked(intr, argv, "adb reverse --remove", flags);
}

bool vl_adb_push(struct vl_intr* intr, const char* serial, const char* local,
                 const char* remote, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "-s", serial, "push", local, remote, NULL};
    return run_checked(intr, argv, "adb push", flags);
}

bool vl_adb_install(struct vl_intr* intr, const char* serial, const char* local, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "-s", serial, "install", "-r", local, NULL};
    return run_checked(intr, argv, "adb install", flags);
}

bool vl_adb_tcpip(struct vl_intr* intr, const char* serial, uint16_t port, unsigned flags) {
    char port_word[6];  // "65535"
    snprintf(port_word, sizeof(port_word), "%hu", port);
    const char* const argv[] = {get_adb_command(), "-s", serial, "tcpip", port_word, NULL};
    return run_checked(intr, argv, "adb tcpip", flags);
}

bool vl_adb_connect(struct vl_intr* intr, const char* ip_port, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "connect", ip_port, NULL};
    char buf[128];
    if (run_with_output(intr, argv, "adb connect", flags, buf, sizeof(buf)) == -1) {
        return false;
    }
    // "connected to ..." but not "already connected to ..."
    bool ok = !strncmp("connected", buf, sizeof("connected") - 1);
    if (!ok && !(flags & VL_ADB_NO_STDERR)) {
        // Only the first line of the refusal is printed.
        buf[strcspn(buf, "\r\n")] = '\0';
        fprintf(stderr, "%s\n", buf);
    }
    return ok;
}

bool vl_adb_disconnect(struct vl_intr* intr, const char* ip_port, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "disconnect", ip_port, NULL};
    return run_checked(intr, argv, "adb disconnect", flags);
}

char* vl_adb_getprop(struct vl_intr* intr, const char* serial, const char* prop, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "-s", serial, "shell", "getprop", prop, NULL};
    char buf[128];
    if (run_with_output(intr, argv, "adb getprop", flags, buf, sizeof(buf)) == -1) {
        return NULL;
    }
    // Cutting at the first blank, CR or LF leaves the bare value; empty output yields an empty
    // text rather than NULL.
    buf[strcspn(buf, " \r\n")] = '\0';
    char* value = strdup(buf);
    // An allocation failure is logged and NULL returned, the same as any other failure.
    if (!value) {
        LOG_OOM();
    }
    return value;
}

char* vl_adb_get_device_ip(struct vl_intr* intr, const char* serial, unsigned flags) {
    const char* const argv[] = {get_adb_command(), "-s", serial, "shell", "ip", "route", NULL};
    char buf[1024];
    ssize_t r = run_with_output(intr, argv, "ip route", flags, buf, sizeof(buf));
    if (r == -1) {
        return NULL;
    }
    // A read that filled the buffer minus its terminator may have been cut, so it is rejected
    // rather than parsed; output of exactly 1023 bytes is rejected too.
    if ((size_t)r == sizeof(buf) - 1) {
        LOGW("Result of \"ip route\" does not fit in 1Kb. Please report an issue.");
        return NULL;
    }
    return vl_adb_parse_device_ip(buf);
}

bool vl_adb_list_devices(struct vl_intr* intr, unsigned flags, struct vl_adb_devices* out_devices) {
    const char* const argv[] = {get_adb_command(), "devices", "-l", NULL};
    // Too large for the stack, so the buffer is heap-allocated and freed on every return path.
    const size_t size = 65536;
    char* buf = (char*)malloc(size);
    if (!buf) {
        LOG_OOM();
        return false;
    }
    ssize_t r = run_with_output(intr, argv, "adb devices -l", flags, buf, size);
    if (r == -1) {
        free(buf);
        return false;
    }
    // The same truncation rule as for ip route, here at 65535 bytes.
    if ((size_t)r == size - 1) {
        LOGW("Result of \"adb devices -l\" does not fit in 64Kb. Please report an issue.");
        free(buf);
        return false;
    }
    bool ok = vl_adb_parse_devices(buf, out_devices);
    free(buf);
    return ok;
}

static bool accept_device(const struct vl_adb_device* device,
                          const struct vl_adb_device_selector* selector) {
    switch (selector->type) {
        case VL_ADB_DEVICE_SELECT_ALL:
            return true;
        case VL_ADB_DEVICE_SELECT_SERIAL: {
            // An exact serial match is accepted first.
            if (!strcmp(selector->serial, device->serial)) {
                return true;
            }
            // An address without a port selects its device on any port.
            const char* device_colon = strchr(device->serial, ':');
            if (device_colon && !strchr(selector->serial, ':')) {
                // Example: selector "abc" accepts "abc:5555" but not "abcd:5555", because the
                // length before ':' must equal the selector's length. A selector that carries its
                // own port needs the exact match above.
                size_t len = (size_t)(device_colon - device->serial);
                return strlen(selector->serial) == len &&
                       !strncmp(selector->serial, device->serial, len);
            }
            return false;
        }
        case VL_ADB_DEVICE_SELECT_USB:
            return vl_adb_device_get_type(device->serial) == VL_ADB_DEVICE_TYPE_USB;
        case VL_ADB_DEVICE_SELECT_TCPIP:
            // Anything that is not USB, so emulators count as TCP/IP here.
            return vl_adb_device_get_type(device->serial) != VL_ADB_DEVICE_TYPE_USB;
        default:
            return false;
    }
}

static void log_devices(enum vl_log_level level, const struct vl_adb_devices* devices) {
    for (size_t i = 0; i < devices->size; ++i) {
        const struct vl_adb_device* d = &devices->data[i];
        const char* selection = d->selected ? "-->" : "   ";
        bool is_usb = vl_adb_device_get_type(d->serial) == VL_ADB_DEVICE_TYPE_USB;
        const char* type = is_usb ? "  (usb)" : "(tcpip)";
        vl_log(level, "    %s %s  %-20s  %16s  %s", selection, type, d->serial, d->state,
               d->model ? d->model : "");
    }
}

static bool select_from(const struct vl_adb_device_selector* selector,
                        struct vl_adb_devices* devices, struct vl_adb_device* out_device) {
    if (devices->size == 0) {
        LOGE("Could not find any ADB device");
        return false;
    }

    size_t count = 0;
    struct vl_adb_device* first = NULL;
    for (size_t i = 0; i < devices->size; ++i) {
        struct vl_adb_device* device = &devices->data[i];
        // Every device gets a fresh flag, so the log arrows show exactly the devices the selector
        // accepted.
        device->selected = accept_device(device, selector);
        if (device->selected) {
            if (!first) {
                first = device;
            }
            ++count;
        }
    }

    // SELECT_ALL cannot reach this point because the list is non-empty, which is why its case
    // prints no heading.
    if (count == 0) {
        switch (selector->type) {
            case VL_ADB_DEVICE_SELECT_SERIAL:
                LOGE("Could not find ADB device %s:", selector->serial);
                break;
            case VL_ADB_DEVICE_SELECT_USB:
                LOGE("Could not find any ADB device over USB:");
                break;
            case VL_ADB_DEVICE_SELECT_TCPIP:
                LOGE("Could not find any ADB device over TCP/IP:");
                break;
            default:
                break;
        }
        log_devices(VL_LOG_LEVEL_ERROR, devices);
        return false;
    }

    // More than one match is refused rather than picking one; the message says how to narrow the
    // choice.
    if (count > 1) {
        switch (selector->type) {
            case VL_ADB_DEVICE_SELECT_SERIAL:
                LOGE("Multiple (%zu) ADB devices with serial %s:", count, selector->serial);
                break;
            case VL_ADB_DEVICE_SELECT_USB:
                LOGE("Multiple (%zu) ADB devices over USB:", count);
                break;
            case VL_ADB_DEVICE_SELECT_TCPIP:
                LOGE("Multiple (%zu) ADB devices over TCP/IP:", count);
                break;
            default:
                LOGE("Multiple (%zu) ADB devices:", count);
                break;
        }
        log_devices(VL_LOG_LEVEL_ERROR, devices);
        LOGE("Select a device via -s (--serial), -d (--select-usb) or -e (--select-tcpip)");
        return false;
    }

    // A unique match must also be ready. Any state other than "device" fails, and an unauthorized
    // device gets extra advice.
    if (strcmp(first->state, "device")) {
        if (!strcmp(first->state, "unauthorized")) {
            LOGE("Device is unauthorized:");
            log_devices(VL_LOG_LEVEL_ERROR, devices);
            LOGE("A popup should open on the device to request authorization.");
            LOGE("Check the FAQ: <" VL_ADB_FAQ_URL ">");
        } else {
            LOGE("Device could not be connected (state=%s)", first->state);
        }
        return false;
    }

    LOGI("ADB device found:");
    log_devices(VL_LOG_LEVEL_INFO, devices);
    // Moved rather than copied, so the strings now belong to out_device and the caller's destroy
    // of the list frees nothing of them.
    vl_adb_device_move(out_device, first);
    return true;
}

bool vl_adb_select_device(struct vl_intr* intr, const struct vl_adb_device_selector* selector,
                          unsigned flags, struct vl_adb_device* out_device) {
    struct vl_adb_devices devices = VL_ADB_DEVICES_EMPTY;
    // Destroyed on both paths so that whatever the list holds is freed.
    if (!vl_adb_list_devices(intr, flags, &devices)) {
        LOGE("Could not list ADB devices");
        vl_adb_devices_destroy(&devices);
        return false;
    }
    bool ok = select_from(selector, &devices, out_device);
    vl_adb_devices_destroy(&devices);
    return ok;
}
