#include "AdbKeyPairStore.h"

#include <sys/stat.h>

#include "AdbKeyFiles.h"
#include "AdbKeyPairCheck.h"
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
    // A pair the adb server cannot use would replace the working one and
    // leave every paired device unauthorized after the restart.
    if (std::optional<std::string> problem = AdbKeyPairCheck::problemWith(keyText, pubKeyText)) {
        Log("Saving ADB Key refused: %s", problem->c_str());
        return kNotSavedMessage + *problem + ".";
    }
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

std::string AdbKeyPairStore::importADBKeyFromFiles(const std::vector<std::string>& paths, std::string* keyText,
                                                   std::string* pubKeyText) const {
    Log("Importing ADB Key Pair From Files: %s", describePaths(paths).c_str());
    bool taken = false;
    std::vector<std::string> not_taken;  // "<path>: <why>"
    for (const std::string& path : paths) {
        if (isDirectory(path)) {
            Log("-> Ignore, path %s is directory", path.c_str());
            continue;
        }
        std::string error;
        std::optional<std::string> text = foundation::readFile(path, &error);
        if (!text) {
            Log("-> Ignore, path %s cannot be read: %s", path.c_str(), error.c_str());
            not_taken.push_back(path + ": " + error);
            continue;
        }
        // An empty text in place of a key that could not be decoded would
        // be saved over the stored key.
        if (!isValidUtf8(*text)) {
            Log("-> Ignore, path %s is not UTF-8 text", path.c_str());
            not_taken.push_back(path + ": not UTF-8 text");
            continue;
        }
        bool used = false;
        if (AdbKeyFiles::looksLikePrivateKey(*text)) {
            // The path only: the key itself never goes into the log.
            Log("-> Loading as adbkey: %s", path.c_str());
            *keyText = *text;
            used = true;
        }
        if (AdbKeyFiles::hasPubExtension(path)) {
            Log("-> Loading as adbkey.pub: %s", path.c_str());
            *pubKeyText = *text;
            used = true;
        }
        if (!used) {
            Log("-> Ignore, path %s is neither a private key nor a .pub file", path.c_str());
            not_taken.push_back(path + ": " + kNeitherKeyNorPub);
        }
        taken = taken || used;
    }
    std::string reasons;
    for (const std::string& line : not_taken) reasons += "\n" + line;
    if (!taken) return not_taken.empty() ? "" : kImportFailedMessage + reasons.substr(1);
    // One save of the pair as a whole: a save after each file would write a
    // key beside the other half it replaces, or the first half of a pair
    // whose second half turns out not to fit.
    std::string message = saveADBKey(*keyText, *pubKeyText);
    if (!reasons.empty()) message += std::string("\n\n") + kNotTakenInMessage + reasons;
    return message;
}
