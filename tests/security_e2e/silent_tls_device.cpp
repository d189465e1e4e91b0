/*
 * Serves one host connection on a background thread in a fixed order: it reads the host's CNXN,
 * answers with an STLS packet, reads the host's STLS, and then completes a TLS 1.3 handshake as
 * the server with a newly made identity. After the handshake it only watches for the host to
 * close. handshake_done_ and host_closed_ are atomics written by that thread and read by the test.
 * The destructor sets stopping_ and shuts the listener down so that the thread ends.
 */
#include "silent_tls_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "devsim/packet.h"
#include "security_test_util.h"

namespace {

bool read_fully(int fd, void* buffer, size_t size) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= n;
    }
    return true;
}

// The payload is read so the stream stays aligned on packet boundaries, and then discarded; only
// the header is returned.
bool read_packet(int fd, devsim::PacketHeader* header) {
    uint8_t bytes[devsim::kHeaderSize];
    if (!read_fully(fd, bytes, sizeof(bytes))) return false;
    *header = devsim::DecodeHeader(bytes);
    std::string payload(header->data_length, '\0');
    return payload.empty() || read_fully(fd, payload.data(), payload.size());
}

}  // namespace

SilentTlsDevice::SilentTlsDevice() = default;

// shutdown on the listener makes an accept4 still blocked in Serve return on Linux, so the join
// cannot hang when no host ever connected; stopping_ ends the poll loop within its 100 ms period.
SilentTlsDevice::~SilentTlsDevice() {
    stopping_ = true;
    if (listener_.get() >= 0) shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

bool SilentTlsDevice::Start(std::string* error) {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener_.get(), 4) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        *error = "cannot listen";
        return false;
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts only after the port is known, so port() is valid as soon as Start returns
    // true.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void SilentTlsDevice::Serve() {
    android::base::unique_fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.get() < 0) return;

    devsim::PacketHeader header;
    // Any first packet other than CNXN ends the session without an answer.
    if (!read_packet(fd.get(), &header) || header.command != devsim::kCommandCnxn) return;
    devsim::PacketHeader stls =
            devsim::MakeHeader(devsim::kCommandStls, devsim::kTlsVersion, 0, "", 0);
    uint8_t bytes[devsim::kHeaderSize];
    devsim::EncodeHeader(stls, bytes);
    if (send(fd.get(), bytes, sizeof(bytes), MSG_NOSIGNAL) != sizeof(bytes)) return;
    if (!read_packet(fd.get(), &header) || header.command != devsim::kCommandStls) return;

    TestIdentity identity = make_identity();
    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    bssl::UniquePtr<BIO> cert_bio(
            BIO_new_mem_buf(identity.cert_pem.data(), identity.cert_pem.size()));
    bssl::UniquePtr<X509> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    SSL_CTX_use_certificate(ctx.get(), cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), identity.pkey.get());
    // A client certificate is required, but the verify callback returns 1 for any certificate, so
    // any key the host presents is accepted.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx.get(), [](X509_STORE_CTX*, void*) { return 1; }, nullptr);
    bssl::UniquePtr<SSL> ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd.get());
    if (SSL_accept(ssl.get()) != 1) return;
    handshake_done_ = true;

    // Silence: only notice the host closing the connection.
    while (!stopping_) {
        pollfd entry{fd.get(), POLLIN, 0};
        // The 100 ms poll timeout is what lets the loop see stopping_ again when the connection is
        // idle.
        if (poll(&entry, 1, 100) <= 0) continue;
        char byte;
        // MSG_PEEK returns 0 on an orderly close without consuming anything, so any byte that did
        // arrive is left for SSL_read.
        if (recv(fd.get(), &byte, 1, MSG_PEEK) <= 0) {
            host_closed_ = true;
            return;
        }
        // Post-handshake messages from the host (none expected) are drained.
        if (SSL_read(ssl.get(), &byte, 1) <= 0) {
            host_closed_ = true;
            return;
        }
    }
}
