// Test helpers for the simulated mirroring server: a host stand-in that
// keeps several adb streams apart (on top of RawClient), and a reader of the
// media socket format with its own coding.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "raw_client.h"

namespace devsim_test {

class StreamHost {
  public:
    explicit StreamHost(RawClient& client) : client_(client) {}

    // Host ids of streams the device opened (OPEN "tcp:..."), in order.
    const std::vector<uint32_t>& device_opened() const { return device_opened_; }
    const std::vector<std::string>& open_requests() const { return open_requests_; }
    void set_accept_device_opens(bool accept) { accept_device_opens_ = accept; }

    // Opens a service; the host id of the stream, 0 when the device refused.
    uint32_t Open(const std::string& service);
    // One WRTE, then waits for its OKAY.
    bool Write(uint32_t host_id, const std::string& data);
    // Closes a stream from the host's side.
    bool Close(uint32_t host_id);

    // Handles packets until done() holds; false on a 10 s silence or the end.
    bool PumpUntil(const std::function<bool()>& done);

    std::string& data(uint32_t host_id) { return data_[host_id]; }
    bool closed(uint32_t host_id) const { return closed_.count(host_id) != 0; }

  private:
    bool Pump();

    RawClient& client_;
    uint32_t next_host_id_ = 1;
    bool accept_device_opens_ = true;
    std::map<uint32_t, uint32_t> device_ids_;  // host id -> device id
    std::map<uint32_t, bool> refused_;
    std::map<uint32_t, int> acks_;
    std::map<uint32_t, std::string> data_;
    std::map<uint32_t, bool> closed_;
    std::vector<uint32_t> device_opened_;
    std::vector<std::string> open_requests_;
};

struct MediaPacketRecord {
    bool config = false;
    bool key_frame = false;
    uint64_t pts = 0;
    std::string payload;
};

// Big-endian reads of the media format, from the front of the text; false
// when it is too short.
bool TakeU32(std::string* bytes, uint32_t* value);
// Splits whole packets off the front; a partial packet stays.
std::vector<MediaPacketRecord> TakeMediaPackets(std::string* bytes);

// What the shell protocol carried on one of its streams (1 standard output,
// 2 standard error, 3 exit code) in a shell stream's data, whole packets only.
std::string ShellStreamData(const std::string& shell_data, uint8_t id);
// The shell-protocol exit code in a stream's data, or -1 while none came.
int ShellExitCode(const std::string& shell_data);

}  // namespace devsim_test
