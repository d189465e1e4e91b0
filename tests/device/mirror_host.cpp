/*
 * Speaks the host side of the multiplexed stream protocol over one RawClient, and decodes the
 * media and shell byte formats. StreamHost keys all its state by host id, taken from one counter
 * shared by streams the host opens and streams the device opens. Pump reads one packet and updates
 * those maps, PumpUntil repeats it until a condition holds, and Open and Write are built on
 * PumpUntil. TakeMediaPackets and ShellStreamData parse only whole packets and leave a partial
 * tail for a later call.
 */
#include "mirror_host.h"

namespace devsim_test {

// Sends OPEN with the new host id and the NUL-terminated service name. It then pumps until the
// device answers with OKAY, which fills device_ids_, or with CLSE, which fills refused_.
uint32_t StreamHost::Open(const std::string& service) {
    uint32_t host_id = next_host_id_++;
    if (!client_.Send(kOpen, host_id, 0, service + std::string(1, '\0'))) return 0;
    if (!PumpUntil([&] { return device_ids_.count(host_id) || refused_.count(host_id); })) {
        return 0;
    }
    return device_ids_.count(host_id) ? host_id : 0;
}

// Counts this stream's OKAYs before sending, so success means a new ack arrived. A CLSE that comes
// first ends the wait and yields false.
bool StreamHost::Write(uint32_t host_id, const std::string& data) {
    int before = acks_[host_id];
    if (!client_.Send(kWrte, host_id, device_ids_[host_id], data)) return false;
    return PumpUntil([&] { return acks_[host_id] > before || closed_.count(host_id); }) &&
           acks_[host_id] > before;
}

// Sends CLSE without waiting for any answer.
bool StreamHost::Close(uint32_t host_id) {
    return client_.Send(kClse, host_id, device_ids_[host_id]);
}

bool StreamHost::PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (!Pump()) return false;
    }
    return true;
}

bool StreamHost::Pump() {
    RawPacket packet;
    if (!client_.Receive(&packet)) return false;
    switch (packet.command) {
        case kOpen: {
            std::string name = packet.payload;
            while (!name.empty() && name.back() == '\0') name.pop_back();
            open_requests_.push_back(name);
            // A refusal answers CLSE with local id 0 and the device's id, and allocates no host
            // id.
            if (!accept_device_opens_) return client_.Send(kClse, 0, packet.arg0);
            uint32_t host_id = next_host_id_++;
            device_ids_[host_id] = packet.arg0;
            device_opened_.push_back(host_id);
            return client_.Send(kOkay, host_id, packet.arg0);
        }
        // The first OKAY for a host id completes an Open and records the device's id. Any later
        // OKAY acknowledges a WRTE and bumps the count that Write waits on.
        case kOkay:
            if (!device_ids_.count(packet.arg1)) {
                device_ids_[packet.arg1] = packet.arg0;
            } else {
                ++acks_[packet.arg1];
            }
            return true;
        case kWrte:
            data_[packet.arg1] += packet.payload;
            // Every WRTE is acknowledged at once with OKAY, so the device can keep sending.
            return client_.Send(kOkay, packet.arg1, packet.arg0);
        case kClse:
            // A CLSE on a stream that never got its OKAY marks a refused Open; otherwise the
            // stream counts as closed.
            if (!device_ids_.count(packet.arg1)) {
                refused_[packet.arg1] = true;
            } else {
                closed_[packet.arg1] = true;
            }
            return true;
        default:
            return true;
    }
}

bool TakeU32(std::string* bytes, uint32_t* value) {
    if (bytes->size() < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value = (*value << 8) | static_cast<uint8_t>((*bytes)[i]);
    bytes->erase(0, 4);
    return true;
}

std::vector<MediaPacketRecord> TakeMediaPackets(std::string* bytes) {
    std::vector<MediaPacketRecord> packets;
    // Each packet is an 8-byte head and a 4-byte payload size, both big-endian. The head's top bit
    // marks config, the next bit a key frame, and the low 62 bits hold the pts. A head of
    // 0x8000000000000000, for example, is a config packet with pts 0.
    while (bytes->size() >= 12) {
        uint64_t head = 0;
        for (int i = 0; i < 8; ++i) head = (head << 8) | static_cast<uint8_t>((*bytes)[i]);
        uint32_t size = 0;
        for (int i = 8; i < 12; ++i) size = (size << 8) | static_cast<uint8_t>((*bytes)[i]);
        // A payload that is not yet fully present ends the loop and stays in bytes.
        if (bytes->size() < 12 + static_cast<size_t>(size)) break;
        MediaPacketRecord packet;
        packet.config = (head >> 63) != 0;
        packet.key_frame = ((head >> 62) & 1) != 0;
        packet.pts = head & ((1ULL << 62) - 1);
        packet.payload = bytes->substr(12, size);
        bytes->erase(0, 12 + static_cast<size_t>(size));
        packets.push_back(std::move(packet));
    }
    return packets;
}

std::string ShellStreamData(const std::string& shell_data, uint8_t id) {
    std::string out;
    size_t offset = 0;
    while (offset + 5 <= shell_data.size()) {
        uint32_t length = 0;
        // The 4-byte length after the id byte is little-endian. Bytes {3, 1, 0, 0, 0, 0} read as
        // stream 3, length 1, and one data byte 0.
        for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<uint8_t>(shell_data[offset + i]);
        if (offset + 5 + length > shell_data.size()) break;
        if (static_cast<uint8_t>(shell_data[offset]) == id) out += shell_data.substr(offset + 5, length);
        offset += 5 + length;
    }
    return out;
}

int ShellExitCode(const std::string& shell_data) {
    std::string code = ShellStreamData(shell_data, 3);
    // Exactly one byte on stream 3 counts as the exit code; none yet, or more than one, gives -1.
    return code.size() == 1 ? static_cast<uint8_t>(code[0]) : -1;
}

}  // namespace devsim_test
