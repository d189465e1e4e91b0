/*
 * Runs one pairing exchange on a connected socket in a worker thread. First comes a TLS handshake
 * that accepts any peer certificate, then the SPAKE2 messages, then each side's PeerInfo sealed
 * with the SPAKE2-derived cipher. Before SPAKE2 starts, the password is extended with key material
 * exported from the TLS session, so the two ends agree on a key only if they share both the
 * password and that session. stage_ moves from Idle to Spake2Exchange (in Launch), then
 * PeerInfoExchange, then Finished. The callback gets the peer's record or null once per launched
 * context. Each packet is a header (version, type, big-endian length) followed by that many
 * payload bytes.
 */
#include "adb/pairing_connection/pairing_connection.h"

#include <sys/socket.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <android-base/logging.h>
#include <android-base/unique_fd.h>

#include "adb/adb_trace.h"
#include "adb/proto/pairing.pb.h"
#include "adb/tls/tls_connection.h"

using adb::tls::TlsConnection;
using android::base::unique_fd;

namespace {

using Bytes = std::vector<uint8_t>;

// The number of exported TLS bytes appended to the password.
constexpr size_t kExportedKeySize = 64;
constexpr std::chrono::milliseconds kDefaultIoTimeLimit = std::chrono::seconds(10);

// Atomic so that tests can change it while other threads read it. It is read once per Launch, so a
// change affects only later launches.
std::atomic<int64_t> io_time_limit_ms{kDefaultIoTimeLimit.count()};

struct PairingAuthDeleter {
    void operator()(PairingAuthCtx* ctx) const { pairing_auth_free(ctx); }
};
using PairingAuthPtr = std::unique_ptr<PairingAuthCtx, PairingAuthDeleter>;

std::string_view as_text(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A read or write on the socket waits at most this long; the TLS layer
// honours both options.
void bound_socket_waits(int fd, std::chrono::milliseconds limit) {
    timeval tv;
    // For example, 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    // A failure is only logged. The exchange still goes ahead, with waits that may be unbounded.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
        PLOG(WARNING) << "Unable to bound the pairing socket's waits";
    }
}

}  // namespace

class PairingConnectionCtx {
  public:
    PairingConnectionCtx(PairingRole role, const Bytes& pswd, const PeerInfo& peer_info,
                         const Bytes& cert, const Bytes& priv_key);
    virtual ~PairingConnectionCtx();

    bool Launch(int fd, PairingResultCallback callback, void* opaque);

  private:
    void StartWorker();
    bool SetupTlsConnection();
    PairingAuthPtr MakePairingAuth(PairingRole role, const Bytes& pswd);
    static void MakeHeader(PairingPacketHeader* header, adb::proto::PairingPacket::Type type,
                           uint32_t payload_length);
    bool SendHeader(const PairingPacketHeader& header, std::string_view payload);
    bool ReceiveHeader(PairingPacketHeader* header);
    static bool ExpectHeaderType(adb::proto::PairingPacket::Type expected, uint8_t actual);
    bool ExchangeSpake2Messages();
    bool ExchangePeerInfo();
    void FinishWith(const PeerInfo* peer_info);

    // Holds a PairingStage as an int so that Launch can claim it with a compare-and-swap.
    std::atomic<int32_t> stage_{static_cast<int32_t>(PairingStage::Idle)};
    PairingRole role_;
    Bytes pswd_;
    PeerInfo peer_info_;
    Bytes cert_;
    Bytes priv_key_;
    // Filled by ExchangePeerInfo and handed to the callback. It lives as long as this context.
    PeerInfo their_peer_info_;
    PairingResultCallback callback_ = nullptr;
    void* opaque_ = nullptr;
    std::unique_ptr<TlsConnection> tls_;
    PairingAuthPtr auth_;
    unique_fd fd_;
    std::thread worker_;
};

