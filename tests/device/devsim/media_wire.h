// Byte formats of the mirroring server's sockets, device side. Every integer
// is big-endian.
//   media socket: u32 codec id (0 disabled, 1 error, else a tag); video adds
//                 u32 width and u32 height; then packets of a 12-byte header
//                 (u64: bit 63 config, bit 62 key frame, bits 0-61 pts in
//                 microseconds; u32 payload size) and the payload.
//   device messages (on the control socket, toward the host):
//                 0 clipboard: u32 length, UTF-8 text; 1 clipboard ack: u64
//                 sequence; 2 UHID output: u16 id, u16 size, data.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

namespace devsim {

constexpr uint32_t kCodecDisabled = 0;
constexpr uint32_t kCodecError = 1;
constexpr uint32_t kCodecH264 = 0x68323634;  // "h264"
constexpr uint32_t kCodecOpus = 0x6f707573;  // "opus"
constexpr uint32_t kCodecRaw = 0x00726177;   // "\0raw"

constexpr size_t kDeviceNameSize = 64;

void AppendU16(std::string* out, uint16_t value);
void AppendU32(std::string* out, uint32_t value);
void AppendU64(std::string* out, uint64_t value);

// The name in exactly 64 bytes: cut, or padded with NUL bytes.
std::string DeviceNameField(std::string_view name);

std::string MediaHeader(uint32_t codec_id);
std::string VideoHeader(uint32_t codec_id, uint32_t width, uint32_t height);
// One packet: header and payload. A config packet carries pts 0.
std::string MediaPacket(bool config, bool key_frame, uint64_t pts_us, std::string_view payload);

std::string DeviceClipboardMessage(std::string_view text);
std::string DeviceAckMessage(uint64_t sequence);

}  // namespace devsim
