#pragma once

#include <optional>

#include "adb/crypto/key.h"

namespace adb {
namespace crypto {

// A new RSA key with a 2048-bit modulus and public exponent 65537.
std::optional<Key> GenerateRsa2048Key();

}  // namespace crypto
}  // namespace adb
