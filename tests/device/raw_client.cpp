/*
 * A test host that speaks the device's packet protocol over a loopback TCP socket. Each packet is
 * six little-endian 32-bit words followed by its payload. Send and Receive go through SendBytes
 * and ReadBytes, which switch to the TLS session once StartTls has set ssl_. Calls follow the
 * connection's order: Connect or ConnectAndHandshake first, then StartTls if needed, then Open
 * with Write and ReadUntilClose for each stream. Write may read stream packets that arrive before
 * its OKAY; it parks them in held_, and Receive returns those before it reads the socket again.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace devsim_test {

// Used as the CNXN payload; converting it to std::string leaves the terminating NUL off the wire.
const char kHostBanner[] =
        "host::features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
        "fixed_push_symlink_timestamp,abb_exec,remount_shell,track_app,sendrecv_v2,"
        "sendrecv_v2_brotli,sendrecv_v2_lz4,sendrecv_v2_zstd,sendrecv_v2_dry_run_send,"
        "openscreen_mdns";

namespace {

// Writes the low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
void Put32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The top byte is widened before the 24-bit shift, so a value of 0x80 or more cannot overflow int.
uint32_t Get32(const unsigned char* in) {
    return in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

// The checksum is the sum of the payload's unsigned bytes, wrapping at 2^32, so "ab" gives 97 + 98
// = 195; without with_checksum it is 0. The last header word is the complement of command.
std::string EncodePacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                         const std::string& payload, bool with_checksum) {
    uint32_t sum = 0;
    if (with_checksum) {
        for (unsigned char c : payload) sum += c;
    }
    std::string bytes;
    Put32(&bytes, command);
    Put32(&bytes, arg0);
    Put32(&bytes, arg1);
    Put32(&bytes, static_cast<uint32_t>(payload.size()));
    Put32(&bytes, sum);
    Put32(&bytes, ~command);
    return bytes + payload;
}

// SSL_free accepts null, which covers a client that never started TLS; the session is freed before
// the socket it runs on is closed.
RawClient::~RawClient() {
    SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
}

bool RawClient::Connect(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    // The 10 second receive time-out keeps reads from blocking forever on a silent device.
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

bool RawClient::SendBytes(const std::string& bytes) {
    size_t done = 0;
    // Loops because one call may take only part of the buffer; MSG_NOSIGNAL makes a closed peer
    // give an error return rather than SIGPIPE.
    while (done < bytes.size()) {
        int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                     : static_cast<int>(send(fd_, bytes.data() + done, bytes.size() - done,
                                             MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::Send(uint32_t command, uint32_t arg0, uint32_t arg1, const std::string& payload,
                     bool with_checksum) {
    return SendBytes(EncodePacket(command, arg0, arg1, payload, with_checksum));
}

bool RawClient::ReadBytes(void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    // End of stream, an error or the time-out returns false and leaves the buffer partly filled.
    while (size > 0) {
        int n = ssl_ ? SSL_read(ssl_, p, static_cast<int>(size))
                     : static_cast<int>(read(fd_, p, size));
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::Receive(RawPacket* packet) {
    if (!held_.empty()) {
        *packet = std::move(held_.front());
        held_.pop_front();
        return true;
    }
    unsigned char header[24];
    if (!ReadBytes(header, sizeof(header))) return false;
    packet->command = Get32(header);
    packet->arg0 = Get32(header + 4);
    packet->arg1 = Get32(header + 8);
    packet->length = Get32(header + 12);
    packet->checksum = Get32(header + 16);
    packet->magic = Get32(header + 20);
    // A declared length above 0x100000 is refused before anything is allocated.
    if (packet->length > 0x100000) return false;
    packet->payload.assign(packet->length, '\0');
    return packet->length == 0 || ReadBytes(packet->payload.data(), packet->length);
}

// Discards whatever still arrives, one byte at a time, until end of stream.
bool RawClient::WaitForClose() {
    char byte;
    while (true) {
        int n = ssl_ ? SSL_read(ssl_, &byte, 1) : static_cast<int>(read(fd_, &byte, 1));
        if (n == 0) return true;
        if (n < 0) {
            // A reset or a TLS close also ends the connection; only a time-out does not.
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
}

bool RawClient::SendHostConnect() {
    return Send(kCnxn, 0x01000001, 0x100000, kHostBanner, true);
}

bool RawClient::ConnectAndHandshake(uint16_t port, RawPacket* device_cnxn) {
    RawPacket packet;
    // Any first reply other than CNXN counts as failure and is not handed back.
    if (!Connect(port) || !SendHostConnect() || !Receive(&packet) || packet.command != kCnxn) {
        return false;
    }
    if (device_cnxn) *device_cnxn = packet;
    return true;
}

bool RawClient::StartTls(EVP_PKEY* key, X509* cert, std::vector<std::string>* hints,
                         std::string* error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The device's certificate is not checked, as the host does not check it.
    SSL_CTX_set_custom_verify(ctx, SSL_VERIFY_PEER,
                              [](SSL*, uint8_t*) { return ssl_verify_ok; });
    SSL_CTX_set_cert_cb(
            ctx,
            [](SSL* ssl, void* arg) {
                auto* names = static_cast<std::vector<std::string>*>(arg);
                STACK_OF(X509_NAME)* list = SSL_get_client_CA_list(ssl);
                for (size_t i = 0; list && i < sk_X509_NAME_num(list); ++i) {
                    char o[64] = {}, cn[128] = {};
                    X509_NAME* name = sk_X509_NAME_value(list, i);
                    X509_NAME_get_text_by_NID(name, NID_organizationName, o, sizeof(o));
                    X509_NAME_get_text_by_NID(name, NID_commonName, cn, sizeof(cn));
                    if (names) names->push_back(std::string("O=") + o + ",CN=" + cn);
                }
                return 1;
            },
            hints);
    ssl_ = SSL_new(ctx);
    SSL_CTX_free(ctx);
    // TLS runs over the socket that is already connected, so Connect must come first.
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
        const char* reason = ERR_reason_error_string(ERR_peek_last_error());
        *error = reason ? reason : "handshake failed";
        return false;
    }
    if (SSL_version(ssl_) != TLS1_3_VERSION) {
        *error = "not TLS 1.3";
        return false;
    }
    return true;
}

uint32_t RawClient::Open(uint32_t host_id, const std::string& service) {
    RawPacket packet;
    // The service name is sent NUL-terminated; only an OKAY addressed to host_id counts, and its
    // arg0 is the device's stream id.
    if (!Send(kOpen, host_id, 0, service + std::string(1, '\0')) || !Receive(&packet)) return 0;
    if (packet.command != kOkay || packet.arg1 != host_id) return 0;
    return packet.arg0;
}

bool RawClient::ReadUntilClose(uint32_t host_id, uint32_t device_id, std::string* data) {
    RawPacket packet;
    while (Receive(&packet)) {
        // A packet for another stream pair ends the read with false; each WRTE is acknowledged
        // with OKAY before the next read.
        if (packet.arg0 != device_id || packet.arg1 != host_id) return false;
        if (packet.command == kClse) return true;
        if (packet.command != kWrte) return false;
        *data += packet.payload;
        if (!Send(kOkay, host_id, device_id)) return false;
    }
    return false;
}

bool RawClient::Write(uint32_t host_id, uint32_t device_id, const std::string& data) {
    if (!Send(kWrte, host_id, device_id, data)) return false;
    std::deque<RawPacket> answers;
    RawPacket packet;
    bool acknowledged = false;
    while (!acknowledged && Receive(&packet)) {
        if (packet.arg0 != device_id || packet.arg1 != host_id) break;
        if (packet.command == kOkay) {
            acknowledged = true;
        } else if (packet.command == kWrte || packet.command == kClse) {
            answers.push_back(std::move(packet));
        } else {
            break;
        }
    }
    // Parked packets queue behind any already held, which keeps arrival order for Receive.
    held_.insert(held_.end(), answers.begin(), answers.end());
    return acknowledged;
}

}  // namespace devsim_test
