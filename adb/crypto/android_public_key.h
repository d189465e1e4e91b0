#pragma once

// The 524-byte public-key record that devices know adb keys by, and its text
// form: base64 of the record, a space, then login "@" host.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <openssl/base.h>

namespace adb {
namespace crypto {

constexpr size_t kAndroidPublicKeyRecordSize = 524;
// Words of a 2048-bit modulus.
constexpr uint32_t kAndroidPublicKeyModulusWords = 64;

// Fills the record (little-endian: word count, -1/n mod 2^32, modulus,
// (2^2048)^2 mod n, exponent). False for a buffer under 524 bytes, a modulus
// other than 2048 bits, or a big-number failure.
bool encode_android_public_key(const RSA* key, uint8_t* buffer, size_t size);

// Base64 of the record, " ", login name, "@", host name.
bool AndroidPublicKeyText(std::string* out, const RSA* key);

}  // namespace crypto
}  // namespace adb
