#pragma once

// The server's record of one device connection (atransport), the two
// process-wide transport lists, the hand-over of new and dead transports to
// the event-loop thread, kicks and resets, and the feature list.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <android-base/unique_fd.h>
#include <openssl/base.h>

class Connection;
struct apacket;
struct atransport;

enum TransportType : int32_t {
    kUsbTransport = 0,
    kLocalTransport = 1,
    kAnyTransport = 2,
    kHostTransport = 3,
};

enum ConnectionState : int32_t {
    kCsConnecting = 0,
    kCsAuthorizing = 1,
    kCsUnauthorized = 2,
    kCsNoPermissions = 3,
    kCsDetached = 4,
    kCsOffline = 5,
    kCsBootloader = 6,
    kCsDevice = 7,
    kCsHost = 8,
    kCsRecovery = 9,
    kCsSideload = 10,
    kCsRescue = 11,
};

enum class ReconnectResult : int32_t {
    TryAgain = 0,
    Reconnected = 1,
    GiveUp = 2,
};

using ReconnectCallback = std::function<ReconnectResult(atransport*)>;

// ---- Features ----

using FeatureList = std::vector<std::string>;

// The features this side supports, built on first use (thread-safe).
const FeatureList& local_feature_list();

// The inverse of the ","-joined text form; "" gives an empty list, empty
// pieces are kept.
FeatureList parse_feature_list(const std::string& text);

// True when both the peer and this side support the feature.
bool feature_usable(const FeatureList& peer, const std::string& name);

// ---- Record ----

// A callback run when its transport goes offline; owned by whoever adds it.
struct adisconnect {
    void (*func)(void* opaque, atransport* t);
    void* opaque;
};

// The rendezvous on which a "connect" request waits for the device's answer.
// Shared, so it outlives the transport it belongs to.
struct ConnectionWaitable {
    bool success = false;
    bool established = false;
    // Whether the transport was unauthorized when the rendezvous was
    // signalled; recorded here so that the waiter never has to read the
    // transport, which the event loop may already have deleted.
    bool unauthorized = false;
    // Why the connection was refused, when it was; empty otherwise.
    std::string failure;
    std::mutex mutex;
    std::condition_variable cv;

    // The first call records its arguments and wakes a waiter; later calls
    // do nothing.
    void SignalConnected(bool success, bool unauthorized = false, std::string failure = {});

    // Waits until signalled or the timeout (steady clock) has passed; the
    // recorded success, or false on timeout.
    bool AwaitConnected(std::chrono::milliseconds timeout);
};

using RsaKeyQueue = std::deque<std::shared_ptr<RSA>>;

// Always on the heap, never copied. Deleted only on the event-loop thread
// after a remove record (see remove_transport_entry).
struct atransport {
  public:
    atransport(ReconnectCallback reconnect, ConnectionState state);
    ~atransport();
    atransport(const atransport&) = delete;
    atransport& operator=(const atransport&) = delete;

    uint64_t id;
    bool online = false;
    TransportType type = kAnyTransport;
    std::string serial;
    std::string product;
    std::string model;
    std::string device;
    std::string devpath;
    bool use_tls = false;

    // Set by the reconnector when a reconnection reached the device's port:
    // the attempts it still had. Until the device answers (and this is
    // cleared), a failure of that connection counts as one more failed
    // attempt, so that a peer that takes TCP connections but never speaks
    // adb is not dialled without end. Written before the transport's
    // registration record, read and cleared on the event-loop thread.
    std::optional<size_t> unanswered_reconnect_attempts_left;

  private:
    std::atomic<bool> kicked_{false};
    FeatureList features_;

  public:
    int32_t protocol_version;
    size_t max_payload;

  private:
    std::list<adisconnect*> disconnects_;
    std::atomic<ConnectionState> connection_state_;
    RsaKeyQueue keys_;
    std::shared_ptr<ConnectionWaitable> connection_waitable_;
    std::shared_ptr<Connection> connection_;
    void* usb_handle_ = nullptr;
    ReconnectCallback reconnect_;
    std::mutex mutex_;
    // Local socket id -> the device's id for its stream; see
    // AllowAcknowledgementOnArrival. Held while such an OKAY is sent, so that
    // it cannot overtake the stream's CLSE.
    std::mutex arrival_mutex_;
    std::unordered_map<unsigned, unsigned> acknowledge_on_arrival_;

  public:
    // The serial, or "<unknown>" when it is empty.
    std::string serial_name() const;
    bool IsTcpDevice() const { return type == kLocalTransport; }

    ConnectionState connection_state() const;
    // Event-loop thread only; reports the change (notify_transport_change).
    void set_connection_state(ConnectionState state);

