/*
 * Makes a fresh RSA-2048 key (e = 65537) with BoringSSL each time a TestKey is built. From it the
 * constructor derives, once, Android's 524-byte public-key record and its base64 text, an
 * upper-case SHA-256 fingerprint of the DER SubjectPublicKeyInfo, and a self-signed one-hour
 * certificate. Sign produces SHA-1 PKCS #1 v1.5 signatures. The EVP_PKEY takes over the RSA key
 * when it is assigned, so the destructor frees only the certificate and the EVP_PKEY.
 */
#include "test_keys.h"

#include <openssl/base64.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <stdio.h>

namespace devsim_test {
namespace {

// Little-endian: 64 becomes the bytes 40 00 00 00.
void Put32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Pads with high zero bytes up to `size`. 256 bytes holds a 2048-bit modulus.
std::string LittleEndian(const BIGNUM* value, size_t size) {
    std::string out(size, '\0');
    BN_bn2le_padded(reinterpret_cast<uint8_t*>(out.data()), size, value);
    return out;
}

// The Android public-key record: word count, -1/n mod 2^32, n, (2^2048)^2 mod n, e.
std::string AndroidRecord(const RSA* rsa) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r32 = BN_new();
    BIGNUM* inverse = BN_new();
    BIGNUM* rr = BN_new();
    // r32 = 2^32. The mod-inverse then gives n⁻¹ mod 2^32, and subtracting it from 2^32 yields
    // −1/n mod 2^32.
    BN_set_bit(r32, 32);
    BN_mod_inverse(inverse, RSA_get0_n(rsa), r32, ctx);
    BN_sub(inverse, r32, inverse);
    // Bit 4096 is (2^2048)^2, reduced mod n here.
    BN_set_bit(rr, 4096);
    BN_mod(rr, rr, RSA_get0_n(rsa), ctx);
    std::string record;
    // 64 32-bit words is 2048 bits. The record is 4 + 4 + 256 + 256 + 4 = 524 bytes.
    Put32(&record, 64);
    Put32(&record, static_cast<uint32_t>(BN_get_word(inverse)));
    record += LittleEndian(RSA_get0_n(rsa), 256);
    record += LittleEndian(rr, 256);
    Put32(&record, static_cast<uint32_t>(BN_get_word(RSA_get0_e(rsa))));
    BN_free(rr);
    BN_free(inverse);
    BN_free(r32);
    BN_CTX_free(ctx);
    return record;
}

}  // namespace

std::string Base64(const std::string& bytes) {
    size_t length = 0;
    // The length reported includes a trailing NUL. Resizing to EVP_EncodeBlock's count drops it.
    EVP_EncodedLength(&length, bytes.size());
    std::string out(length, '\0');
    size_t written = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out.data()),
                                     reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    out.resize(written);
    return out;
}

TestKey::TestKey() {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, 2048, e, nullptr);
    BN_free(e);
    key_ = EVP_PKEY_new();
    EVP_PKEY_assign_RSA(key_, rsa);

    record_ = AndroidRecord(rsa);
    public_key_text_ = Base64(record_) + " test@devsim";

    CBB cbb;
    uint8_t* der = nullptr;
    size_t der_length = 0;
    CBB_init(&cbb, 0);
    // DER SubjectPublicKeyInfo, which is what gets hashed for fingerprint_hex_.
    EVP_marshal_public_key(&cbb, key_);
    CBB_finish(&cbb, &der, &der_length);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(der, der_length, digest);
    OPENSSL_free(der);
    // Each digest byte becomes two upper-case hex digits, 64 characters in all.
    for (uint8_t byte : digest) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02X", byte);
        fingerprint_hex_ += hex;
    }

    cert_ = X509_new();
    // The version is zero-based, so 2 is X.509 v3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from now until 3600 seconds later.
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const uint8_t*>("Adb"), -1, -1, 0);
    // The issuer is the subject name, and the certificate is signed with its own key, so it is
    // self-signed.
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
}

TestKey::~TestKey() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

std::string TestKey::Sign(const std::string& token) const {
    const RSA* rsa = EVP_PKEY_get0_RSA(key_);
    // RSA_size is 256 bytes for this key. The buffer is trimmed to the length RSA_sign reports.
    std::string signature(RSA_size(rsa), '\0');
    unsigned length = 0;
    // RSA_sign takes the token bytes as the digest value itself and wraps them in a SHA-1
    // DigestInfo without hashing them.
    RSA_sign(NID_sha1, reinterpret_cast<const uint8_t*>(token.data()), token.size(),
             reinterpret_cast<uint8_t*>(signature.data()), &length, const_cast<RSA*>(rsa));
    signature.resize(length);
    return signature;
}

}  // namespace devsim_test