PairingConnectionCtx::PairingConnectionCtx(PairingRole role, const Bytes& pswd,
                                           const PeerInfo& peer_info, const Bytes& cert,
                                           const Bytes& priv_key)
    : role_(role), pswd_(pswd), peer_info_(peer_info), cert_(cert), priv_key_(priv_key) {
    CHECK(!pswd_.empty() && !cert_.empty() && !priv_key_.empty());
    their_peer_info_ = {};
}

PairingConnectionCtx::~PairingConnectionCtx() {
    // A worker still waiting on the peer is woken by the shutdown; the
    // descriptor itself stays valid until the worker is gone.
    if (fd_.get() >= 0) {
        shutdown(fd_.get(), SHUT_RDWR);
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    fd_.reset();
}

bool PairingConnectionCtx::Launch(int fd, PairingResultCallback callback, void* opaque) {
    // A negative descriptor is refused before anything is owned, so a later valid Launch is still
    // possible.
    if (fd < 0) {
        return false;
    }
    int32_t expected = static_cast<int32_t>(PairingStage::Idle);
    // Only the first Launch moves Idle to Spake2Exchange. Any later call fails without touching
    // fd_ or the worker.
    if (!stage_.compare_exchange_strong(expected,
                                        static_cast<int32_t>(PairingStage::Spake2Exchange))) {
        // Launched before: this descriptor is not ours to keep.
        return false;
    }
    // Ownership passes to this context only after the stage has been claimed. The descriptor is
    // closed in the destructor.
    fd_.reset(fd);
    bound_socket_waits(fd_.get(), pairing_io_time_limit());
    callback_ = callback;
    opaque_ = opaque;
    // The worker uses this. The destructor joins it, so the context outlives the worker.
    worker_ = std::thread([this] { StartWorker(); });
    return true;
}

void PairingConnectionCtx::StartWorker() {
    if (!SetupTlsConnection()) {
        FinishWith(nullptr);
        return;
    }
    // The stage drives the loop. A successful SPAKE2 exchange stores PeerInfoExchange and loops
    // once more, and every other path returns after one FinishWith.
    for (;;) {
        switch (static_cast<PairingStage>(stage_.load())) {
            case PairingStage::Spake2Exchange:
                if (!ExchangeSpake2Messages()) {
                    FinishWith(nullptr);
                    return;
                }
                stage_.store(static_cast<int32_t>(PairingStage::PeerInfoExchange));
                break;
            case PairingStage::PeerInfoExchange:
                if (ExchangePeerInfo()) {
                    FinishWith(&their_peer_info_);
                } else {
                    FinishWith(nullptr);
                }
                return;
            case PairingStage::Idle:
            case PairingStage::Finished:
                // LOG(FATAL) aborts the process, so the return is never reached.
                LOG(FATAL) << __func__ << ": Got invalid state";
                return;
        }
    }
}

bool PairingConnectionCtx::SetupTlsConnection() {
    TlsConnection::Role tls_role = role_ == PairingRole::Client ? TlsConnection::Role::Client
                                                                : TlsConnection::Role::Server;
    // The certificate and key are handed over as text taken from the PEM bytes given at creation.
    tls_ = TlsConnection::Make(tls_role, as_text(cert_), as_text(priv_key_), fd_.get());
    if (!tls_) {
        LOG(ERROR) << "Unable to start TlsConnection. Unable to pair fd=" << fd_.get();
        return false;
    }
    // The peer proves itself through SPAKE2, which is bound to this very
    // session by the exported key material; its certificate says nothing.
    tls_->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 1; });
    if (tls_->RunHandshake() != TlsConnection::HandshakeResult::Ok) {
        LOG(ERROR) << "Failed to handshake with the peer fd=" << fd_.get();
        return false;
    }
    // Exported key material depends on this TLS session's secrets, so only the two ends of the
    // same session get equal bytes.
    Bytes exported = tls_->ExportKeyMaterial(kExportedKeySize);
    if (exported.empty()) {
        LOG(ERROR) << "Failed to export key material";
        return false;
    }
    // For example, a 6-byte password becomes 70 bytes. Both ends must build the same sequence, or
    // SPAKE2 yields different keys.
    pswd_.insert(pswd_.end(), exported.begin(), exported.end());
    // If the own SPAKE2 message cannot be made, the process aborts inside creation, so auth_ is
    // non-null from here on.
    auth_ = MakePairingAuth(role_, pswd_);
    return true;
}

