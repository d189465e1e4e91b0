#pragma once

#include <optional>
#include <string>

// Whether two texts make a key pair the adb server can use once saved: the
// private key is an RSA-2048 key in PEM form (as the server reads its key
// file), and the public key's first word is the base64 of that key's
// 524-byte public-key record (the rest of the line, user@host, is free).
namespace AdbKeyPairCheck {

// Nothing when the pair holds; else what is wrong, for a person to read.
std::optional<std::string> problemWith(const std::string& keyText, const std::string& pubKeyText);

}  // namespace AdbKeyPairCheck
