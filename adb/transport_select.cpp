/*
 * Picks the transport a request means from transport_list under transport_lock, builds the short
 * and long device lists, and keeps a singly linked list of device-tracker sockets. Each tracker
 * receives the whole list behind a four-hex-digit length, first when its peer reports ready, then
 * on every notify_transport_change, which also refreshes the app's status first. A tracker ends
 * when its client sends anything or a list cannot fit the frame; ending unlinks it under
 * transport_lock and deletes it.
 */
#include "adb/transport_select.h"

#include <ctype.h>
#include <inttypes.h>
#include <stdlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "adb/adb_trace.h"
#include "adb/adb_utils.h"
#include "adb/client/adb_server.h"
#include "adb/packet_path.h"
#include "adb/socket.h"
#include "adb/types.h"

using android::base::StringPrintf;

// ---- Selection ----

atransport* acquire_one_transport(TransportType type, const char* serial, uint64_t transport_id,
                                  bool* is_ambiguous, std::string* error, bool accept_any_state) {
    // The not-found message matching the request is set first and stays only if nothing later
    // overwrites it.
    if (transport_id != 0) {
        *error = StringPrintf("no device with transport id '%" PRIu64 "'", transport_id);
    } else if (serial) {
        *error = StringPrintf("device '%s' not found", serial);
    } else if (type == kLocalTransport) {
        *error = "no emulators found";
    } else if (type == kAnyTransport) {
        *error = "no devices/emulators found";
    } else {
        *error = "no devices found";
    }

    atransport* result = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        for (atransport* t : transport_list) {
            // A transport without permissions is never chosen; its message replaces the not-found
            // one, so a request that matches nothing else reports permissions instead.
            if (t->connection_state() == kCsNoPermissions) {
                *error = insufficient_permissions_text();
                continue;
            }

            bool candidate = false;
            const char* ambiguity = "more than one device";
            // By id, the first match wins at once and no ambiguity check is made.
            if (transport_id != 0) {
                if (t->id == transport_id) {
                    result = t;
                    break;
                }
                continue;
            } else if (serial) {
                candidate = t->MatchesTarget(serial);
            } else if (type == kUsbTransport) {
                candidate = t->type == kUsbTransport;
            } else if (type == kLocalTransport) {
                candidate = t->type == kLocalTransport;
                ambiguity = "more than one emulator";
            } else if (type == kAnyTransport) {
                candidate = true;
                ambiguity = "more than one device/emulator";
            }
            if (!candidate) continue;

            // A second candidate makes the request ambiguous. For example, with two USB devices
            // and type kUsbTransport, the second sets "more than one device" and the result is
            // null.
            if (result) {
                *error = ambiguity;
                if (is_ambiguous) *is_ambiguous = true;
                result = nullptr;
                break;
            }
            result = t;
        }
    }

    // States are checked only after a unique choice; any state not listed here, such as online,
    // passes.
    if (result && !accept_any_state) {
        switch (result->connection_state()) {
            case kCsConnecting:
                *error = "device still connecting";
                result = nullptr;
                break;
            case kCsAuthorizing:
                *error = "device still authorizing";
                result = nullptr;
                break;
            case kCsUnauthorized: {
                const char* vendor_keys = getenv("ADB_VENDOR_KEYS");
                *error = "device unauthorized.\n";
                *error += "This adb server's $ADB_VENDOR_KEYS is ";
                *error += vendor_keys ? vendor_keys : "not set";
                *error += "\n";
                *error += "Try 'adb kill-server' if that seems wrong.\n";
                *error += "Otherwise check for a confirmation dialog on your device.";
                result = nullptr;
                break;
            }
            case kCsOffline:
                *error = "device offline";
                result = nullptr;
                break;
            default:
                break;
        }
    }

    // Only here is the text set to "success", overriding the permissions message left by a skipped
    // transport.
    if (result) *error = "success";
    return result;
}

atransport* find_transport_by_serial(const char* serial) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (atransport* t : transport_list) {
        // Exact comparison, unlike the MatchesTarget test that acquire_one_transport uses.
        if (t->serial == serial) return t;
    }
    return nullptr;
}

bool for_each_transport(const std::function<bool(const atransport*)>& visitor) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (const auto* list : {&transport_list, &pending_list}) {
        for (const atransport* t : *list) {
            if (!visitor(t)) return false;
        }
    }
    return true;
}

void kick_matching_transports(const std::function<bool(const atransport*)>& predicate,
                              bool reset) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    for (atransport* t : transport_list) {
        // Pending transports are never visited here, so they are not kicked.
        if (!predicate(t)) continue;
        if (reset) {
            t->ResetConnection();
        } else {
            t->KickConnection();
        }
    }
}

// ---- Device lists ----

std::string sanitize_info_value(std::string value, bool sanitize) {
    for (char& c : value) {
        // Control characters from a device must not reach a terminal.
        unsigned char byte = static_cast<unsigned char>(c);
        // With sanitize, "Pixel 7" becomes "Pixel_7". Without it, only control characters change,
        // so spaces in a product name stay.
        bool replace = sanitize ? !isalnum(byte) : iscntrl(byte) != 0;
        if (replace) c = '_';
    }
    return value;
}

void append_transport_info(std::string* result, const char* key, const std::string& value,
                           bool sanitize) {
    if (value.empty()) return;
    *result += ' ';
    *result += key;
    *result += sanitize_info_value(value, sanitize);
}

