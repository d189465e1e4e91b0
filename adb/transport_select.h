#pragma once

// Which transport a request means, the device lists, the device trackers and
// the change report that feeds both the app's status hook and the trackers.

#include <stdint.h>

#include <functional>
#include <string>

#include "adb/transport.h"

struct asocket;

// The one registered transport that a request means (by transport id when
// not 0, else by serial target when not null, else by type), or null with
// *error set. With accept_any_state false, a chosen transport that is
// connecting, authorizing, unauthorized or offline is refused. On success
// *error is "success". The result is not pinned: use it on the event-loop
// thread or under transport_lock.
atransport* acquire_one_transport(TransportType type, const char* serial, uint64_t transport_id,
                                  bool* is_ambiguous, std::string* error,
                                  bool accept_any_state = false);

// The first registered transport whose serial equals the text, or null.
atransport* find_transport_by_serial(const char* serial);

// The most a device list may hold: it goes out behind a four-digit
// hexadecimal length.
constexpr size_t kMaxDeviceListLength = 0xffff;

// The short ("serial\tstate\n") or long device list of the registered
// transports, sorted by type, then serial. In the long list, devices whose
// details would take it past kMaxDeviceListLength are listed without them.
std::string list_transports(bool long_listing);

// One transport's line of either list; the long form without the device
// path, product, model and device when with_details is false.
void append_transport(const atransport* t, std::string* result, bool long_listing,
                      bool with_details = true);
// " " + key + value (sanitised) unless value is empty.
void append_transport_info(std::string* result, const char* key, const std::string& value,
                           bool sanitize);
// Replaces control characters (or, with sanitize, every non-alphanumeric
// character) by '_'.
std::string sanitize_info_value(std::string value, bool sanitize);

// Event-loop thread: a new device tracker socket ("track-devices[-l]"); it
// sends the list when its peer first reports ready, and again on every
// notify_transport_change.
asocket* create_device_tracker(bool long_output);

// The list a tracker sends: "%04x" of the list's length, then the list.
// False when the list does not fit the four-digit length.
bool device_tracker_frame(const std::string& list, std::string* frame);

// Event-loop thread, after every registration, removal and state change:
// reports every transport's state to the app, then sends every tracker the
// whole list.
void notify_transport_change();

// Under transport_lock: visits registered, then pending transports, front to
// back; false as soon as the visitor returns false.
bool for_each_transport(const std::function<bool(const atransport*)>& visitor);

// Under transport_lock: kicks (or resets) every registered transport the
// predicate accepts.
void kick_matching_transports(const std::function<bool(const atransport*)>& predicate,
                              bool reset);