PairingAuthPtr PairingConnectionCtx::MakePairingAuth(PairingRole role, const Bytes& pswd) {
    if (role == PairingRole::Client) {
        return PairingAuthPtr(pairing_auth_create_client(pswd.data(), pswd.size()));
    }
    return PairingAuthPtr(pairing_auth_create_server(pswd.data(), pswd.size()));
}

void PairingConnectionCtx::MakeHeader(PairingPacketHeader* header,
                                      adb::proto::PairingPacket::Type type,
                                      uint32_t payload_length) {
    header->version = kCurrentPairingHeaderVersion;
    header->type = static_cast<uint8_t>(type);
    header->payload_length = payload_length;
}

namespace {

std::string header_bytes(const PairingPacketHeader& header) {
    uint32_t n = header.payload_length;
    // The big-endian length fills bytes 2 to 5. For example, 300 becomes 00 00 01 2C, and any
    // further bytes of the array stay zero.
    char bytes[sizeof(PairingPacketHeader)] = {
            static_cast<char>(header.version), static_cast<char>(header.type),
            static_cast<char>(n >> 24),        static_cast<char>(n >> 16),
            static_cast<char>(n >> 8),         static_cast<char>(n),
    };
    return std::string(bytes, sizeof(bytes));
}

}  // namespace

bool PairingConnectionCtx::SendHeader(const PairingPacketHeader& header,
                                      std::string_view payload) {
    // The header goes before the payload, and a failure of either write marks the stage Finished.
    if (tls_->WriteAll(header_bytes(header)) && tls_->WriteAll(payload)) {
        return true;
    }
    LOG(ERROR) << "Failed to write out PairingPacketHeader";
    stage_.store(static_cast<int32_t>(PairingStage::Finished));
    return false;
}

bool PairingConnectionCtx::ReceiveHeader(PairingPacketHeader* header) {
    // ReadExactly returns an empty vector on failure or end of stream, and that counts as a bad
    // header.
    Bytes bytes = tls_->ReadExactly(sizeof(PairingPacketHeader));
    if (bytes.empty()) {
        return false;
    }
    return parse_pairing_packet_header(bytes.data(), bytes.size(), header);
}

bool PairingConnectionCtx::ExpectHeaderType(adb::proto::PairingPacket::Type expected,
                                            uint8_t actual) {
    if (static_cast<int>(expected) == static_cast<int>(actual)) {
        return true;
    }
    LOG(ERROR) << "Unexpected header type (expected=" << static_cast<int>(expected)
               << " actual=" << static_cast<int>(actual) << ")";
    return false;
}

bool PairingConnectionCtx::ExchangeSpake2Messages() {
    Bytes own_msg(pairing_auth_message_length(auth_.get()));
    pairing_auth_copy_message(auth_.get(), own_msg.data());

    PairingPacketHeader header;
    MakeHeader(&header, adb::proto::PairingPacket::SPAKE2_MSG, own_msg.size());
    if (!SendHeader(header, as_text(own_msg))) {
        LOG(ERROR) << "Failed to write SPAKE2 msg.";
        return false;
    }

    if (!ReceiveHeader(&header)) {
        LOG(ERROR) << "Invalid PairingPacketHeader.";
        return false;
    }
    if (!ExpectHeaderType(adb::proto::PairingPacket::SPAKE2_MSG, header.type)) {
        return false;
    }
    // payload_length was already checked to lie between 1 and kMaxPairingPayloadSize, which bounds
    // this read.
    Bytes their_msg = tls_->ReadExactly(header.payload_length);
    // A wrong password passes this step. It shows up only when the peer's PeerInfo fails to open.
    if (their_msg.empty() ||
        !pairing_auth_accept_peer_message(auth_.get(), their_msg.data(), their_msg.size())) {
        LOG(ERROR) << "Unable to initialize pairing cipher [their_msg.size=" << their_msg.size()
                   << "]";
        return false;
    }
    return true;
}

