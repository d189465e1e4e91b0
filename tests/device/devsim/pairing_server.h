// The device's wireless-pairing server, written from the wire description
// alone (its own framing, SPAKE2, key schedule and sealing on BoringSSL). It
// listens on 127.0.0.1 on a port of its own and serves one connection at a
// time: TLS 1.3 (any client certificate), the code bound to the session by
// 64 exported bytes, SPAKE2, then one sealed 8192-byte record each way. A
// few switches make it misbehave, for tests of the host's checks.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/tls_server.h"

namespace devsim {

namespace log_kind {
inline constexpr char kPairing[] = "pairing";  // text: how a pairing ended
}  // namespace log_kind

struct PairingOptions {
    bool enabled = false;  // DeviceSimulator: run the pairing server
    uint16_t port = 0;     // 0: the system picks one
    std::string code = "123456";  // the pairing code the device shows
    std::string guid = "adb-TEST-guid";  // record text sent back (raw bytes)
    uint8_t reply_kind = 1;              // 1: device GUID
    size_t reply_plain_size = 8192;      // plain size of the record sent back

    bool stall_after_accept = false;     // accept TCP, then say nothing
    bool stall_after_handshake = false;  // finish TLS, then say nothing
    // When set, sent in place of the device's SPAKE2 frame (header and
    // message), after which the device waits for the host to close.
    std::string spake2_frame_override;
};

// What one host connection showed.
struct PairingSession {
    bool handshake_done = false;
    bool client_certificate_seen = false;
    std::string spake2_header;     // the host's first 6 bytes inside TLS
    std::string peer_info_header;  // the host's second header
    bool host_record_opened = false;
    uint8_t host_kind = 0xff;
    std::string host_text;  // the host's record text, up to its first zero byte
    bool reply_sent = false;
};

class PairingServer {
  public:
    explicit PairingServer(PairingOptions options);
    ~PairingServer();
    PairingServer(const PairingServer&) = delete;
    PairingServer& operator=(const PairingServer&) = delete;

    // Listens on 127.0.0.1 at options.port and serves on a thread.
    bool Start(std::string* error);
    void Stop();
    int port() const { return port_; }

    // Runs on the serving thread with the host's public-key text after each
    // successful pairing.
    void SetOnPaired(std::function<void(const std::string&)> on_paired);

    // Waits until count sessions have ended; false on time-out.
    bool WaitForSessions(size_t count, std::chrono::milliseconds limit);
    std::vector<PairingSession> sessions();

  private:
    void Serve();
    PairingSession Handle(int fd);

    PairingOptions options_;
    std::shared_ptr<TlsServerIdentity> identity_;
    int listen_fd_ = -1;
    int port_ = -1;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int current_fd_ = -1;
    std::vector<PairingSession> sessions_;
    std::function<void(const std::string&)> on_paired_;
};

}  // namespace devsim
