/*
 * Runs a loopback TLS 1.3 pairing endpoint for the simulated device: Start binds and spawns Serve,
 * which accepts one connection at a time and hands it to Handle. Handle completes the handshake
 * and runs a SPAKE2 exchange whose password is the code followed by keying material exported from
 * the TLS session. It then opens the host's sealed record, calls on_paired and sends a sealed
 * reply. Each connection, however far it got, becomes a PairingSession appended under mutex_ and
 * signalled through changed_. Stop shuts the sockets down so the thread can be joined.
 */
#include "devsim/pairing_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/ssl.h>

namespace devsim {
namespace {

using Bytes = std::vector<uint8_t>;

// A decrypted host record must be exactly this long, and sealed frames up to twice this length are
// accepted.
constexpr size_t kRecordSize = 8192;
constexpr uint8_t kSpake2Msg = 0;
constexpr uint8_t kPeerInfo = 1;

// SSL_read may return fewer bytes than asked, so this loops; any result of 0 or below, a receive
// timeout included, counts as failure.
bool read_exactly(SSL* ssl, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        int r = SSL_read(ssl, p, static_cast<int>(n));
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Succeeds only when the single SSL_write reports every byte written.
bool write_all(SSL* ssl, const std::string& data) {
    return SSL_write(ssl, data.data(), static_cast<int>(data.size())) ==
           static_cast<int>(data.size());
}

// Each frame has a six-byte header: version byte 1, the type, then the payload length big-endian.
// A 32-byte SPAKE2 message therefore starts 01 00 00 00 00 20.
std::string frame(uint8_t type, const Bytes& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string out;
    out.push_back(1);
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(payload.begin(), payload.end());
    return out;
}

// Reads the big-endian length from bytes 2 to 5, the inverse of frame.
uint32_t length_of(const uint8_t header[6]) {
    return (uint32_t{header[2]} << 24) | (uint32_t{header[3]} << 16) |
           (uint32_t{header[4]} << 8) | uint32_t{header[5]};
}

// Returns when the host closes the connection or the server stops (the
// socket is then shut down).
void wait_for_close(int fd) {
    char buf[256];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r == 0) return;
        // EINTR and timeout errors keep waiting, so the ten-second receive timeout does not end
        // the wait; an orderly close or a shutdown by Stop does.
        if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
}

// The first message each side seals uses counter 0: twelve zero bytes.
struct Aead {
    EVP_AEAD_CTX ctx;
    // Guards the destructor so only an initialised context is cleaned up.
    bool ready = false;
    ~Aead() {
        if (ready) EVP_AEAD_CTX_cleanup(&ctx);
    }
};

bool key_from_spake2(const uint8_t* key, size_t key_len, Aead* aead) {
    // Derives a 16-byte AES key from the SPAKE2 key by HKDF-SHA256 with no salt and this info
    // string, then sets up AES-128-GCM with a 16-byte tag.
    static const char kInfo[] = "adb pairing_auth aes-128-gcm key";
    uint8_t aes_key[16];
    if (!HKDF(aes_key, sizeof(aes_key), EVP_sha256(), key, key_len, nullptr, 0,
              reinterpret_cast<const uint8_t*>(kInfo), strlen(kInfo))) {
        return false;
    }
    aead->ready = EVP_AEAD_CTX_init(&aead->ctx, EVP_aead_aes_128_gcm(), aes_key,
                                    sizeof(aes_key), 16, nullptr);
    return aead->ready;
}

}  // namespace

PairingServer::PairingServer(PairingOptions options) : options_(std::move(options)) {}

PairingServer::~PairingServer() {
    Stop();
}

void PairingServer::SetOnPaired(std::function<void(const std::string&)> on_paired) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_paired_ = std::move(on_paired);
}

bool PairingServer::Start(std::string* error) {
    identity_ = TlsServerIdentity::Create(error);
    if (!identity_) return false;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *error = strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When options_.port is 0 the kernel chooses a port, and getsockname reads back the one
    // actually bound into port_.
    socklen_t len = sizeof(addr);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *error = strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts only after the socket listens and port_ is set.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void PairingServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // The flag and the shutdown happen under the lock, so Serve either sees stopping_ after
        // its next accept or has Handle's blocking reads return.
        if (current_fd_ >= 0) shutdown(current_fd_, SHUT_RDWR);
    }
    // Shutting the listening socket makes a blocked accept4 fail, which ends Serve.
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    // The thread is joined before the socket is closed, so Serve never accepts on a closed
    // descriptor. A second call, as from the destructor, finds the thread joined and listen_fd_ at
    // -1.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

