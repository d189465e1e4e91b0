#pragma once

// What a transport uses to move packets to and from its device: the abstract
// Connection the transport sees, and the one kind in use underneath, a pair
// of threads (BlockingConnectionAdapter) over blocking whole-packet I/O on a
// socket (FdConnection).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <openssl/base.h>

struct apacket;
struct atransport;

namespace adb {
namespace tls {
class TlsConnection;
}  // namespace tls
}  // namespace adb

class Connection {
  public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection() = default;

    // Queues the packet for sending; any thread.
    virtual bool Write(std::unique_ptr<apacket> packet) = 0;
    // Starts moving packets; once.
    virtual void Start() = 0;
    // Ends the connection for good and reports its end to the transport once.
    virtual void Stop() = 0;
    // Upgrades the connection to TLS with a certificate made from key.
    virtual bool DoTlsHandshake(RSA* key, std::string* auth_key = nullptr) = 0;

    virtual void Reset() {
        LOG(INFO) << "Connection::Reset(): stopping";
        Stop();
    }
    virtual bool Attach(std::string* error) {
        *error = "transport type doesn't support attach";
        return false;
    }
    virtual bool Detach(std::string* error) {
        *error = "transport type doesn't support detach";
        return false;
    }

    // Set on the event-loop thread when the transport is started.
    void SetTransport(atransport* transport) { transport_ = transport; }

    atransport* transport_ = nullptr;
};

// Blocking I/O of whole packets. Close must make a Read or Write blocked on
// another thread return, and every later one fail.
class BlockingConnection {
  public:
    BlockingConnection() = default;
    BlockingConnection(const BlockingConnection&) = delete;
    BlockingConnection& operator=(const BlockingConnection&) = delete;
    virtual ~BlockingConnection() = default;

    virtual bool Read(apacket* packet) = 0;
    virtual bool Write(apacket* packet) = 0;
    virtual bool DoTlsHandshake(RSA* key, std::string* auth_key) = 0;
    virtual void Close() = 0;
    virtual void Reset() = 0;

    // Writes as much of the packet (header, then payload) as the connection
    // takes at once without waiting, and returns that many bytes; 0 when it
    // cannot (or on an error, which the next Write meets again).
    virtual size_t WriteWithoutWaiting(apacket* /*packet*/) { return 0; }
    // Writes the rest of a packet whose first `written` bytes went out
    // through WriteWithoutWaiting.
    virtual bool WriteRest(apacket* packet, size_t written) {
        return written == 0 && Write(packet);
    }
};

// A read thread that hands every packet to the transport and a write thread
// that drains a queue, over one BlockingConnection. The transport hears of
// the connection's end exactly once ("read failed", "write failed" or
// "requested stop"), packets leave in the order they were queued, and the
// read thread stops by itself after an STLS packet so that a TLS upgrade has
// the socket to itself.
class BlockingConnectionAdapter : public Connection {
  public:
    explicit BlockingConnectionAdapter(std::unique_ptr<BlockingConnection> connection);
    ~BlockingConnectionAdapter() override;

    bool Write(std::unique_ptr<apacket> packet) override;
    void Start() override;
    void Stop() override;
    bool DoTlsHandshake(RSA* key, std::string* auth_key = nullptr) override;
    void Reset() override;

    // The transport's serial for log lines, or "<unknown>".
    std::string Serial() const;

  private:
    void StartReadThread();  // under mutex_
    void ReadLoop();
    void WriteLoop();
    void ReportError(const char* error);

    std::string label_;  // set by Start, read-only afterwards
    bool started_ = false;
    bool stopped_ = false;
    std::unique_ptr<BlockingConnection> underlying_;
    std::thread read_thread_;
    std::thread write_thread_;
    // A packet waiting for the write thread, and how many of its bytes have
    // left already (only the front one can have begun).
    struct QueuedPacket {
        std::unique_ptr<apacket> packet;
        size_t written = 0;
    };
    std::deque<QueuedPacket> write_queue_;
    std::mutex mutex_;
    std::condition_variable queue_cond_;
    std::once_flag error_flag_;

    // While a TLS upgrade runs, the write thread takes no packet; the upgrade
    // begins only once the write thread is idle with an empty queue, so that
    // everything queued before it (the STLS answer above all) has left in
    // plain form ahead of the handshake's first bytes.
    bool upgrading_ = false;
    bool writer_running_ = false;  // the write thread has begun its loop
    bool writing_ = false;         // the write thread is writing a packet
    bool writer_ended_ = false;    // the write thread has left its loop
    std::condition_variable idle_cond_;
};

// A connected socket. Close shuts the socket down without closing the
// descriptor: a read or write that starts afterwards on another thread must
// fail on this socket, never touch whatever the number might be reused for.
// The descriptor is closed with the object, after the adapter's threads have
// been joined.
class FdConnection : public BlockingConnection {
  public:
    explicit FdConnection(android::base::unique_fd fd);
    ~FdConnection() override;

    bool Read(apacket* packet) override;
    bool Write(apacket* packet) override;
    bool DoTlsHandshake(RSA* key, std::string* auth_key) override;
    void Close() override;
    void Reset() override;
    size_t WriteWithoutWaiting(apacket* packet) override;
    bool WriteRest(apacket* packet, size_t written) override;

    bool ReadBytes(void* buffer, size_t length);
    bool WriteBytes(const void* buffer, size_t length);

    int fd() const { return fd_.get(); }

  private:
    bool ReadPayload(void* buffer, size_t length);

    android::base::unique_fd fd_;
    // Set by a successful upgrade, while neither adapter thread uses the
    // socket; every read and write goes through it from then on.
    std::unique_ptr<adb::tls::TlsConnection> tls_;
    std::atomic<bool> closed_{false};
};
