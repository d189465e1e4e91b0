#include "AdbKeyPairStore.h"

#include <sys/stat.h>

#include "AdbKeyFiles.h"
#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Utf8Text.h"
#include "client/auth.h"

using foundation::Log;

namespace {

std::string describePaths(const std::vector<std::string>& paths) {
    std::string text = "(";
    for (size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + paths[i];
    return text + ")";
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

AdbKeyPairStore::AdbKeyPairStore(std::string home) : home_(std::move(home)) {}

std::string AdbKeyPairStore::adbKeyPath() const {
    return AdbKeyFiles::keyPath(home_);
}

std::string AdbKeyPairStore::adbPubKeyPath() const {
    return AdbKeyFiles::pubKeyPath(home_);
}

AdbKeyPairStore::Loaded AdbKeyPairStore::loadADBKey() const {
    std::string error;
    std::optional<std::string> text = AdbKeyFiles::readText(adbKeyPath(), &error);
    if (!text) return {"", "Load ADB Key Failed: " + error};
    return {*text, std::nullopt};
}

AdbKeyPairStore::Loaded AdbKeyPairStore::loadADBPubKey() const {
    std::string error;
    std::optional<std::string> text = AdbKeyFiles::readText(adbPubKeyPath(), &error);
    if (!text) return {"", "Load ADB PubKey Failed: " + error};
    return {*text, std::nullopt};
}

std::string AdbKeyPairStore::saveADBKey(const std::string& keyText, const std::string& pubKeyText) const {
    std::string error;
    if (keyText != loadADBKey().text && !AdbKeyFiles::savePrivateKey(adbKeyPath(), keyText, &error)) {
        return "Save [adbkey] ERROR: " + error;
    }
    if (pubKeyText != loadADBPubKey().text && !AdbKeyFiles::savePublicKey(adbPubKeyPath(), pubKeyText, &error)) {
        return "Save [adbkey.pub] ERROR: " + error;
    }
    return "ADB Key Pair Saved! Please restart app to take effect.";
}

bool AdbKeyPairStore::generateNewADBKey(std::string* message) const {
    // The key generation writes into ".android" but does not create it.
    std::string error;
    const std::string key_path = adbKeyPath();
    std::string folder = key_path.substr(0, key_path.rfind('/'));
    if (!foundation::createDirectories(folder, 0700, &error)) {
        Log("Generating ADB key pair: %s", error.c_str());
    } else if (adb_generate_key_pair(key_path.c_str()) == 0) {
        *message = "New ADB key pair GENERATED.\nPlease RESTART the app for the new key pair to take effect.";
        return true;
    }
    *message = "Generating a new ADB key pair FAILED, the key files were not replaced. See the logs for details.";
    return false;
}

std::vector<std::string> AdbKeyPairStore::importADBKeyFromFiles(const std::vector<std::string>& paths,
                                                                std::string* keyText,
                                                                std::string* pubKeyText) const {
    Log("Importing ADB Key Pair From Files: %s", describePaths(paths).c_str());
    std::vector<std::string> messages;
    std::vector<std::string> unreadable;  // "<path>: <why>"
    for (const std::string& path : paths) {
        if (isDirectory(path)) {
            Log("-> Ignore, path %s is directory", path.c_str());
            continue;
        }
        std::string error;
        std::optional<std::string> text = foundation::readFile(path, &error);
        if (!text) {
            Log("-> Ignore, path %s cannot be read: %s", path.c_str(), error.c_str());
            unreadable.push_back(path + ": " + error);
            continue;
        }
        // An empty text in place of a key that could not be decoded would
        // be saved over the stored key.
        if (!isValidUtf8(*text)) {
            Log("-> Ignore, path %s is not UTF-8 text", path.c_str());
            unreadable.push_back(path + ": not UTF-8 text");
            continue;
        }
        if (AdbKeyFiles::looksLikePrivateKey(*text)) {
            // The path only: the key itself never goes into the log.
            Log("-> Loading as adbkey: %s", path.c_str());
            *keyText = *text;
        }
        if (AdbKeyFiles::hasPubExtension(path)) {
            Log("-> Loading as adbkey.pub: %s", path.c_str());
            *pubKeyText = *text;
        }
        messages.push_back(saveADBKey(*keyText, *pubKeyText));
    }
    // Nothing was taken: the person must learn why, as for a failed save.
    if (messages.empty() && !unreadable.empty()) {
        std::string reasons;
        for (const std::string& line : unreadable) reasons += (reasons.empty() ? "" : "\n") + line;
        messages.push_back(kImportFailedMessage + reasons);
    }
    return messages;
}