bool PairingConnectionCtx::ExchangePeerInfo() {
    // PeerInfo goes over as the raw bytes of the struct, so both ends must share its layout and
    // size.
    const uint8_t* own = reinterpret_cast<const uint8_t*>(&peer_info_);
    // The buffer size is sizeof(PeerInfo) plus the 16-byte tag.
    Bytes outbuf(pairing_auth_max_sealed_size(auth_.get(), sizeof(PeerInfo)));
    CHECK(!outbuf.empty());
    size_t sealed_len = 0;
    if (!pairing_auth_seal(auth_.get(), own, sizeof(PeerInfo), outbuf.data(), &sealed_len)) {
        LOG(ERROR) << "Failed to encrypt peer info";
        return false;
    }
    outbuf.resize(sealed_len);

    PairingPacketHeader header;
    MakeHeader(&header, adb::proto::PairingPacket::PEER_INFO, outbuf.size());
    if (!tls_->WriteAll(header_bytes(header))) {
        LOG(ERROR) << "Unable to write PairingPacketHeader";
        return false;
    }
    if (!tls_->WriteAll(as_text(outbuf))) {
        LOG(ERROR) << "Unable to write encrypted peer info";
        return false;
    }

    if (!ReceiveHeader(&header)) {
        LOG(ERROR) << "Invalid PairingPacketHeader.";
        return false;
    }
    if (!ExpectHeaderType(adb::proto::PairingPacket::PEER_INFO, header.type)) {
        return false;
    }
    Bytes sealed = tls_->ReadExactly(header.payload_length);
    if (sealed.empty()) {
        return false;
    }
    // This buffer matches the sealed size, which is larger than the opened text.
    Bytes opened(pairing_auth_max_opened_size(auth_.get(), sealed.data(), sealed.size()));
    if (opened.empty()) {
        LOG(ERROR) << "Unsupported payload while decrypting peer info.";
        return false;
    }
    size_t opened_len = 0;
    // Fails when the two ends' keys differ, whether from a different password or a different TLS
    // session.
    if (!pairing_auth_open(auth_.get(), sealed.data(), sealed.size(), opened.data(),
                           &opened_len)) {
        LOG(ERROR) << "Failed to decrypt";
        return false;
    }
    // Only a payload that opens to exactly one PeerInfo is accepted.
    return peer_info_from_bytes(opened.data(), opened_len, &their_peer_info_);
}

void PairingConnectionCtx::FinishWith(const PeerInfo* peer_info) {
    D_TRACE(AUTH) << "pairing exchange finished " << (peer_info ? "with" : "without")
                  << " the peer's record";
    // Runs on the worker thread. The context keeps owning fd_, and peer_info points into this
    // context.
    callback_(peer_info, fd_.get(), opaque_);
    // The stage becomes Finished only after the callback returns.
    stage_.store(static_cast<int32_t>(PairingStage::Finished));
}

