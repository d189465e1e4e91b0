/*
 * Implements the plain pairing_auth_* functions over PairingAuthCtx. A PairingAuthCtx holds one
 * SPAKE2 party and, once the peer's message is accepted, a PairingCipher keyed from the agreed
 * secret. The constructor generates the own message at once. AcceptPeerMessage must then run
 * exactly once, before any Seal, Open or size query, and each of those checks that the cipher
 * exists. The wrappers check their arguments, copy raw buffers into vectors and forward;
 * run_cipher holds the copy-out step that seal and open share.
 */
#include "adb/pairing_auth/pairing_auth.h"

#include <memory>
#include <vector>

#include <android-base/logging.h>
#include <openssl/curve25519.h>

#include "adb/pairing_auth/aes_128_gcm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each name goes over as 16 bytes, its terminating zero included; both ends
// must use exactly these bytes or no shared key results.
constexpr uint8_t kClientName[] = "adb pair client";
constexpr uint8_t kServerName[] = "adb pair server";
// Both names are passed with sizeof, so this pins the 16 bytes that the two ends must agree on.
static_assert(sizeof(kClientName) == 16 && sizeof(kServerName) == 16);

// The buffer for the shared key that SPAKE2_process_msg writes. key_len reports how much of it was
// used.
constexpr size_t kMaxKeySize = 64;

struct Spake2Deleter {
    void operator()(SPAKE2_CTX* ctx) const { SPAKE2_CTX_free(ctx); }
};

}  // namespace

class PairingAuthCtx {
  public:
    PairingAuthCtx(PairingRole role, const Bytes& pswd);

    const Bytes& msg() const { return own_msg_; }

    bool AcceptPeerMessage(const Bytes& their_msg);
    Bytes Seal(const Bytes& data);
    Bytes Open(const Bytes& data);
    size_t MaxSealedSize(size_t len);
    size_t MaxOpenedSize(size_t len);

  private:
    Bytes own_msg_;
    PairingRole pairing_role_;
    std::unique_ptr<SPAKE2_CTX, Spake2Deleter> spake2_ctx_;
    std::unique_ptr<PairingCipher> cipher_;
};

PairingAuthCtx::PairingAuthCtx(PairingRole role, const Bytes& pswd) : pairing_role_(role) {
    CHECK(!pswd.empty());

    spake2_role_t spake_role = spake2_role_alice;
    const uint8_t* own_name = kClientName;
    const uint8_t* their_name = kServerName;
    // The client plays alice and the server bob. The names swap with the role, so each side's own
    // name is the other side's their_name.
    if (pairing_role_ == PairingRole::Server) {
        spake_role = spake2_role_bob;
        own_name = kServerName;
        their_name = kClientName;
    }

    spake2_ctx_.reset(SPAKE2_CTX_new(spake_role, own_name, sizeof(kClientName), their_name,
                                     sizeof(kServerName)));
    // Returning early leaves own_msg_ empty. create_context's check on msg() then turns this into
    // an abort.
    if (!spake2_ctx_) {
        LOG(ERROR) << "Unable to create a SPAKE2 context.";
        return;
    }

    uint8_t msg[SPAKE2_MAX_MSG_SIZE];
    size_t msg_len = 0;
    int rc = SPAKE2_generate_msg(spake2_ctx_.get(), msg, &msg_len, sizeof(msg), pswd.data(),
                                 pswd.size());
    if (rc != 1 || msg_len == 0) {
        LOG(ERROR) << "Unable to generate the SPAKE2 public key.";
        return;
    }
    own_msg_.assign(msg, msg + msg_len);
}

bool PairingAuthCtx::AcceptPeerMessage(const Bytes& their_msg) {
    CHECK(!their_msg.empty());
    CHECK(!cipher_);

    // Oversized messages are rejected before SPAKE2 processes them.
    if (their_msg.size() > SPAKE2_MAX_MSG_SIZE) {
        LOG(ERROR) << "their_msg size [" << their_msg.size() << "] greater then max size ["
                   << SPAKE2_MAX_MSG_SIZE << "].";
        return false;
    }

    uint8_t key[kMaxKeySize];
    size_t key_len = 0;
    if (SPAKE2_process_msg(spake2_ctx_.get(), key, &key_len, sizeof(key), their_msg.data(),
                           their_msg.size()) != 1) {
        LOG(ERROR) << "Unable to process their public key";
        return false;
    }
    // Only the key_len bytes actually produced are used. A second accepted message would trip
    // CHECK(!cipher_) above.
    cipher_ = std::make_unique<PairingCipher>(key, key_len);
    return true;
}

