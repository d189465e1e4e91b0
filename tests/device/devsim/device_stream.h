// The device's end of one adb stream. The connection feeds it the host's
// packets; a service (or a test, for streams the device opens through a
// reverse tunnel) reads and writes it with blocking calls. Flow control is
// the wire's: at most one unacknowledged WRTE in each direction. Data from
// the host is acknowledged on arrival when the reader has taken everything
// before it, otherwise when it is read, so a service that stops reading holds
// the host back after one more piece.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace devsim {

// What a stream needs from its connection.
class StreamTransport {
  public:
    virtual ~StreamTransport() = default;
    virtual bool SendStreamPacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                                  std::string_view payload) = 0;
    // Largest WRTE payload the host accepts.
    virtual size_t SendLimit() const = 0;
    virtual void ForgetStream(uint32_t local_id) = 0;
    // Takes back the buffer of a payload the stream's reader is done with,
    // so that the next payload can be read into memory already in use.
    virtual void RecycleBuffer(std::string buffer) = 0;
};

class DeviceStream {
  public:
    // remote_id 0: a stream the device opens; it waits for the host's answer.
    DeviceStream(StreamTransport* transport, uint32_t local_id, uint32_t remote_id);

    DeviceStream(const DeviceStream&) = delete;
    DeviceStream& operator=(const DeviceStream&) = delete;

    uint32_t local_id() const { return local_id_; }
    uint32_t remote_id() const;

    // Next piece of data from the host (acknowledged with OKAY); false once
    // the host closed the stream, the device closed it, or the connection ended.
    bool Read(std::string* data);
    // Reads until exactly size bytes have arrived; false when the stream ends first.
    bool ReadExactly(size_t size, std::string* data);
    // Sends the data in WRTE packets of at most the host's maximum payload,
    // each after the previous one was acknowledged; false when the stream ended.
    bool Write(std::string_view data);
    // Sends CLSE unless the stream has already ended; idempotent.
    void Close();

    bool closed_by_host() const;

    // Called by the connection.
    void OnHostWrite(std::string data);
    void OnHostOkay(uint32_t host_id);
    void OnHostClose();
    void OnConnectionGone();
    // For a stream the device opens: true once the host accepted it with
    // OKAY; false when it refused with CLSE, the connection ended, or time ran out.
    bool WaitOpened(std::chrono::milliseconds timeout);

  private:
    bool Ended() const { return closed_by_host_ || closed_by_device_ || gone_; }

    StreamTransport* const transport_;
    const uint32_t local_id_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t remote_id_;
    bool opened_;
    std::deque<std::string> incoming_;
    // The front piece was acknowledged when it arrived.
    bool front_acknowledged_ = false;
    std::string pending_;  // bytes read by ReadExactly beyond what it returned
    bool write_unacknowledged_ = false;
    // A piece Write() waits to send: the thread that reads the acknowledgement
    // of the previous one sends it at once, rather than waking the writer.
    enum class Handover { kNone, kWaiting, kSending, kSent, kFailed };
    Handover handover_ = Handover::kNone;
    std::string_view handover_piece_;
    bool closed_by_host_ = false;
    bool closed_by_device_ = false;
    bool gone_ = false;
};

}  // namespace devsim
