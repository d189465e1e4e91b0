/*
 * Parses text printed by adb commands by cutting the caller's writable buffer in place, turning
 * each piece into a NUL-terminated string. next_line splits the buffer into lines, and both public
 * parsers walk those lines. vl_adb_parse_devices skips everything up to the header and hands each
 * later line to vl_adb_parse_device, which copies serial, state and model into new strings.
 * vl_adb_parse_device_ip returns a new copy of the first wlan route's address.
 */
#include "adb/adb_parser.h"

#include <stdlib.h>
#include <string.h>

#include "util/log.h"
#include "util/str.h"

bool vl_adb_parse_device(char* line, struct vl_adb_device* device) {
    if (!*line || line[0] == '*' || !strncmp(line, "adb server", sizeof("adb server") - 1)) {
        // daemon notices
        return false;
    }

    char* s = line;
    // The serial runs up to the first space or tab. A line with nothing before that blank, or
    // nothing after the serial, has no state and is refused. For "emulator-5554 device",
    // serial_len is 13 and s[13] is the space.
    size_t serial_len = strcspn(s, " \t");
    if (!serial_len || s[serial_len] == '\0') {
        return false;
    }
    char* serial = s;
    s[serial_len] = '\0';
    // Skipping the separator and any further blanks puts s on the state, so "abc  \tdevice" yields
    // "device".
    s += serial_len + 1;
    s += strspn(s, " \t");

    size_t state_len = strcspn(s, " ");
    if (!state_len) {
        return false;
    }
    char* state = s;
    // Read before the cut: once the NUL is written, it can no longer be seen whether more words
    // followed.
    bool eol = s[state_len] == '\0';
    s[state_len] = '\0';

    char* model = NULL;
    if (!eol) {
        s += state_len + 1;
        while (*s) {
            if (*s == ' ') {
                ++s;
                continue;
            }
            size_t token_len = strcspn(s, " ");
            bool last = s[token_len] == '\0';
            s[token_len] = '\0';
            if (!strncmp(s, "model:", sizeof("model:") - 1)) {
                // The model points into the line buffer and ends at this token's new NUL, so
                // "model:Pixel_7" gives "Pixel_7".
                model = s + sizeof("model:") - 1;
                break;
            }
            if (last) {
                break;
            }
            s += token_len + 1;
        }
    }

    // The pieces point into the caller's buffer; copies let the device outlive it. On success the
    // device owns serial, state and a possibly NULL model.
    device->serial = strdup(serial);
    if (!device->serial) {
        LOG_OOM();
        return false;
    }
    device->state = strdup(state);
    if (!device->state) {
        LOG_OOM();
        // The serial is undone so that a refused line leaves nothing allocated.
        free(device->serial);
        device->serial = NULL;
        return false;
    }
    device->model = NULL;
    if (model) {
        device->model = strdup(model);
        if (!device->model) {
            LOG_OOM();  // the model is optional: go on without it
        }
    }
    device->selected = false;
    return true;
}

// Cuts the next line out of the text at *cursor (its "\n" becomes NUL) and
// moves the cursor past it; NULL once the text is exhausted.
static char* next_line(char** cursor) {
    char* line = *cursor;
    if (!line || *line == '\0') {
        return NULL;
    }
    size_t len = strcspn(line, "\n");
    *cursor = line[len] == '\0' ? NULL : &line[len + 1];
    line[len] = '\0';
    return line;
}

bool vl_adb_parse_devices(char* str, struct vl_adb_devices* out_devices) {
    bool header_found = false;
    char* cursor = str;
    for (char* line; (line = next_line(&cursor));) {
        if (!header_found) {
            // Lines before the header, such as daemon start notices, are dropped, and the header
            // line itself is consumed.
            if (!strncmp(line, "List of devices attached", sizeof("List of devices attached") - 1)) {
                header_found = true;
            }
            continue;
        }
        vl_str_remove_trailing_cr(line, strlen(line));
        struct vl_adb_device device;
        // A refused line is skipped silently. Only a parsed device that could not be pushed is
        // destroyed here; a pushed one's strings are left to out_devices.
        if (vl_adb_parse_device(line, &device) && !vl_adb_devices_push(out_devices, &device)) {
            LOG_OOM();
            LOGE("Could not push adb_device to vector");
            vl_adb_device_destroy(&device);
        }
    }
    // True even when no device line follows the header.
    return header_found;
}

static char* parse_device_ip_from_line(char* line) {
    // One route: "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.5"
    ssize_t dev_name_index = vl_str_index_of_column(line, 2, " ");
    if (dev_name_index == -1) {
        return NULL;
    }
    ssize_t ip_offset = vl_str_index_of_column(&line[dev_name_index], 6, " ");
    if (ip_offset == -1) {
        return NULL;
    }
    char* dev_name = &line[dev_name_index];
    char* ip = &line[dev_name_index + ip_offset];
    // Terminate both only once both are found, as each cut ends a column.
    dev_name[strcspn(dev_name, " \t")] = '\0';
    ip[strcspn(ip, " \t")] = '\0';

    // Only interface names starting with "wlan" count; any other route is logged and the caller
    // moves on to the next line.
    if (strncmp(dev_name, "wlan", sizeof("wlan") - 1)) {
        LOGD("Device ip lookup: ignoring %s (%s)", ip, dev_name);
        return NULL;
    }
    // A failed copy returns NULL, which the caller treats like a non-matching route and goes on to
    // the next line.
    char* copy = strdup(ip);
    if (!copy) {
        LOG_OOM();
    }
    return copy;
}

char* vl_adb_parse_device_ip(char* str) {
    char* cursor = str;
    for (char* line; (line = next_line(&cursor));) {
        vl_str_remove_trailing_cr(line, strlen(line));
        char* ip = parse_device_ip_from_line(line);
        if (ip) {
            return ip;
        }
    }
    return NULL;
}
