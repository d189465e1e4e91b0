/*
 * Runs one TLS 1.3 session over a socket descriptor it borrows, as client or server. The
 * constructor parses the PEM certificate and key. The setters only store settings, and
 * RunHandshake applies them when it builds a fresh context and session, so they must come before
 * it. Reads, writes, key export and shutdown then share the session under one mutex. A socket BIO
 * that never blocks hands waiting to DriveSession, which polls the descriptor outside the lock
 * within the socket's own receive or send timeout. A failed handshake or rejection probe drops the
 * session, after which reads and writes fail at once.
 */
#include "adb/tls/tls_connection.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>
#include <string>
#include <utility>

#include <android-base/logging.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pool.h>

namespace adb {
namespace tls {

namespace {

// The label's terminating zero byte is part of what both sides feed the exporter.
constexpr char kExportedKeyLabel[] = "adb-label";
// SSL_read and SSL_write take an int length, so larger buffers are passed in chunks of at most
// this many bytes.
constexpr size_t kMaxBytesPerCall = INT_MAX;
// Used as both the minimum and the maximum, so no other protocol version is negotiated.
constexpr uint16_t kTls13 = TLS1_3_VERSION;

// Frees the stack together with every name in it.
struct NameListFree {
    void operator()(STACK_OF(X509_NAME) * names) const {
        sk_X509_NAME_pop_free(names, X509_NAME_free);
    }
};
using NameList = std::unique_ptr<STACK_OF(X509_NAME), NameListFree>;

// Peeks rather than pops, so the queue stays intact for a later ERR_get_error; empty when the
// queue holds nothing or the reason has no text.
std::string LastSslErrorText() {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason ? reason : "";
}

// Only the first PEM block is read. CRYPTO_BUFFER_new copies its DER bytes, so the block's own
// allocation is freed right after.
bssl::UniquePtr<CRYPTO_BUFFER> CertificateBufferFromPem(std::string_view pem) {
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), pem.size()));
    char* name = nullptr;
    char* header = nullptr;
    uint8_t* data = nullptr;
    long length = 0;
    if (!bio || !PEM_read_bio(bio.get(), &name, &header, &data, &length)) {
        LOG(ERROR) << "Failed to read certificate";
        return nullptr;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    bssl::UniquePtr<CRYPTO_BUFFER> buffer(CRYPTO_BUFFER_new(data, length, nullptr));
    OPENSSL_free(data);
    return buffer;
}

bssl::UniquePtr<EVP_PKEY> PrivateKeyFromPem(std::string_view pem) {
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), pem.size()));
    if (!bio) return nullptr;
    return bssl::UniquePtr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Masking with 0xfff keeps the reason field of the packed error. A failed check of the peer's
// certificate means PeerCertificateRefused, while an alert the peer sent about our certificate
// means OwnCertificateRefused. Example: an unknown_ca alert gives OwnCertificateRefused, and an
// empty queue (0) gives Failed.
TlsConnection::HandshakeResult ClassifyTlsFailure(uint32_t error) {
    using Result = TlsConnection::HandshakeResult;
    switch (error & 0xfff) {
        case SSL_R_CERTIFICATE_VERIFY_FAILED:
            return Result::PeerCertificateRefused;
        case SSL_AD_REASON_OFFSET + SSL_AD_BAD_CERTIFICATE:
        case SSL_AD_REASON_OFFSET + SSL_AD_UNSUPPORTED_CERTIFICATE:
        case SSL_AD_REASON_OFFSET + SSL_AD_CERTIFICATE_REVOKED:
        case SSL_AD_REASON_OFFSET + SSL_AD_CERTIFICATE_EXPIRED:
        case SSL_AD_REASON_OFFSET + SSL_AD_CERTIFICATE_UNKNOWN:
        case SSL_AD_REASON_OFFSET + SSL_AD_UNKNOWN_CA:
        case SSL_AD_REASON_OFFSET + SSL_AD_ACCESS_DENIED:
        case SSL_AD_REASON_OFFSET + SSL_AD_CERTIFICATE_REQUIRED:
            return Result::OwnCertificateRefused;
        default:
            return Result::Failed;
    }
}

