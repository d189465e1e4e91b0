/*
 * Builds the device-to-host byte strings of the mirroring protocol, with every integer appended
 * most significant byte first.
 */
#include "devsim/media_wire.h"

namespace devsim {

void AppendU16(std::string* out, uint16_t value) {
    out->push_back(static_cast<char>(value >> 8));
    out->push_back(static_cast<char>(value & 0xff));
}

void AppendU32(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

void AppendU64(std::string* out, uint64_t value) {
    AppendU32(out, static_cast<uint32_t>(value >> 32));
    AppendU32(out, static_cast<uint32_t>(value & 0xffffffffu));
}

// "dev" becomes its 3 bytes followed by 61 NUL bytes; a longer name is cut at 64 bytes.
std::string DeviceNameField(std::string_view name) {
    std::string field(name.substr(0, kDeviceNameSize));
    field.resize(kDeviceNameSize, '\0');
    return field;
}

std::string MediaHeader(uint32_t codec_id) {
    std::string out;
    AppendU32(&out, codec_id);
    return out;
}

std::string VideoHeader(uint32_t codec_id, uint32_t width, uint32_t height) {
    std::string out = MediaHeader(codec_id);
    AppendU32(&out, width);
    AppendU32(&out, height);
    return out;
}

// A key frame with pts 1500000 and a 5-byte payload gets the header 40 00 00 00 00 16 E3 60 00 00
// 00 05. A config packet's head is bit 63 alone, with pts dropped, though key_frame still sets bit
// 62.
std::string MediaPacket(bool config, bool key_frame, uint64_t pts_us, std::string_view payload) {
    constexpr uint64_t kConfigBit = 1ULL << 63;
    constexpr uint64_t kKeyFrameBit = 1ULL << 62;
    constexpr uint64_t kPtsMask = kKeyFrameBit - 1;
    uint64_t head = config ? kConfigBit : (pts_us & kPtsMask);
    if (key_frame) head |= kKeyFrameBit;
    std::string out;
    out.reserve(12 + payload.size());
    AppendU64(&out, head);
    AppendU32(&out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string DeviceClipboardMessage(std::string_view text) {
    // The leading byte is the message type, 0 for clipboard here and 1 for the ack below.
    std::string out(1, '\x00');
    AppendU32(&out, static_cast<uint32_t>(text.size()));
    out.append(text);
    return out;
}

std::string DeviceAckMessage(uint64_t sequence) {
    std::string out(1, '\x01');
    AppendU64(&out, sequence);
    return out;
}

}  // namespace devsim
