/*
 * Implements the server's per-device record, atransport, together with feature-list parsing,
 * transport ids and the rendezvous on which a "connect" request waits. A waiter holds a shared
 * ConnectionWaitable that the transport signals through SignalConnected, RefuseConnection or its
 * destructor, and only the first signal counts. KickConnection and ResetConnection share one
 * kicked flag and act on the connection fetched under mutex_. AdvanceAuthKey walks a queue of keys
 * that is loaded lazily and ends with an empty entry. MatchesTarget compares a device-selection
 * text against the serial, the network address, the device path and the qualifiers.
 */
#include "adb/transport.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string_view>

#include <utility>

#include <android-base/logging.h>
#include <android-base/parsenetaddress.h>
#include <android-base/strings.h>

#include "adb/adb_trace.h"
#include "adb/client/auth.h"
#include "adb/connection.h"
#include "adb/fdevent/fdevent.h"
#include "adb/packet.h"
#include "adb/transport_select.h"

namespace {

std::atomic<uint64_t> transport_id_counter{1};

}  // namespace

uint64_t next_transport_id() {
    // fetch_add returns the value from before the increment, so the first caller gets 1 and
    // concurrent callers never share an id.
    return transport_id_counter.fetch_add(1);
}

// ---- Features ----

const FeatureList& local_feature_list() {
    // Never destroyed: the command line may ask while the process exits.
    static const FeatureList* features = new FeatureList{
            "shell_v2",
            "cmd",
            "stat_v2",
            "ls_v2",
            "fixed_push_mkdir",
            "apex",
            "abb",
            "fixed_push_symlink_timestamp",
            "abb_exec",
            "remount_shell",
            "track_app",
            "sendrecv_v2",
            "sendrecv_v2_brotli",
            "sendrecv_v2_lz4",
            "sendrecv_v2_zstd",
            "sendrecv_v2_dry_run_send",
            "openscreen_mdns",
    };
    return *features;
}

FeatureList parse_feature_list(const std::string& text) {
    // Split would turn empty text into one empty piece, so empty text is handled here and gives an
    // empty list instead.
    if (text.empty()) return {};
    return android::base::Split(text, ",");
}

static bool contains(const FeatureList& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool feature_usable(const FeatureList& peer, const std::string& name) {
    // Example: with a peer list of "shell_v2,cmd", asking for "abb" gives false even though the
    // local list has it.
    return contains(peer, name) && contains(local_feature_list(), name);
}

// ---- ConnectionWaitable ----

void ConnectionWaitable::SignalConnected(bool connected, bool was_unauthorized,
                                         std::string why_refused) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A later signal, such as the destructor's SignalConnected(false) after a success, returns
        // here and leaves the first outcome in place.
        if (established) return;
        established = true;
        success = connected;
        unauthorized = was_unauthorized;
        failure = std::move(why_refused);
        D_TRACE(TRANSPORT) << "connection established with " << (connected ? 1 : 0);
    }
    // The notify comes after the lock is released, so the woken waiter does not block straight
    // away on the mutex.
    cv.notify_one();
}

bool ConnectionWaitable::AwaitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wakeups and a signal sent before the wait began, which returns
    // at once.
    if (!cv.wait_for(lock, timeout, [this] { return established; })) return false;
    return success;
}

// ---- atransport ----

atransport::atransport(ReconnectCallback reconnect, ConnectionState state)
    : id(next_transport_id()),
      connection_state_(state),
      connection_waitable_(std::make_shared<ConnectionWaitable>()),
      reconnect_(std::move(reconnect)) {
    protocol_version = A_PROTOCOL_VERSION_MIN;
    max_payload = MAX_PACKET_PAYLOAD;
}

atransport::~atransport() {
    // Wakes a "connect" request still waiting for this transport, with failure.
    SignalConnected(false);
}

std::string atransport::serial_name() const {
    return serial.empty() ? "<unknown>" : serial;
}

ConnectionState atransport::connection_state() const {
    return connection_state_.load();
}

void atransport::set_connection_state(ConnectionState state) {
    fdevent_assert_loop_thread();
    connection_state_.store(state);
    notify_transport_change();
}

std::shared_ptr<Connection> atransport::connection() {
    // connection_ is guarded because kicks arrive from other threads. Returning a shared_ptr copy
    // lets the caller use the connection after the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_;
}

void atransport::SetConnection(std::shared_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = std::move(connection);
}

std::shared_ptr<ConnectionWaitable> atransport::connection_waitable() {
    return connection_waitable_;
}

void atransport::RefuseConnection(const std::string& reason) {
    LOG(ERROR) << serial_name() << ": " << reason;
    // The reason is recorded before the kick, and since only the first signal counts, the
    // destructor's later signal cannot erase it.
    connection_waitable_->SignalConnected(false, false, reason);
    KickConnection();
}

void atransport::SignalConnected(bool success) {
    // The outcome is recorded with the signal: the waiter must not read this
    // transport afterwards, since the event loop may delete it at any time.
    connection_waitable_->SignalConnected(success, connection_state() == kCsUnauthorized);
}

