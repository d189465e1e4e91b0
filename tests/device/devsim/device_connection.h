// One adb connection of the simulated device: one accepted TCP socket, read
// by one thread that runs the connect handshake (banner, AUTH, STLS) and then
// dispatches stream packets; each opened service runs on a thread of its own.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

#include "devsim/byte_channel.h"
#include "devsim/device_context.h"
#include "devsim/device_stream.h"

namespace devsim {

struct ReverseTunnel {
    std::string device_spec;  // where the device listens
    std::string host_spec;    // what the device asks the host to connect to
};

class DeviceConnection : public StreamTransport {
  public:
    DeviceConnection(DeviceContext* context, int id, android::base::unique_fd fd);
    ~DeviceConnection() override;

    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    void Start();
    // Ends the connection and joins all its threads; idempotent.
    void Stop();
    bool finished() const { return finished_; }
    int id() const { return id_; }
    DeviceContext& context() { return *context_; }

    // Reverse tunnels of this connection, in the order they were made.
    std::vector<ReverseTunnel> Tunnels() const;
    // False with a reason when no_rebind is set and the device spec is taken.
    bool AddTunnel(const ReverseTunnel& tunnel, bool no_rebind, std::string* error);
    bool RemoveTunnel(const std::string& device_spec);
    void RemoveAllTunnels();
    bool HasTunnel(const std::string& device_spec) const;

    // Opens a stream to the host through the tunnel of that device spec: OPEN
    // with the tunnel's host spec, then the host's OKAY (or CLSE).
    std::shared_ptr<DeviceStream> OpenThroughTunnel(const std::string& device_spec,
                                                    std::chrono::milliseconds timeout,
                                                    std::string* error);

    // Trusts a public key the host offered and that is still pending, and
    // answers with CNXN; false when none is pending.
    bool AcceptPendingKey();

    // StreamTransport
    bool SendStreamPacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                          std::string_view payload) override;
    size_t SendLimit() const override;
    void ForgetStream(uint32_t local_id) override;
    void RecycleBuffer(std::string buffer) override;

  private:
    enum class Phase { kWaitingForConnect, kWaitingForAuth, kWaitingForTls, kOnline };

    void ReadLoop();
    // Reads and checks one packet; false (with the reason) ends the connection.
    bool ReadPacket(PacketHeader* header, std::string* payload, std::string* reason);
    // False ends the connection.
    bool HandlePacket(const PacketHeader& header, std::string payload, std::string* reason);
    bool HandleConnect(const PacketHeader& header, const std::string& payload, std::string* reason);
    void HandleAuth(const PacketHeader& header, const std::string& payload);
    bool HandleTlsRequest(const PacketHeader& header, std::string* reason);
    void HandleOpen(const PacketHeader& header, const std::string& payload);
    // The hostile flood: accepts the stream and sends on it without waiting.
    void StartFlood(uint32_t remote_id);
    void HandleOkay(const PacketHeader& header);
    void HandleWrite(const PacketHeader& header, std::string payload);
    void HandleClose(const PacketHeader& header);

    bool Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
    void SendToken();
    void GoOnline();
    std::string Banner() const;
    void AcceptOfferedKeyLater();
    void EndStreams();
    std::shared_ptr<DeviceStream> FindStream(uint32_t local_id);
    uint32_t NextStreamId();

    DeviceContext* const context_;
    const int id_;
    ByteChannel channel_;
    std::thread reader_;
    std::atomic<bool> finished_{false};
    std::once_flag stop_once_;

    // Handshake state, shared with the delayed-acceptance thread and the test.
    mutable std::mutex state_mutex_;
    std::condition_variable state_changed_;
    bool stopping_ = false;
    Phase phase_ = Phase::kWaitingForConnect;
    uint32_t version_ = kProtocolVersionMin;            // negotiated; used for sending
    uint32_t host_version_ = kProtocolVersionMin;       // what the host sends with
    size_t host_max_payload_ = kMaxPacketPayload;
    std::string token_;
    std::vector<TrustedKey> pending_keys_;
    std::thread acceptance_thread_;

    mutable std::mutex streams_mutex_;
    std::map<uint32_t, std::shared_ptr<DeviceStream>> streams_;
    uint32_t next_stream_id_ = 1;
    std::vector<std::thread> service_threads_;

    mutable std::mutex tunnels_mutex_;
    std::vector<ReverseTunnel> tunnels_;

    int packets_received_ = 0;

    // Payload buffers given back by the streams' readers: a large transfer
    // then reads every packet into memory already mapped, instead of
    // faulting a fresh megabyte in for each.
    std::mutex spare_mutex_;
    std::vector<std::string> spare_buffers_;
};

}  // namespace devsim
