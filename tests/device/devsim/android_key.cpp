/*
 * Turns a host's base64 public-key text into an RSA public key and checks token signatures against
 * it. Parse trims the text and decodes only its first whitespace-free word into a 524-byte record,
 * which it reads at fixed offsets: a little-endian word count at 0, n0inv at 4, the modulus at 8,
 * rr at 264 and the exponent at 520. The two precomputed fields are recomputed from the modulus
 * and compared. The fingerprint then comes from PublicKeyFingerprint, and only a key that passes
 * every check is written to out.
 */
#include "devsim/android_key.h"

#include <openssl/base64.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include <vector>

namespace devsim {
namespace {

constexpr size_t kRecordSize = 524;
constexpr size_t kModulusBytes = 256;

uint32_t GetLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// -n^-1 mod 2^32 of an odd low word, by Newton's iteration (each step doubles
// the number of correct low bits: 1 -> 2 -> 4 -> ... -> 32).
uint32_t NegatedInverse(uint32_t n0) {
    uint32_t x = n0;  // correct to 3 bits for any odd n0
    // Starting from 3 correct bits, five steps give 6, 12, 24, 48 bits, which covers all 32.
    for (int i = 0; i < 5; ++i) x *= 2 - n0 * x;
    // Example: n0 = 3 has inverse 0xAAAAAAAB (3 * 0xAAAAAAAB wraps to 1), so the result is
    // 0x55555555.
    return 0u - x;
}

}  // namespace

std::string HexUpper(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first: byte 0x1f becomes "1F".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string PublicKeyFingerprint(const EVP_PKEY* key) {
    CBB cbb;
    if (!CBB_init(&cbb, 512)) return "";
    uint8_t* der = nullptr;
    size_t der_len = 0;
    // CBB_finish hands over a buffer allocated by OpenSSL, so it is released with OPENSSL_free
    // below.
    if (!EVP_marshal_public_key(&cbb, key) || !CBB_finish(&cbb, &der, &der_len)) {
        CBB_cleanup(&cbb);
        return "";
    }
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(der, der_len, digest);
    OPENSSL_free(der);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

bool TrustedKey::Parse(std::string_view text, TrustedKey* out, std::string* error) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        *error = "empty key text";
        return false;
    }
    size_t end = text.find_first_of(" \t\r\n", start);
    std::string_view base64 =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);

    size_t max_len = 0;
    // Rejects lengths that no base64 text can have; a valid record's 524 bytes encode to 700
    // characters.
    if (!EVP_DecodedLength(&max_len, base64.size())) {
        *error = "key text is not base64";
        return false;
    }
    std::vector<uint8_t> record(max_len);
    size_t record_len = 0;
    if (!EVP_DecodeBase64(record.data(), &record_len, record.size(),
                          reinterpret_cast<const uint8_t*>(base64.data()), base64.size())) {
        *error = "key text is not base64";
        return false;
    }
    if (record_len != kRecordSize) {
        *error = "key record has " + std::to_string(record_len) + " bytes, not 524";
        return false;
    }
    const uint8_t* p = record.data();
    // The first word counts the modulus in 32-bit words: 256 / 4 = 64.
    if (GetLe32(p) != kModulusBytes / 4) {
        *error = "modulus size is not 64 words";
        return false;
    }

    BIGNUM* n = BN_le2bn(p + 8, kModulusBytes, nullptr);
    BIGNUM* e = BN_new();
    BIGNUM* rr = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    bool ok = n && e && rr && ctx;
    // Exactly 2048 bits means the top bit is set.
    if (ok && (BN_num_bits(n) != 2048 || !BN_is_odd(n))) {
        *error = "modulus is not an odd 2048-bit number";
        ok = false;
    }
    if (ok && NegatedInverse(GetLe32(p + 8)) != GetLe32(p + 4)) {
        *error = "n0inv does not match the modulus";
        ok = false;
    }
    if (ok) {
        // rr must be (2^2048)^2 mod n.
        uint8_t expected[kModulusBytes];
        // A fresh BIGNUM is zero, so setting bit 4096 makes it 2^4096 = (2^2048)^2. The reduced
        // value is below n, so it always fits the 256-byte little-endian buffer.
        ok = BN_set_bit(rr, 4096) && BN_mod(rr, rr, n, ctx) &&
             BN_bn2le_padded(expected, sizeof(expected), rr);
        if (ok && CRYPTO_memcmp(expected, p + 264, kModulusBytes) != 0) {
            *error = "rr does not match the modulus";
            ok = false;
        }
    }
    // The exponent is the last word of the record, at 264 + 256 = 520.
    if (ok) ok = BN_set_word(e, GetLe32(p + 520));
    RSA* rsa = ok ? RSA_new() : nullptr;
    // On success RSA_set0_key takes n and e; nulling them keeps the BN_free calls below from
    // freeing what the key now owns.
    if (rsa && RSA_set0_key(rsa, n, e, nullptr)) {
        n = nullptr;  // owned by the key now
        e = nullptr;
    } else if (ok) {
        *error = "cannot build the RSA key";
        ok = false;
    }
    BN_free(n);
    BN_free(e);
    BN_free(rr);
    BN_CTX_free(ctx);
    if (!ok) {
        RSA_free(rsa);
        return false;
    }

    TrustedKey key;
    // Copies of a TrustedKey share one RSA object, which is freed with the last copy.
    key.rsa_.reset(rsa, RSA_free);
    EVP_PKEY* pkey = EVP_PKEY_new();
    // set1 adds its own reference, so freeing pkey leaves rsa alive.
    if (pkey && EVP_PKEY_set1_RSA(pkey, rsa)) key.fingerprint_ = PublicKeyFingerprint(pkey);
    EVP_PKEY_free(pkey);
    if (key.fingerprint_.empty()) {
        *error = "cannot compute the key fingerprint";
        return false;
    }
    key.text_ = std::string(text);
    *out = std::move(key);
    return true;
}

bool TrustedKey::VerifyTokenSignature(std::string_view token, std::string_view signature) const {
    // The token must be 20 bytes, the SHA-1 digest size, because RSA_verify takes it directly as
    // the digest.
    if (!rsa_ || token.size() != SHA_DIGEST_LENGTH) return false;
    return RSA_verify(NID_sha1, reinterpret_cast<const uint8_t*>(token.data()), token.size(),
                      reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                      rsa_.get()) == 1;
}

}  // namespace devsim
