#include "raw_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

#include <android-base/file.h>

namespace {

constexpr uint32_t kCnxn = 0x4e584e43;
constexpr uint32_t kOpen = 0x4e45504f;
constexpr uint32_t kOkay = 0x59414b4f;
constexpr uint32_t kWrte = 0x45545257;
constexpr uint32_t kClse = 0x45534c43;
constexpr uint32_t kHostId = 1;
constexpr size_t kMaxPayload = 1 << 20;

}  // namespace

bool RawHost::Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload,
                   bool checksum) {
    Header header{command, arg0, arg1, static_cast<uint32_t>(payload.size()), 0, ~command};
    if (checksum) {
        for (unsigned char c : payload) header.checksum += c;
    }
    const size_t total = sizeof(header) + payload.size();
    size_t sent = 0;
    while (sent < total) {
        iovec iov[2];
        int count = 0;
        if (sent < sizeof(header)) {
            iov[count++] = {reinterpret_cast<char*>(&header) + sent, sizeof(header) - sent};
        }
        size_t payload_sent = sent > sizeof(header) ? sent - sizeof(header) : 0;
        if (payload.size() > payload_sent) {
            iov[count++] = {const_cast<char*>(payload.data()) + payload_sent,
                            payload.size() - payload_sent};
        }
        ssize_t n = writev(fd_.get(), iov, count);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool RawHost::Receive(Header* header) {
    return android::base::ReadFully(fd_.get(), header, sizeof(*header)) &&
           header->length <= payload_.size() &&
           android::base::ReadFully(fd_.get(), payload_.data(), header->length);
}

bool RawHost::Connect(uint16_t port) {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_.get() < 0 ||
        connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    // Before the banners are exchanged, packets carry their byte sum.
    if (!Send(kCnxn, 0x01000001, kMaxPayload,
              "host::features=shell_v2,cmd,stat_v2,ls_v2,sendrecv_v2,sendrecv_v2_brotli,"
              "sendrecv_v2_lz4,sendrecv_v2_zstd",
              true)) {
        return false;
    }
    Header header;
    do {
        if (!Receive(&header)) return false;
    } while (header.command != kCnxn);
    return true;
}

bool RawHost::Open(const std::string& service) {
    if (!Send(kOpen, kHostId, 0, std::string_view(service.c_str(), service.size() + 1))) {
        return false;
    }
    Header header;
    do {
        if (!Receive(&header) || header.command == kClse) return false;
    } while (header.command != kOkay);
    device_id_ = header.arg0;
    return true;
}

bool RawHost::Write(std::string_view data) {
    while (!data.empty()) {
        size_t piece = std::min(data.size(), kMaxPayload);
        if (!Send(kWrte, kHostId, device_id_, data.substr(0, piece))) return false;
        Header header;
        do {
            if (!Receive(&header) || header.command == kClse) return false;
            // The device's own data (a status) waits for the next Read.
            if (header.command == kWrte) return false;
        } while (header.command != kOkay);
        data.remove_prefix(piece);
    }
    return true;
}

bool RawHost::Read(std::string_view* data) {
    Header header;
    while (Receive(&header)) {
        if (header.command == kClse) return false;
        if (header.command != kWrte) continue;
        if (!Send(kOkay, kHostId, device_id_, {})) return false;
        *data = std::string_view(payload_.data(), header.length);
        return true;
    }
    return false;
}
