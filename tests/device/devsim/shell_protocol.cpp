/*
 * Encodes the device's shell-protocol packets and decodes the host's. Each packet is a five-byte
 * header (the id, then a little-endian length) followed by that many bytes.
 */
#include "devsim/shell_protocol.h"

#include "devsim/device_log.h"
#include "devsim/device_stream.h"

namespace devsim {

std::string EncodeShellPacket(uint8_t id, std::string_view data) {
    std::string packet(5, '\0');
    packet[0] = static_cast<char>(id);
    uint32_t length = static_cast<uint32_t>(data.size());
    // Example: id 1 with "hi" gives the bytes 01 02 00 00 00, then "hi".
    for (int i = 0; i < 4; ++i) packet[1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    packet.append(data);
    return packet;
}

bool ShellProtocolReader::ReadStdin(std::string* data) {
    // Once standard input is closed, by a failed read or by the host's close packet, every later
    // call returns false without reading.
    while (!stdin_closed_) {
        std::string header;
        if (!stream_.ReadExactly(5, &header)) {
            stdin_closed_ = true;
            break;
        }
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= static_cast<uint32_t>(static_cast<uint8_t>(header[1 + i])) << (8 * i);
        }
        std::string body;
        if (!stream_.ReadExactly(length, &body)) {
            stdin_closed_ = true;
            break;
        }
        switch (static_cast<uint8_t>(header[0])) {
            case kShellStdin:
                // An empty stdin packet is skipped rather than handed out as input.
                if (body.empty()) continue;
                *data = std::move(body);
                return true;
            case kShellCloseStdin:
                log_.Add(connection_, log_kind::kStdinClosed, "");
                stdin_closed_ = true;
                break;
            case kShellWindowSize:
                while (!body.empty() && body.back() == '\0') body.pop_back();
                log_.Add(connection_, log_kind::kWindowSize, body);
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace devsim