Bytes PairingAuthCtx::Seal(const Bytes& data) {
    CHECK(cipher_);
    CHECK(!data.empty());
    // The buffer holds the plain text plus the tag, so 100 bytes get a 116-byte buffer.
    Bytes out(cipher_->SealedSize(data.size()));
    auto written = cipher_->Seal(data.data(), data.size(), out.data(), out.size());
    // A zero-byte result is also treated as failure, because an empty vector is how run_cipher
    // learns of one.
    if (!written || *written == 0) {
        LOG(ERROR) << "Unable to encrypt data";
        return {};
    }
    out.resize(*written);
    return out;
}

Bytes PairingAuthCtx::Open(const Bytes& data) {
    CHECK(cipher_);
    CHECK(!data.empty());
    // The opened text is the input less its tag, so the input's size is always enough. For
    // example, 116 sealed bytes give 100 written, and the buffer is trimmed to that.
    Bytes out(data.size());
    auto written = cipher_->Open(data.data(), data.size(), out.data(), out.size());
    if (!written || *written == 0) {
        LOG(ERROR) << "Unable to decrypt data";
        return {};
    }
    out.resize(*written);
    return out;
}

size_t PairingAuthCtx::MaxSealedSize(size_t len) {
    CHECK(cipher_);
    return cipher_->SealedSize(len);
}

// Returns len unchanged as an upper bound. The real count is known only after Open.
size_t PairingAuthCtx::MaxOpenedSize(size_t len) {
    CHECK(cipher_);
    return len;
}

namespace {

PairingAuthCtx* create_context(PairingRole role, const uint8_t* pswd, size_t len) {
    CHECK(pswd);
    CHECK_GT(len, 0U);
    Bytes password(pswd, pswd + len);
    // The caller owns the raw pointer and must release it with pairing_auth_free.
    auto* ret = new PairingAuthCtx(role, password);
    CHECK(!ret->msg().empty());
    return ret;
}

bool run_cipher(const uint8_t* inbuf, size_t inlen, uint8_t* outbuf, size_t* outlen,
                Bytes (PairingAuthCtx::*step)(const Bytes&), PairingAuthCtx* ctx) {
    CHECK(ctx);
    CHECK(inbuf);
    CHECK(outbuf);
    CHECK(outlen);
    CHECK_GT(inlen, 0U);
    // Calls Seal or Open through the member pointer on a copy of the input.
    Bytes result = (ctx->*step)(Bytes(inbuf, inbuf + inlen));
    if (result.empty()) {
        return false;
    }
    // No capacity is known here. The caller must size outbuf from the matching max-size function,
    // or the copy overruns it.
    std::copy(result.begin(), result.end(), outbuf);
    *outlen = result.size();
    return true;
}

}  // namespace

PairingAuthCtx* pairing_auth_create_client(const uint8_t* pswd, size_t len) {
    return create_context(PairingRole::Client, pswd, len);
}

// Same as the client, but as SPAKE2's bob with the two names swapped.
PairingAuthCtx* pairing_auth_create_server(const uint8_t* pswd, size_t len) {
    return create_context(PairingRole::Server, pswd, len);
}

size_t pairing_auth_message_length(PairingAuthCtx* ctx) {
    CHECK(ctx);
    return ctx->msg().size();
}

void pairing_auth_copy_message(PairingAuthCtx* ctx, uint8_t* out_buf) {
    CHECK(ctx);
    CHECK(out_buf);
    std::copy(ctx->msg().begin(), ctx->msg().end(), out_buf);
}

bool pairing_auth_accept_peer_message(PairingAuthCtx* ctx, const uint8_t* their_msg,
                                      size_t msg_len) {
    CHECK(ctx);
    CHECK(their_msg);
    CHECK_GT(msg_len, 0U);
    return ctx->AcceptPeerMessage(Bytes(their_msg, their_msg + msg_len));
}

size_t pairing_auth_max_sealed_size(PairingAuthCtx* ctx, size_t len) {
    CHECK(ctx);
    return ctx->MaxSealedSize(len);
}

size_t pairing_auth_max_opened_size(PairingAuthCtx* ctx, const uint8_t* buf, size_t len) {
    CHECK(ctx);
    CHECK(buf);
    CHECK_GT(len, 0U);
    return ctx->MaxOpenedSize(len);
}

bool pairing_auth_seal(PairingAuthCtx* ctx, const uint8_t* inbuf, size_t inlen, uint8_t* outbuf,
                       size_t* outlen) {
    return run_cipher(inbuf, inlen, outbuf, outlen, &PairingAuthCtx::Seal, ctx);
}

bool pairing_auth_open(PairingAuthCtx* ctx, const uint8_t* inbuf, size_t inlen, uint8_t* outbuf,
                       size_t* outlen) {
    return run_cipher(inbuf, inlen, outbuf, outlen, &PairingAuthCtx::Open, ctx);
}

void pairing_auth_free(PairingAuthCtx* ctx) {
    CHECK(ctx);
    delete ctx;
}
