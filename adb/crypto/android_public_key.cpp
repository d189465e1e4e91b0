/*
 * Packs a 2048-bit RSA public key into a fixed 524-byte little-endian record and, for the text
 * form, base64-encodes that record and appends the local user and host. The encoder derives the
 * two Montgomery values the record carries from the modulus with big-number arithmetic;
 * AndroidPublicKeyText only formats what it returns.
 */
#include "adb/crypto/android_public_key.h"

#include <string.h>

#include <android-base/logging.h>
#include <openssl/base64.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "adb/adb_utils.h"

namespace adb {
namespace crypto {

namespace {

// Layout with 64 words: a 256-byte modulus at offset 8, rr at 8+256=264, and the exponent at
// 264+256=520, whose 4 bytes end at 524, the record size.
constexpr size_t kModulusBytes = kAndroidPublicKeyModulusWords * 4;
constexpr size_t kN0InvOffset = 4;
constexpr size_t kModulusOffset = 8;
constexpr size_t kRrOffset = kModulusOffset + kModulusBytes;
constexpr size_t kExponentOffset = kRrOffset + kModulusBytes;

void store_le32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool encode_android_public_key(const RSA* key, uint8_t* buffer, size_t size) {
    if (size < kAndroidPublicKeyRecordSize || RSA_size(key) != kModulusBytes) return false;

    const BIGNUM* n = RSA_get0_n(key);
    const BIGNUM* e = RSA_get0_e(key);
    bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
    bssl::UniquePtr<BIGNUM> r32(BN_new());
    bssl::UniquePtr<BIGNUM> n0inv(BN_new());
    bssl::UniquePtr<BIGNUM> rr(BN_new());
    if (!ctx || !r32 || !n0inv || !rr || n == nullptr || e == nullptr) return false;

    // n0inv = 2^32 - (n^-1 mod 2^32)
    if (!BN_set_bit(r32.get(), 32) || !BN_mod(n0inv.get(), n, r32.get(), ctx.get()) ||
        !BN_mod_inverse(n0inv.get(), n0inv.get(), r32.get(), ctx.get()) ||
        !BN_sub(n0inv.get(), r32.get(), n0inv.get())) {
        return false;
    }
    // rr = (2^2048)^2 mod n
    if (!BN_set_bit(rr.get(), 8 * kModulusBytes * 2) ||
        !BN_mod(rr.get(), rr.get(), n, ctx.get())) {
        return false;
    }

    memset(buffer, 0, kAndroidPublicKeyRecordSize);
    store_le32(buffer, kAndroidPublicKeyModulusWords);
    // After the subtraction n0inv is below 2^32, so BN_get_word returns it whole.
    store_le32(buffer + kN0InvOffset, static_cast<uint32_t>(BN_get_word(n0inv.get())));
    // Each value is padded to exactly 256 bytes, and one that needs more makes the call fail.
    if (!BN_bn2le_padded(buffer + kModulusOffset, kModulusBytes, n) ||
        !BN_bn2le_padded(buffer + kRrOffset, kModulusBytes, rr.get())) {
        return false;
    }
    store_le32(buffer + kExponentOffset, static_cast<uint32_t>(BN_get_word(e)));
    return true;
}

bool AndroidPublicKeyText(std::string* out, const RSA* key) {
    uint8_t record[kAndroidPublicKeyRecordSize];
    if (!encode_android_public_key(key, record, sizeof(record))) {
        LOG(ERROR) << "Failed to convert to public key";
        return false;
    }
    size_t encoded_size = 0;
    // For the 524-byte record this is 701: 175 groups of four characters plus the terminating NUL
    // that EVP_EncodedLength counts.
    if (!EVP_EncodedLength(&encoded_size, sizeof(record))) return false;
    std::string text(encoded_size, '\0');
    size_t written = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&text[0]), record, sizeof(record));
    // EVP_EncodeBlock returns the count without the NUL, so the resize drops it (700 here).
    text.resize(written);
    *out = text + " " + local_login_name() + "@" + local_host_name();
    return true;
}

}  // namespace crypto
}  // namespace adb
