// A small host stand-in for the device's tests: its own packet coding over a
// loopback TCP socket, with an optional TLS 1.3 client session.
#pragma once

#include <openssl/ssl.h>

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

namespace devsim_test {

constexpr uint32_t kCnxn = 0x4e584e43;
constexpr uint32_t kAuth = 0x48545541;
constexpr uint32_t kStls = 0x534c5453;
constexpr uint32_t kOpen = 0x4e45504f;
constexpr uint32_t kOkay = 0x59414b4f;
constexpr uint32_t kWrte = 0x45545257;
constexpr uint32_t kClse = 0x45534c43;

// The host's connect banner, 234 bytes.
extern const char kHostBanner[];

struct RawPacket {
    uint32_t command = 0;
    uint32_t arg0 = 0;
    uint32_t arg1 = 0;
    uint32_t length = 0;
    uint32_t checksum = 0;
    uint32_t magic = 0;
    std::string payload;
};

// Little-endian header bytes; checksum is the byte sum when with_checksum.
std::string EncodePacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                         const std::string& payload, bool with_checksum);

class RawClient {
  public:
    RawClient() = default;
    ~RawClient();

    bool Connect(uint16_t port);
    bool SendBytes(const std::string& bytes);
    bool Send(uint32_t command, uint32_t arg0, uint32_t arg1, const std::string& payload = {},
              bool with_checksum = false);
    // One packet; false at end of stream, on an error or after 10 s.
    bool Receive(RawPacket* packet);
    // True when the device closes the connection (after any packets).
    bool WaitForClose();

    // Sends the host's CNXN exactly as the host does (checksum on).
    bool SendHostConnect();
    // SendHostConnect, then expects the device's CNXN.
    bool ConnectAndHandshake(uint16_t port, RawPacket* device_cnxn = nullptr);

    // TLS 1.3 client over the socket, presenting cert and key. hints receives
    // the issuer names the device listed (one line "O=..,CN=.." each).
    bool StartTls(EVP_PKEY* key, X509* cert, std::vector<std::string>* hints, std::string* error);

    // Streams: OPEN and the device's OKAY; returns the device's id, 0 on refusal.
    uint32_t Open(uint32_t host_id, const std::string& service);
    // Acknowledges every WRTE and collects its data until the device's CLSE.
    bool ReadUntilClose(uint32_t host_id, uint32_t device_id, std::string* data);
    // One WRTE and its OKAY. The device may answer the data before it
    // acknowledges it; such packets of the stream wait for the next Receive.
    bool Write(uint32_t host_id, uint32_t device_id, const std::string& data);

  private:
    bool ReadBytes(void* buffer, size_t size);

    std::deque<RawPacket> held_;

    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

}  // namespace devsim_test
