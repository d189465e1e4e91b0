#include "AdbKeyFiles.h"

#include "Foundation/FileSystem.h"

namespace AdbKeyFiles {

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool saveKeyFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    if (!foundation::createDirectories(folderOf(path), 0700, error)) return false;
    return foundation::writeFileAtomically(path, text, mode, error);
}

}  // namespace

std::string keyPath(const std::string& home) {
    return home + "/.android/adbkey";
}

std::string pubKeyPath(const std::string& home) {
    return keyPath(home) + ".pub";
}

std::optional<std::string> readText(const std::string& path, std::string* error) {
    return foundation::readFile(path, error);
}

bool savePrivateKey(const std::string& path, const std::string& text, std::string* error) {
    return saveKeyFile(path, text, 0600, error);
}

bool savePublicKey(const std::string& path, const std::string& text, std::string* error) {
    return saveKeyFile(path, text, 0644, error);
}

bool looksLikePrivateKey(std::string_view text) {
    return text.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos;
}

bool hasPubExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "pub";
}

}  // namespace AdbKeyFiles