void append_transport(const atransport* t, std::string* result, bool long_listing,
                      bool with_details) {
    std::string serial = t->serial.empty() ? "(no serial number)" : t->serial;
    std::string state = connection_state_text(t->connection_state());
    if (!long_listing) {
        *result += serial;
        *result += '\t';
        *result += state;
        *result += '\n';
        return;
    }
    // The serial is left-aligned in 22 columns, so longer serials push the state to the right.
    android::base::StringAppendF(result, "%-22s %s", serial.c_str(), state.c_str());
    if (with_details) {
        // An empty key makes the device path appear as a bare " value".
        append_transport_info(result, "", t->devpath, false);
        append_transport_info(result, "product:", t->product, false);
        append_transport_info(result, "model:", t->model, true);
        append_transport_info(result, "device:", t->device, false);
    }
    android::base::StringAppendF(result, " transport_id:%" PRIu64 "\n", t->id);
}

std::string list_transports(bool long_listing) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    std::vector<const atransport*> sorted(transport_list.begin(), transport_list.end());
    // The sort is stable, so equal type and serial keep transport_list order, newest first because
    // registration pushes to the front.
    std::stable_sort(sorted.begin(), sorted.end(), [](const atransport* a, const atransport* b) {
        if (a->type != b->type) return a->type < b->type;
        return a->serial < b->serial;
    });
    // A list goes out in one length-prefixed frame: a device whose details
    // would no longer fit is listed without them.
    std::string result;
    for (const atransport* t : sorted) {
        std::string line;
        append_transport(t, &line, long_listing, true);
        // Only the detailed form is checked. For example, with 65,500 bytes gathered and a 60-byte
        // detailed line, 65,560 exceeds 65,535, so the line is rebuilt without details. The short
        // line is appended without a further check.
        if (long_listing && result.size() + line.size() > kMaxDeviceListLength) {
            line.clear();
            append_transport(t, &line, long_listing, false);
        }
        result += line;
    }
    return result;
}

// ---- Device trackers ----

namespace {

struct device_tracker : asocket {
    // Stays true until ready sends the first list, so only the first ready sends one.
    bool update_needed = true;
    bool long_output = false;
    device_tracker* next = nullptr;
};

// Newest first. Changed on the event-loop thread only; removal also takes
// transport_lock.
device_tracker* device_tracker_list = nullptr;

void device_tracker_remove(device_tracker* tracker) {
    std::lock_guard<std::recursive_mutex> lock(transport_lock);
    // Walking pointer-to-pointer unlinks the head and inner nodes the same way; a tracker not in
    // the list is ignored.
    for (device_tracker** p = &device_tracker_list; *p; p = &(*p)->next) {
        if (*p == tracker) {
            *p = tracker->next;
            return;
        }
    }
}

void device_tracker_close(asocket* socket) {
    auto* tracker = static_cast<device_tracker*>(socket);
    D_TRACE(SOCKETS) << "device tracker " << static_cast<void*>(tracker) << " removed";
    if (asocket* peer = tracker->peer) {
        // The peer's link is cleared before it closes, so the peer no longer refers to the tracker
        // about to be deleted.
        peer->peer = nullptr;
        peer->close(peer);
    }
    device_tracker_remove(tracker);
    delete tracker;
}

int device_tracker_send(device_tracker* tracker, const std::string& list) {
    std::string frame;
    if (!device_tracker_frame(list, &frame)) {
        // A longer list would corrupt the stream for good; end it instead.
        LOG(ERROR) << "device list of " << list.size() << " bytes is too long for a tracker";
        // Closing deletes the tracker, so on -1 the caller must not touch it again.
        device_tracker_close(tracker);
        return -1;
    }
    asocket* peer = tracker->peer;
    // The peer is null once the client side has gone.
    if (!peer) return -1;
    return peer->enqueue(peer, Block(frame.begin(), frame.end()));
}

int device_tracker_enqueue(asocket* socket, Block) {
    // A tracker's client has nothing to say: anything it sends ends it.
    device_tracker_close(socket);
    return -1;
}

void device_tracker_ready(asocket* socket) {
    auto* tracker = static_cast<device_tracker*>(socket);
    if (tracker->update_needed) {
        tracker->update_needed = false;
        device_tracker_send(tracker, list_transports(tracker->long_output));
    }
}

}  // namespace

bool device_tracker_frame(const std::string& list, std::string* frame) {
    // 0xffff (65,535) bytes still fits in "ffff"; 65,536 would need five digits and is refused.
    if (list.size() > kMaxDeviceListLength) return false;
    *frame = StringPrintf("%04x", static_cast<unsigned>(list.size()));
    *frame += list;
    return true;
}

asocket* create_device_tracker(bool long_output) {
    auto* tracker = new (std::nothrow) device_tracker();
    // Allocation failure ends the process instead of returning null.
    if (tracker == nullptr) LOG(FATAL) << "cannot allocate device tracker";
    D_TRACE(SOCKETS) << "device tracker " << static_cast<void*>(tracker) << " created";
    tracker->enqueue = device_tracker_enqueue;
    tracker->ready = device_tracker_ready;
    tracker->close = device_tracker_close;
    tracker->long_output = long_output;
    // Pushed at the head, so the list is newest first.
    tracker->next = device_tracker_list;
    device_tracker_list = tracker;
    return tracker;
}

void notify_transport_change() {
    update_transport_status();
    for (device_tracker* tracker = device_tracker_list; tracker;) {
        // next is read before sending because a failed frame closes and deletes the tracker.
        device_tracker* next = tracker->next;
        device_tracker_send(tracker, list_transports(tracker->long_output));
        tracker = next;
    }
}