bool atransport::kicked() const {
    return kicked_.load();
}

void atransport::SetFeatures(const std::string& features_text) {
    features_ = parse_feature_list(features_text);
}

void atransport::KickConnection() {
    // This flag is shared with ResetConnection. For example, after a kick, a reset sees true and
    // returns without calling Reset.
    if (kicked_.exchange(true)) return;
    LOG(INFO) << "kicking transport " << static_cast<const void*>(this) << " " << serial;
    // The connection is copied under mutex_, and Stop runs without that lock held.
    std::shared_ptr<Connection> c = connection();
    if (c) c->Stop();
}

void atransport::ResetConnection() {
    if (kicked_.exchange(true)) return;
    LOG(INFO) << "resetting transport " << static_cast<const void*>(this) << " " << serial;
    std::shared_ptr<Connection> c = connection();
    if (c) c->Reset();
}

void atransport::AddDisconnect(adisconnect* disconnect) {
    disconnects_.push_back(disconnect);
}

void atransport::RemoveDisconnect(adisconnect* disconnect) {
    disconnects_.remove(disconnect);
}

void atransport::RunDisconnects() {
    // One at a time off the front: a callback may free its own record or
    // remove another one that has not run yet.
    while (!disconnects_.empty()) {
        adisconnect* d = disconnects_.front();
        disconnects_.pop_front();
        d->func(d->opaque, this);
    }
}

bool qualifier_matches(const std::string& target, const char* prefix, const std::string& value,
                       bool sanitize) {
    // An empty target matches only an empty value, and an empty value never matches a non-empty
    // target.
    if (target.empty()) return value.empty();
    if (value.empty()) return false;
    if (!android::base::StartsWith(target, prefix)) return false;
    std::string_view rest(target);
    rest.remove_prefix(strlen(prefix));
    // The lengths must be equal. Example: "model:Pixel_7" matches the model "Pixel 7" only with
    // sanitize, because the space then counts as '_'.
    if (rest.size() != value.size()) return false;
    for (size_t i = 0; i < value.size(); ++i) {
        char expected = value[i];
        // The cast to unsigned char avoids passing a negative char to isalnum, which is undefined
        // behaviour.
        if (sanitize && !isalnum(static_cast<unsigned char>(expected))) expected = '_';
        if (rest[i] != expected) return false;
    }
    return true;
}

bool atransport::MatchesTarget(const std::string& target) const {
    if (!serial.empty()) {
        if (target == serial) return true;
        if (type == kLocalTransport) {
            std::string rest = target;
            // "tcp:" and "udp:" are both 4 characters long, so either prefix is dropped before the
            // address is parsed.
            if (android::base::StartsWith(rest, "tcp:") || android::base::StartsWith(rest, "udp:")) {
                rest = rest.substr(4);
            }
            std::string serial_host, error;
            int serial_port = -1;
            if (android::base::ParseNetAddress(serial, &serial_host, &serial_port, nullptr,
                                               &error)) {
                std::string target_host;
                int target_port = serial_port;
                if (android::base::ParseNetAddress(rest, &target_host, &target_port, nullptr,
                                                   &error) &&
                    serial_host == target_host && serial_port == target_port) {
                    return true;
                }
            }
        }
    }
    // These checks also run when the serial is empty or the address comparison failed.
    return target == devpath || qualifier_matches(target, "product:", product, false) ||
           qualifier_matches(target, "model:", model, true) ||
           qualifier_matches(target, "device:", device, false);
}

std::shared_ptr<RSA> atransport::CurrentAuthKey() {
    // An empty queue gives null, the same as the closing entry.
    if (keys_.empty()) return nullptr;
    return keys_.front();
}

std::shared_ptr<RSA> atransport::AdvanceAuthKey() {
    if (keys_.empty()) {
        LOG(INFO) << "fetching keys for transport " << serial_name();
        keys_ = adb_auth_get_private_keys();
        // The closing empty entry tells authentication that every key was tried.
        keys_.push_back(nullptr);
        CHECK(!keys_.empty());
    } else {
        // Example: with keys A and B the queue is A, B, null. Successive calls return B, then
        // null, then null again once the queue is empty, and the call after that fetches the keys
        // again.
        keys_.pop_front();
    }
    return CurrentAuthKey();
}

void atransport::ForgetAuthKeys() {
    // After this, the next AdvanceAuthKey loads the keys again and starts from the first one.
    keys_.clear();
}

ReconnectResult atransport::Reconnect() {
    return reconnect_(this);
}

bool atransport::Attach(std::string* error) {
    D_TRACE(TRANSPORT) << serial << ": attach";
    fdevent_assert_loop_thread();
    *error = "attach/detach only implemented for libusb backend";
    return false;
}

bool atransport::Detach(std::string* error) {
    D_TRACE(TRANSPORT) << serial << ": detach";
    fdevent_assert_loop_thread();
    *error = "attach/detach only implemented for libusb backend";
    return false;
}
