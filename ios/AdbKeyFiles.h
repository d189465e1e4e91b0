#pragma once

#include <optional>
#include <string>
#include <string_view>

// The adb key pair as the keys screen reads and writes it: the private key
// (PEM, PKCS #8) in <home>/.android/adbkey and the public key line in
// adbkey.pub beside it.
namespace AdbKeyFiles {

std::string keyPath(const std::string& home);
std::string pubKeyPath(const std::string& home);

// The file's text; nothing with `error` set when it cannot be read.
std::optional<std::string> readText(const std::string& path, std::string* error);

// Replaces the private key so that no other user can read it at any moment
// (a 0600 file written beside it, flushed and renamed over it); ".android" is
// created 0700 when it is missing. The key's text is never logged.
bool savePrivateKey(const std::string& path, const std::string& text, std::string* error);
// Replaces the public key the same way, readable by all (0644).
bool savePublicKey(const std::string& path, const std::string& text, std::string* error);

// A picked file holds a private key when its text has the begin marker of an
// unencrypted PKCS #8 key (an encrypted one's or a traditional RSA key's
// marker does not match).
bool looksLikePrivateKey(std::string_view text);
// ... and is a public key file when its name ends in ".pub".
bool hasPubExtension(const std::string& path);

}  // namespace AdbKeyFiles
