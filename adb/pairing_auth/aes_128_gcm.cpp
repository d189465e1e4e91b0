/*
 * Wraps one OpenSSL AEAD context for AES-128-GCM. The constructor stretches the shared secret with
 * HKDF-SHA-256 into a 16-byte key. Seal and Open each build their nonce from their own direction's
 * counter and move it on only after success. The two counters are separate, so both ends must seal
 * and open their messages in the same order, or the nonces stop matching and Open fails.
 */
#include "adb/pairing_auth/aes_128_gcm.h"

#include <vector>

#include <android-base/logging.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>

namespace {

constexpr size_t kAes128KeySize = 16;
constexpr char kKeyInfo[] = "adb pairing_auth aes-128-gcm key";

// The nonce is the direction's counter, little-endian in the first 8 bytes,
// the rest zero. Both ends count their own messages from 0.
std::vector<uint8_t> nonce_for(const EVP_AEAD_CTX* context, uint64_t counter) {
    // For AES-128-GCM the nonce is 12 bytes, so counter 258 gives 02 01 followed by ten zero
    // bytes.
    std::vector<uint8_t> nonce(EVP_AEAD_nonce_length(EVP_AEAD_CTX_aead(context)), 0);
    for (size_t i = 0; i < sizeof(counter) && i < nonce.size(); ++i) {
        nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

}  // namespace

PairingCipher::PairingCipher(const uint8_t* key_material, size_t key_material_len) {
    CHECK(key_material);
    CHECK_NE(key_material_len, 0u);

    uint8_t key[kAes128KeySize];
    // No salt is used. The info string is passed without its terminating NUL (sizeof - 1), and any
    // HKDF failure is fatal.
    CHECK_EQ(HKDF(key, sizeof(key), EVP_sha256(), key_material, key_material_len, nullptr, 0,
                  reinterpret_cast<const uint8_t*>(kKeyInfo), sizeof(kKeyInfo) - 1),
             1);
    // The default tag length gives GCM's full 16-byte tag.
    CHECK(EVP_AEAD_CTX_init(&context_, EVP_aead_aes_128_gcm(), key, sizeof(key),
                            EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr));
}

PairingCipher::~PairingCipher() {
    EVP_AEAD_CTX_cleanup(&context_);
}

std::optional<size_t> PairingCipher::Seal(const uint8_t* in, size_t in_len, uint8_t* out,
                                          size_t out_len) {
    std::vector<uint8_t> nonce = nonce_for(&context_, seal_counter_);
    size_t written = 0;
    if (!EVP_AEAD_CTX_seal(&context_, out, &written, out_len, nonce.data(), nonce.size(), in,
                           in_len, nullptr, 0)) {
        LOG(ERROR) << "Failed to encrypt (in_len=" << in_len << ", out_len=" << out_len
                   << ", out_len_needed=" << SealedSize(in_len) << ")";
        return std::nullopt;
    }
    // A failed seal leaves the counter alone, so the next Seal uses the same nonce again.
    ++seal_counter_;
    return written;
}

std::optional<size_t> PairingCipher::Open(const uint8_t* in, size_t in_len, uint8_t* out,
                                          size_t out_len) {
    std::vector<uint8_t> nonce = nonce_for(&context_, open_counter_);
    size_t written = 0;
    if (!EVP_AEAD_CTX_open(&context_, out, &written, out_len, nonce.data(), nonce.size(), in,
                           in_len, nullptr, 0)) {
        LOG(ERROR) << "Failed to decrypt (in_len=" << in_len << ", out_len=" << out_len
                   << ", out_len_needed=" << in_len << ")";
        return std::nullopt;
    }
    ++open_counter_;
    return written;
}

size_t PairingCipher::SealedSize(size_t n) const {
    // The overhead is the tag, so 100 plain bytes seal to 116.
    return n + EVP_AEAD_max_overhead(EVP_AEAD_CTX_aead(&context_));
}
