// Packet coding of the simulated device: the 24-byte header, the commands
// and the payload checksum, written independently of the host's own code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace devsim {

constexpr uint32_t kCommandCnxn = 0x4e584e43;
constexpr uint32_t kCommandAuth = 0x48545541;
constexpr uint32_t kCommandStls = 0x534c5453;
constexpr uint32_t kCommandOpen = 0x4e45504f;
constexpr uint32_t kCommandOkay = 0x59414b4f;
constexpr uint32_t kCommandWrte = 0x45545257;
constexpr uint32_t kCommandClse = 0x45534c43;

// From this version on, packets carry a zero checksum.
constexpr uint32_t kProtocolVersion = 0x01000001;
constexpr uint32_t kProtocolVersionMin = 0x01000000;
constexpr uint32_t kTlsVersion = 0x01000000;
// The largest payload either side ever accepts.
constexpr uint32_t kMaxPacketPayload = 0x100000;

constexpr size_t kHeaderSize = 24;

constexpr uint32_t kAuthToken = 1;
constexpr uint32_t kAuthSignature = 2;
constexpr uint32_t kAuthPublicKey = 3;
constexpr size_t kAuthTokenSize = 20;

struct PacketHeader {
    uint32_t command = 0;
    uint32_t arg0 = 0;
    uint32_t arg1 = 0;
    uint32_t data_length = 0;
    uint32_t data_checksum = 0;
    uint32_t magic = 0;
};

// Six little-endian 32-bit words, no padding.
void EncodeHeader(const PacketHeader& header, uint8_t out[kHeaderSize]);
PacketHeader DecodeHeader(const uint8_t in[kHeaderSize]);

// Byte sum of the payload in a wrapping 32-bit accumulator.
uint32_t PayloadChecksum(std::string_view payload);

// A complete header for sending: length, magic and (when the version in force
// asks for it) the checksum filled in.
PacketHeader MakeHeader(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload,
                        uint32_t version_in_force);

// The command's four letters, or eight hexadecimal digits for anything else.
std::string CommandName(uint32_t command);

}  // namespace devsim