bool PairingServer::WaitForSessions(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts every recorded connection, failed ones included, and returns false if fewer than
    // count arrived within limit.
    return changed_.wait_for(lock, limit, [&] { return sessions_.size() >= count; });
}

std::vector<PairingSession> PairingServer::sessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
}

void PairingServer::Serve() {
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Any accept error other than EINTR ends the loop, which is how Stop's shutdown stops
            // it.
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                close(fd);
                return;
            }
            // Published so Stop can shut this connection down while Handle blocks on it.
            current_fd_ = fd;
        }
        PairingSession session = Handle(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        current_fd_ = -1;
        close(fd);
        // Each connection is recorded whatever Handle achieved, so a test reads how far it got
        // from the session's flags.
        sessions_.push_back(session);
        changed_.notify_all();
    }
}

PairingSession PairingServer::Handle(int fd) {
    PairingSession s;
    // The device never waits for ever on a silent host either.
    timeval tv = {10, 0};
    // Each blocking read or write on the connection gives up after ten seconds.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    // With this option the connection is held without a TLS handshake until the host closes it or
    // Stop shuts it down.
    if (options_.stall_after_accept) {
        wait_for_close(fd);
        return s;
    }

    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
    // Only TLS 1.3 is offered, with the device's own certificate and key.
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) ||
        !SSL_CTX_use_certificate(ctx.get(), identity_->certificate()) ||
        !SSL_CTX_use_PrivateKey(ctx.get(), identity_->key())) {
        return s;
    }
    // The host must present a certificate; its content proves nothing here.
    SSL_CTX_set_custom_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                              [](SSL*, uint8_t*) { return ssl_verify_ok; });
    bssl::UniquePtr<SSL> ssl(SSL_new(ctx.get()));
    if (!ssl || !SSL_set_fd(ssl.get(), fd) || SSL_accept(ssl.get()) != 1) {
        return s;
    }
    s.handshake_done = true;
    const STACK_OF(CRYPTO_BUFFER)* chain = SSL_get0_peer_certificates(ssl.get());
    // Records whether the host sent any certificate at all.
    s.client_certificate_seen = chain != nullptr && sk_CRYPTO_BUFFER_num(chain) > 0;
    if (options_.stall_after_handshake) {
        wait_for_close(fd);
        return s;
    }

    // Password: the code followed by 64 exported bytes; the label's
    // terminating zero is part of the label.
    static const char kLabel[] = "adb-label";
    uint8_t exported[64];
    // sizeof(kLabel) passes ten bytes for the nine-letter label, and no context is mixed into the
    // export.
    if (!SSL_export_keying_material(ssl.get(), exported, sizeof(exported), kLabel,
                                    sizeof(kLabel), nullptr, 0, 0)) {
        return s;
    }
    Bytes password(options_.code.begin(), options_.code.end());
    password.insert(password.end(), exported, exported + sizeof(exported));

    uint8_t header[6];
    if (!read_exactly(ssl.get(), header, sizeof(header))) return s;
    s.spake2_header.assign(reinterpret_cast<char*>(header), sizeof(header));
    uint32_t host_msg_len = length_of(header);
    // The first frame must be a SPAKE2 message of 1 to 64 bytes, and its header stays in the
    // session even when rejected.
    if (header[1] != kSpake2Msg || host_msg_len == 0 || host_msg_len > 64) return s;
    Bytes host_msg(host_msg_len);
    if (!read_exactly(ssl.get(), host_msg.data(), host_msg.size())) return s;

    // With an override, those raw bytes replace the SPAKE2 reply and no key is derived.
    if (!options_.spake2_frame_override.empty()) {
        write_all(ssl.get(), options_.spake2_frame_override);
        wait_for_close(fd);
        return s;
    }

    // sizeof includes each name's terminating zero, so the names given to SPAKE2 are one byte
    // longer than their letters.
    static const uint8_t kServerName[] = "adb pair server";
    static const uint8_t kClientName[] = "adb pair client";
    bssl::UniquePtr<SPAKE2_CTX> spake(SPAKE2_CTX_new(spake2_role_bob, kServerName,
                                                     sizeof(kServerName), kClientName,
                                                     sizeof(kClientName)));
    Bytes own_msg(SPAKE2_MAX_MSG_SIZE);
    size_t own_len = 0;
    // The device generates its message before processing the host's, but sends it only after the
    // key is derived, so a host message that fails processing gets no reply.
    if (!spake || !SPAKE2_generate_msg(spake.get(), own_msg.data(), &own_len, own_msg.size(),
                                       password.data(), password.size())) {
        return s;
    }
    own_msg.resize(own_len);
    uint8_t key[SPAKE2_MAX_KEY_SIZE];
    size_t key_len = 0;
    Aead aead;
    if (!SPAKE2_process_msg(spake.get(), key, &key_len, sizeof(key), host_msg.data(),
                            host_msg.size()) ||
        !key_from_spake2(key, key_len, &aead)) {
        return s;
    }
    if (!write_all(ssl.get(), frame(kSpake2Msg, own_msg))) return s;

    if (!read_exactly(ssl.get(), header, sizeof(header))) return s;
    s.peer_info_header.assign(reinterpret_cast<char*>(header), sizeof(header));
    uint32_t sealed_len = length_of(header);
    // The second frame must be peer info no longer than two records, and its header is kept like
    // the first.
    if (header[1] != kPeerInfo || sealed_len == 0 || sealed_len > 2 * kRecordSize) return s;
    Bytes sealed(sealed_len);
    if (!read_exactly(ssl.get(), sealed.data(), sealed.size())) return s;

    // Opening the host's record and sealing the reply both use this all-zero 12-byte nonce.
    const Bytes zero_nonce(12, 0);
    Bytes record(sealed.size());
    size_t record_len = 0;
    if (!EVP_AEAD_CTX_open(&aead.ctx, record.data(), &record_len, record.size(),
                           zero_nonce.data(), zero_nonce.size(), sealed.data(), sealed.size(),
                           nullptr, 0)) {
        // A wrong code: the device drops the connection.
        return s;
    }
    record.resize(record_len);
    // Only a record of exactly kRecordSize bytes counts as opened.
    if (record.size() != kRecordSize) return s;
    s.host_record_opened = true;
    s.host_kind = record[0];
    const char* text = reinterpret_cast<const char*>(record.data() + 1);
    // The record is a kind byte followed by text; strnlen stops at the first zero or at the
    // record's end, at most 8191 bytes on.
    s.host_text.assign(text, strnlen(text, kRecordSize - 1));

    std::function<void(const std::string&)> on_paired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The callback is copied under the lock and called outside it, and only for records of
        // kind 0.
        on_paired = on_paired_;
    }
    if (on_paired && s.host_kind == 0) on_paired(s.host_text);

    // The reply is reply_plain_size bytes: the kind byte, then the guid cut to fit, then zeros. A
    // size of 0 seals an empty plaintext, so only the tag is sent.
    Bytes reply(options_.reply_plain_size, 0);
    if (!reply.empty()) {
        reply[0] = options_.reply_kind;
        size_t n = std::min(options_.guid.size(), reply.size() - 1);
        memcpy(reply.data() + 1, options_.guid.data(), n);
    }
    Bytes sealed_reply(reply.size() + EVP_AEAD_max_overhead(EVP_aead_aes_128_gcm()));
    size_t sealed_reply_len = 0;
    if (!EVP_AEAD_CTX_seal(&aead.ctx, sealed_reply.data(), &sealed_reply_len,
                           sealed_reply.size(), zero_nonce.data(), zero_nonce.size(),
                           reply.data(), reply.size(), nullptr, 0)) {
        return s;
    }
    sealed_reply.resize(sealed_reply_len);
    if (!write_all(ssl.get(), frame(kPeerInfo, sealed_reply))) return s;
    s.reply_sent = true;
    // After replying, the connection stays open until the host closes it or Stop shuts it down.
    wait_for_close(fd);
    return s;
}

}  // namespace devsim
