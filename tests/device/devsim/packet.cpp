/*
 * Converts packet headers between the struct and their 24-byte wire form of six little-endian
 * words. MakeHeader builds outgoing headers with length, checksum and magic filled in, and
 * CommandName turns commands into names for messages.
 */
#include "devsim/packet.h"

#include <stdio.h>

namespace devsim {
namespace {

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void PutLe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

void EncodeHeader(const PacketHeader& header, uint8_t out[kHeaderSize]) {
    PutLe32(out + 0, header.command);
    PutLe32(out + 4, header.arg0);
    PutLe32(out + 8, header.arg1);
    PutLe32(out + 12, header.data_length);
    PutLe32(out + 16, header.data_checksum);
    PutLe32(out + 20, header.magic);
}

PacketHeader DecodeHeader(const uint8_t in[kHeaderSize]) {
    PacketHeader header;
    header.command = GetLe32(in + 0);
    header.arg0 = GetLe32(in + 4);
    header.arg1 = GetLe32(in + 8);
    header.data_length = GetLe32(in + 12);
    header.data_checksum = GetLe32(in + 16);
    header.magic = GetLe32(in + 20);
    return header;
}

uint32_t PayloadChecksum(std::string_view payload) {
    uint32_t sum = 0;
    // Iterating as unsigned char keeps bytes above 0x7f positive, and the sum wraps modulo 2^32.
    for (unsigned char byte : payload) sum += byte;
    return sum;
}

PacketHeader MakeHeader(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload,
                        uint32_t version_in_force) {
    PacketHeader header;
    header.command = command;
    header.arg0 = arg0;
    header.arg1 = arg1;
    header.data_length = static_cast<uint32_t>(payload.size());
    // Versions below kProtocolVersion get the byte sum; kProtocolVersion and later get 0.
    header.data_checksum = version_in_force < kProtocolVersion ? PayloadChecksum(payload) : 0;
    // The magic is the bitwise complement of the command.
    header.magic = command ^ 0xffffffff;
    return header;
}

std::string CommandName(uint32_t command) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        // Letters are taken lowest byte first, in the order they travel on the wire. Any byte
        // outside printable ASCII 0x20..0x7e switches to hex, so 1 gives "00000001".
        char c = static_cast<char>((command >> (8 * i)) & 0xff);
        if (c < 0x20 || c > 0x7e) {
            char hex[9];
            snprintf(hex, sizeof(hex), "%08x", command);
            return hex;
        }
        name += c;
    }
    return name;
}

}  // namespace devsim