    std::shared_ptr<Connection> connection();
    void SetConnection(std::shared_ptr<Connection> connection);

    std::shared_ptr<ConnectionWaitable> connection_waitable();
    void SignalConnected(bool success);

    void* GetUsbHandle() const { return usb_handle_; }

    bool kicked() const;
    const FeatureList& features() const { return features_; }
    void SetFeatures(const std::string& features_text);

    // Stop (or reset) the connection; only the first of the two acts.
    void KickConnection();
    // The device broke the connect handshake: a "connect" still waiting gets
    // the reason as its failure, and the connection is kicked.
    void RefuseConnection(const std::string& reason);
    void ResetConnection();

    void AddDisconnect(adisconnect* disconnect);
    void RemoveDisconnect(adisconnect* disconnect);
    void RunDisconnects();

    // Whether a device-selection target (serial, host[:port] for TCP
    // devices, device path, product:/model:/device: qualifiers) names this
    // transport.
    bool MatchesTarget(const std::string& target) const;

    // The key queue offered during authentication: every loaded key, then one
    // empty entry, then empty until it is fetched again.
    std::shared_ptr<RSA> CurrentAuthKey();
    std::shared_ptr<RSA> AdvanceAuthKey();
    void ForgetAuthKeys();

    // Runs the reconnect callback with this transport.
    ReconnectResult Reconnect();

    // USB only: always fail here.
    bool Attach(std::string* error);
    bool Detach(std::string* error);

    // Packet path (defined with the packet path).
    int Write(apacket* p);
    bool HandleRead(std::unique_ptr<apacket> p);

    // Event-loop thread: the stream's client socket has nothing queued, so
    // the read thread may acknowledge the stream's next payload as it arrives
    // (once), and the device sends on without waiting for the event loop to
    // take it. Forbid withdraws that before the stream's state changes.
    void AllowAcknowledgementOnArrival(unsigned local_id, unsigned remote_id);
    void ForbidAcknowledgementOnArrival(unsigned local_id);
    // Read thread: sends the OKAY for a WRTE when allowed; true when sent.
    bool AcknowledgeOnArrival(const apacket* p);
    void HandleError(const std::string& error);
    void UpdateProtocol(int version, size_t max_payload);
};

// Unique in the process, never reused; the first is 1.
uint64_t next_transport_id();

// "product:", "model:" and "device:" qualifier matching; with sanitize,
// every non-alphanumeric character of value counts as '_'.
bool qualifier_matches(const std::string& target, const char* prefix, const std::string& value,
                       bool sanitize);

// ---- Lists and registration ----

// Guards transport_list and pending_list; recursive, taken before any
// transport's or connection's own lock.
extern std::recursive_mutex& transport_lock;
// Started transports, newest first.
extern std::list<atransport*>& transport_list;
// Transports made by add_socket_transport and not yet started, newest first.
extern std::list<atransport*>& pending_list;

// On the thread that will run the event loop, at every server start: a new
// registration socket pair whose receiving end the loop watches.
void setup_transport_registration();

// Makes a TCP transport over fd and registers it; unless local is 1, waits
// up to 10 s for the device. On false, *error (when given) holds EALREADY
// (serial in use), ETIMEDOUT, EPERM (device refused every key) or the
// failure's errno. A transport that failed (not one refused as a duplicate
// or unauthorized) is kicked, so it leaves the device list and is not dialled
// again; *failure (when given) then holds the reason the device was refused,
// when there was one.
bool add_socket_transport(android::base::unique_fd fd, std::string serial, int port, int local,
                          ReconnectCallback reconnect, bool use_tls, int* error,
                          std::string* failure = nullptr);

// Any thread: hand a transport to the event loop to be started (register)
// or deleted (remove).
void queue_transport_registration(atransport* t);
void remove_transport_entry(atransport* t);

// Kick (or reset) a transport when it is registered; always wakes the
// reconnector.
void kick_registered_transport(atransport* t, bool reset);
// Kicks every registered TCP device.
void kick_all_tcp_devices();
// Server exit: stops the reconnector, then kicks every registered transport.
void kick_all_transports();
// Server restart: kicks every registered transport, empties both lists and
// makes the reconnector forget the transports it holds. Records stay
// allocated.
void reset_transport_lists();

// Event-loop thread: starts the reconnector on the first call in the process.
void start_reconnector_once();

// Event-loop thread, after a connection failure: stops the connection, then
// hands a TCP device that was not kicked to the reconnector, or removes the
// transport.
void destroy_transport(atransport* t);

// Tests only: the time add_socket_transport waits for the device (10 s).
void set_transport_connect_wait_for_testing(std::chrono::milliseconds wait);