bool parse_pairing_packet_header(const uint8_t* bytes, size_t size, PairingPacketHeader* header) {
    if (size != sizeof(PairingPacketHeader)) {
        LOG(ERROR) << "PairingPacketHeader of " << size << " bytes";
        return false;
    }
    // Each field is checked in turn: exact size, matching version, a known type, then the length.
    if (bytes[0] != kCurrentPairingHeaderVersion) {
        LOG(ERROR) << "PairingPacketHeader version mismatch (us="
                   << static_cast<int>(kCurrentPairingHeaderVersion)
                   << " them=" << static_cast<int>(bytes[0]) << ")";
        return false;
    }
    if (!adb::proto::PairingPacket::Type_IsValid(bytes[1])) {
        LOG(ERROR) << "Unknown PairingPacket type=" << static_cast<int>(bytes[1]);
        return false;
    }
    // Decoded big-endian, the reverse of header_bytes.
    uint32_t length = (uint32_t{bytes[2]} << 24) | (uint32_t{bytes[3]} << 16) |
                      (uint32_t{bytes[4]} << 8) | uint32_t{bytes[5]};
    // A zero length is rejected, so a later payload read always asks for at least one byte.
    if (length == 0 || length > kMaxPairingPayloadSize) {
        LOG(ERROR) << "header payload not within a safe payload size (size=" << length << ")";
        return false;
    }
    header->version = bytes[0];
    header->type = bytes[1];
    header->payload_length = length;
    return true;
}

bool peer_info_from_bytes(const uint8_t* bytes, size_t size, PeerInfo* peer_info) {
    if (size != sizeof(PeerInfo)) {
        LOG(ERROR) << "Got size=" << size << "PeerInfo.size=" << sizeof(PeerInfo);
        return false;
    }
    // The bytes are copied whole, so the struct holds whatever the peer sent.
    memcpy(peer_info, bytes, sizeof(PeerInfo));
    return true;
}

std::string peer_info_text(const PeerInfo& peer_info) {
    const char* text = reinterpret_cast<const char*>(peer_info.data);
    // The text ends at the first NUL, or at the end of data if there is none.
    return std::string(text, strnlen(text, sizeof(peer_info.data)));
}

PairingConnectionCtx* pairing_connection_create(PairingRole role, const uint8_t* pswd,
                                                size_t pswd_len, const PeerInfo* peer_info,
                                                const uint8_t* x509_cert_pem, size_t x509_size,
                                                const uint8_t* priv_key_pem, size_t priv_size) {
    CHECK(pswd);
    CHECK_GT(pswd_len, 0U);
    CHECK(x509_cert_pem);
    CHECK_GT(x509_size, 0U);
    CHECK(priv_key_pem);
    CHECK_GT(priv_size, 0U);
    CHECK(peer_info);
    // Any other value, such as one cast from a bad integer, stops the process.
    if (role != PairingRole::Client && role != PairingRole::Server) {
        __builtin_trap();
    }
    // Every input is copied, so the caller's buffers may be freed after this returns.
    return new PairingConnectionCtx(role, Bytes(pswd, pswd + pswd_len), *peer_info,
                                    Bytes(x509_cert_pem, x509_cert_pem + x509_size),
                                    Bytes(priv_key_pem, priv_key_pem + priv_size));
}

PairingConnectionCtx* pairing_connection_create_client(const uint8_t* pswd, size_t pswd_len,
                                                       const PeerInfo* peer_info,
                                                       const uint8_t* x509_cert_pem,
                                                       size_t x509_size,
                                                       const uint8_t* priv_key_pem,
                                                       size_t priv_size) {
    return pairing_connection_create(PairingRole::Client, pswd, pswd_len, peer_info,
                                     x509_cert_pem, x509_size, priv_key_pem, priv_size);
}

bool pairing_connection_launch(PairingConnectionCtx* ctx, int fd, PairingResultCallback callback,
                               void* opaque) {
    CHECK(ctx);
    // Returns false on a negative descriptor or a second launch, and fd is then left with the
    // caller.
    return ctx->Launch(fd, callback, opaque);
}

void pairing_connection_free(PairingConnectionCtx* ctx) {
    CHECK(ctx);
    // Deleting the context shuts down the socket, joins the worker and closes the descriptor.
    delete ctx;
}

std::chrono::milliseconds pairing_io_time_limit() {
    return std::chrono::milliseconds(io_time_limit_ms.load());
}

void set_pairing_io_time_limit_for_testing(std::chrono::milliseconds limit) {
    io_time_limit_ms.store(limit.count());
}