// A socket BIO that never blocks, whatever the descriptor's own mode: the
// session's users wait for the socket themselves, outside the session lock,
// so that a reader waiting for data never holds up a writer. Sends never
// raise SIGPIPE.
int SocketOf(BIO* bio) {
    // The descriptor is kept as an integer in the BIO's data pointer (set in RunHandshake), not as
    // a pointer to anything.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// Clearing the retry flags first keeps a stale flag from making a hard error look retryable. On
// EAGAIN the retry flag makes SSL_get_error answer SSL_ERROR_WANT_READ, which DriveSession waits
// on. A return of 0 is the end of the stream.
int SocketBioRead(BIO* bio, char* out, int length) {
    BIO_clear_retry_flags(bio);
    while (true) {
        ssize_t n = recv(SocketOf(bio), out, length, MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

// With MSG_NOSIGNAL, a send to a peer that has closed fails with EPIPE instead of raising SIGPIPE;
// EAGAIN becomes SSL_ERROR_WANT_WRITE the same way.
int SocketBioWrite(BIO* bio, const char* in, int length) {
    BIO_clear_retry_flags(bio);
    while (true) {
        ssize_t n = send(SocketOf(bio), in, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

// Nothing is buffered here, so a flush, which the library asks for after writing, succeeds at
// once; every other control answers 0.
long SocketBioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Built once, with thread-safe static initialisation, and shared by every session for the life of
// the process; a fresh type index is combined with the source/sink flag.
const BIO_METHOD* SocketBioMethod() {
    static const BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "adb socket");
        CHECK(m);
        BIO_meth_set_read(m, SocketBioRead);
        BIO_meth_set_write(m, SocketBioWrite);
        BIO_meth_set_ctrl(m, SocketBioControl);
        return m;
    }();
    return method;
}

// The socket's SO_RCVTIMEO or SO_SNDTIMEO in milliseconds; -1 (no bound) when unset.
int SocketTimeoutMs(int fd, int option) {
    // Example: 2 s and 1500 µs give 2000 + (1500 + 999) / 1000 = 2002 ms; microseconds round up,
    // so a bound is never shortened.
    timeval tv{};
    socklen_t size = sizeof(tv);
    if (getsockopt(fd, SOL_SOCKET, option, &tv, &size) != 0) return -1;
    // A zero timeval means no timeout for these options, and becomes poll's -1, which waits
    // without end.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return -1;
    long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

class TlsConnectionImpl : public TlsConnection {
  public:
    // An empty or unparsable certificate or key aborts the process through CHECK instead of
    // returning an error.
    TlsConnectionImpl(Role role, std::string_view cert, std::string_view priv_key,
                      android::base::borrowed_fd fd)
        : role_(role), fd_(fd) {
        CHECK(!cert.empty() && !priv_key.empty());
        LOG(INFO) << LogPrefix() << "Initializing adbwifi TlsConnection";
        cert_ = CertificateBufferFromPem(cert);
        CHECK(cert_);
        priv_key_ = PrivateKeyFromPem(priv_key);
        CHECK(priv_key_);
    }

    // Under the session lock like every other call on ssl_; through the non-blocking BIO it sends
    // close_notify without waiting for the peer's reply.
    ~TlsConnectionImpl() override {
        if (ssl_) {
            std::lock_guard<std::mutex> lock(session_mutex_);
            SSL_shutdown(ssl_.get());
        }
    }

    // Only collected here: the certificates go into the context's store at the next RunHandshake,
    // so trusting one afterwards does not change the current session.
    bool TrustCertificate(std::string_view cert) override {
        bssl::UniquePtr<CRYPTO_BUFFER> buffer = CertificateBufferFromPem(cert);
        bssl::UniquePtr<X509> x509(buffer ? X509_parse_from_buffer(buffer.get()) : nullptr);
        if (!x509) {
            LOG(ERROR) << LogPrefix() << "Failed to create a X509 buffer for the certificate.";
            return false;
        }
        trusted_certs_.push_back(std::move(x509));
        return true;
    }

    void SetPeerCertificateCheck(PeerCertificateCheck check) override {
        peer_check_ = std::move(check);
    }

    // The caller keeps names: SSL_dup_CA_list makes a copy, and a null list clears the setting.
    void SetAcceptedIssuers(STACK_OF(X509_NAME) * names) override {
        CHECK(role_ == Role::Server);
        accepted_issuers_.reset(names ? SSL_dup_CA_list(names) : nullptr);
    }

    void SetCertificateSelector(CertificateSelector selector) override {
        cert_selector_ = std::move(selector);
    }

    // Empty before a handshake, after a failed one, or when the export fails; no context value is
    // mixed in.
    std::vector<uint8_t> ExportKeyMaterial(size_t length) override {
        if (!ssl_) return {};
        std::vector<uint8_t> material(length);
        std::lock_guard<std::mutex> lock(session_mutex_);
        if (!SSL_export_keying_material(ssl_.get(), material.data(), material.size(),
                                        kExportedKeyLabel, sizeof(kExportedKeyLabel), nullptr,
                                        0, 0)) {
            return {};
        }
        return material;
    }

    // Read only by RunHandshake, and only in the client role.
    void EnableRejectionProbe(bool enable) override { probe_rejection_ = enable; }

    HandshakeResult RunHandshake() override;

    std::vector<uint8_t> ReadExactly(size_t size) override {
        std::vector<uint8_t> data(size);
        // An empty vector means failure; a size of 0 is not allowed and aborts in ReadExactlyInto.
        if (!ReadExactlyInto(data.data(), data.size())) return {};
        return data;
    }

    bool ReadExactlyInto(void* buf, size_t size) override {
        CHECK_GT(size, 0u);
        if (!ssl_) {
            LOG(ERROR) << LogPrefix() << "Tried to read on a null SSL connection";
            return false;
        }
        uint8_t* position = static_cast<uint8_t*>(buf);
        while (size > 0) {
            int chunk = static_cast<int>(std::min(size, kMaxBytesPerCall));
            // A read may return fewer bytes than asked, so the loop advances by what arrived: 100
            // bytes asked may come as 60, then 40.
            int result = DriveSession([&](SSL* ssl) { return SSL_read(ssl, position, chunk); });
            // 0 is the peer's close_notify; on any failure the bytes already read stay in buf, but
            // their count is not returned.
            if (result <= 0) {
                LOG(ERROR) << LogPrefix() << "SSL_read failed [" << LastSslErrorText() << "]";
                return false;
            }
            position += result;
            size -= result;
        }
        return true;
    }

    bool WriteAll(std::string_view data) override {
        CHECK(!data.empty());
        if (!ssl_) return false;
        while (!data.empty()) {
            int chunk = static_cast<int>(std::min(data.size(), kMaxBytesPerCall));
            int result =
                    DriveSession([&](SSL* ssl) { return SSL_write(ssl, data.data(), chunk); });
            if (result <= 0) {
                LOG(ERROR) << LogPrefix() << "SSL_write failed [" << LastSslErrorText() << "]";
                return false;
            }
            // Drops only what the library reports as written, and the loop carries on from there.
            data.remove_prefix(result);
        }
        return true;
    }

  private:
    const char* LogPrefix() const { return role_ == Role::Server ? "[server]: " : "[client]: "; }

    // The void* is this, registered in RunHandshake; the stored check's return is the library's
    // verdict, 1 accepting the peer.
    static int PeerCheckTrampoline(X509_STORE_CTX* context, void* self) {
        return static_cast<TlsConnectionImpl*>(self)->peer_check_(context);
    }

    // Also registered with this in RunHandshake; the selector's return goes straight back to the
    // library, 1 to go on and 0 to fail the handshake.
    static int CertificateSelectorTrampoline(SSL* ssl, void* self) {
        return static_cast<TlsConnectionImpl*>(self)->cert_selector_(ssl);
    }

    // Runs op on the session under the session lock until it makes progress
    // or fails for good; waits for the socket without the lock. Returns op's
    // last result (> 0 on success).
    template <typename Op>
    int DriveSession(Op op) {
        while (true) {
            int result;
            int error;
            {
                std::lock_guard<std::mutex> lock(session_mutex_);
                // Cleared so that after a failure the queue holds only this call's errors, which
                // RunHandshake reads to classify the failure.
                ERR_clear_error();
                result = op(ssl_.get());
                if (result > 0) return result;
                // Asked while still under the lock and before any other call on the session, since
                // it reads the state and error queue of this call.
                error = SSL_get_error(ssl_.get(), result);
            }
            short events = 0;
            if (error == SSL_ERROR_WANT_READ) {
                events = POLLIN;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                events = POLLOUT;
            } else {
                // Any other error, a closed connection or a protocol failure, ends the loop with
                // op's own result.
                return result;
            }
            // A timeout or poll failure returns -1 with errno set and no library error queued.
            if (!WaitForSocket(events)) return -1;
        }
    }

    // True once the socket is ready (or hung up, which the next call reports).
    bool WaitForSocket(short events) {
        // Reads are bounded by SO_RCVTIMEO and writes by SO_SNDTIMEO, so the socket's own timeouts
        // still limit the TLS session.
        int timeout_ms =
                SocketTimeoutMs(fd_.get(), events == POLLIN ? SO_RCVTIMEO : SO_SNDTIMEO);
        pollfd entry{fd_.get(), events, 0};
        while (true) {
            int ready = poll(&entry, 1, timeout_ms);
            // revents is not inspected: a hang-up or error also counts as ready, and the next
            // library call reports it.
            if (ready > 0) return true;
            if (ready == 0) {
                // poll leaves errno as it was on a timeout; EAGAIN makes it read like an expired
                // socket timeout.
                errno = EAGAIN;
                return false;
            }
            if (errno != EINTR) return false;
        }
    }

    // Afterwards ssl_ is null, so reads, writes and key export fail at once instead of touching a
    // broken session.
    void ResetSession() {
        ssl_.reset();
        ssl_ctx_.reset();
    }

    Role role_;
    bssl::UniquePtr<EVP_PKEY> priv_key_;
    bssl::UniquePtr<CRYPTO_BUFFER> cert_;
    NameList accepted_issuers_;
    bssl::UniquePtr<SSL_CTX> ssl_ctx_;
    bssl::UniquePtr<SSL> ssl_;
    std::vector<bssl::UniquePtr<X509>> trusted_certs_;
    bool probe_rejection_ = false;
    PeerCertificateCheck peer_check_;
    CertificateSelector cert_selector_;
    // Borrowed: the caller owns the descriptor and must keep it open while the session uses it.
    android::base::borrowed_fd fd_;
    // Serialises every library call on ssl_ once reads and writes may run
    // on two threads.
    std::mutex session_mutex_;
};

TlsConnection::HandshakeResult TlsConnectionImpl::RunHandshake() {
    LOG(INFO) << LogPrefix() << "Starting adbwifi tls handshake";
    // Each handshake builds a new context, so settings changed since the last one take effect
    // here.
    ssl_ctx_.reset(SSL_CTX_new(TLS_method()));
    if (!ssl_ctx_ || !SSL_CTX_set_min_proto_version(ssl_ctx_.get(), kTls13) ||
        !SSL_CTX_set_max_proto_version(ssl_ctx_.get(), kTls13)) {
        LOG(ERROR) << LogPrefix() << "Failed to create SSL context";
        return HandshakeResult::Failed;
    }

    X509_STORE* store = SSL_CTX_get_cert_store(ssl_ctx_.get());
    for (const bssl::UniquePtr<X509>& cert : trusted_certs_) {
        if (!X509_STORE_add_cert(store, cert.get())) {
            LOG(ERROR) << LogPrefix() << "Unable to add certificates into the X509_STORE";
            return HandshakeResult::Failed;
        }
    }

    if (peer_check_) {
        // A verify callback takes the place of the library's own chain verification, so only
        // peer_check_ judges the peer from here on.
        SSL_CTX_set_cert_verify_callback(ssl_ctx_.get(), PeerCheckTrampoline, this);
    }
    if (cert_selector_) {
        SSL_CTX_set_cert_cb(ssl_ctx_.get(), CertificateSelectorTrampoline, this);
    }
    if (accepted_issuers_) {
        // The context takes the duplicate, and accepted_issuers_ stays for later handshakes.
        SSL_CTX_set_client_CA_list(ssl_ctx_.get(), SSL_dup_CA_list(accepted_issuers_.get()));
    }

    CRYPTO_BUFFER* chain[] = {cert_.get()};
    if (!SSL_CTX_set_chain_and_key(ssl_ctx_.get(), chain, 1, priv_key_.get(), nullptr)) {
        LOG(ERROR) << LogPrefix()
                   << "Unable to register the certificate chain file and private key ["
                   << LastSslErrorText() << "]";
        ResetSession();
        return HandshakeResult::Failed;
    }
    // No callback of its own: both roles demand a certificate from the peer, and a peer that sends
    // none fails the handshake.
    SSL_CTX_set_verify(ssl_ctx_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       nullptr);

    ssl_.reset(SSL_new(ssl_ctx_.get()));
    BIO* bio = ssl_ ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        LOG(ERROR) << LogPrefix() << "SSL_set_fd failed. [" << LastSslErrorText() << "]";
        return HandshakeResult::Failed;
    }
    // Read back by SocketOf; setting init marks the BIO ready for use.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_.get())));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);  // one reference, taken by the session

    if (role_ == Role::Server) {
        SSL_set_accept_state(ssl_.get());
    } else {
        SSL_set_connect_state(ssl_.get());
    }

    // Only 1 means the handshake finished; a timeout in WaitForSocket (-1) fails like any library
    // error.
    if (DriveSession([](SSL* ssl) { return SSL_do_handshake(ssl); }) != 1) {
        LOG(ERROR) << LogPrefix() << "Handshake failed in SSL_accept/SSL_connect ["
                   << LastSslErrorText() << "]";
        // Takes the earliest queued error, which ERR_clear_error in DriveSession limits to the
        // failed call; 0 after a timeout, which is classified as Failed.
        uint32_t error = ERR_get_error();
        ResetSession();
        return ClassifyTlsFailure(error);
    }

    // In TLS 1.3 the client finishes before the server has judged the
    // client's certificate; a refusal arrives only as an alert afterwards.
    // Peeking waits for the server's first data or that alert; the peeked
    // byte stays for the next read.
    if (probe_rejection_ && role_ == Role::Client) {
        uint8_t byte;
        // If the server sends nothing, this waits as long as the socket's receive timeout allows,
        // and without end when none is set.
        if (DriveSession([&](SSL* ssl) { return SSL_peek(ssl, &byte, 1); }) < 1) {
            LOG(ERROR) << LogPrefix() << "Post-handshake SSL_peek failed ["
                       << LastSslErrorText() << "]";
            uint32_t error = ERR_get_error();
            ResetSession();
            return ClassifyTlsFailure(error);
        }
    }

    LOG(INFO) << LogPrefix() << "Handshake succeeded.";
    return HandshakeResult::Ok;
}

}  // namespace

// The CHECKs repeat the constructor's; the descriptor is only borrowed by the connection.
std::unique_ptr<TlsConnection> TlsConnection::Make(Role role, std::string_view cert,
                                                   std::string_view priv_key,
                                                   android::base::borrowed_fd fd) {
    CHECK(!cert.empty());
    CHECK(!priv_key.empty());
    return std::make_unique<TlsConnectionImpl>(role, cert, priv_key, fd);
}

// Sets this certificate and key on the given session alone, leaving its context as it is; false
// when either PEM text fails to parse or the library refuses the pair.
bool TlsConnection::InstallCertificateAndKey(SSL* ssl, std::string_view cert,
                                             std::string_view priv_key) {
    CHECK(ssl);
    bssl::UniquePtr<CRYPTO_BUFFER> buffer = CertificateBufferFromPem(cert);
    bssl::UniquePtr<EVP_PKEY> key = PrivateKeyFromPem(priv_key);
    if (!buffer || !key) return false;
    CRYPTO_BUFFER* chain[] = {buffer.get()};
    if (!SSL_set_chain_and_key(ssl, chain, 1, key.get(), nullptr)) {
        LOG(ERROR) << "SSL_set_chain_and_key failed";
        return false;
    }
    return true;
}

}  // namespace tls
}  // namespace adb
