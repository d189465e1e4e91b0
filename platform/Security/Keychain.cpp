/*
 * Keeps text items keyed by a (service, account) pair in one JSON file, loaded into items_ once,
 * under mutex_, by the first find, save or remove. Each public method locks, calls loadLocked(),
 * then works on items_. A change is built on a copy, written whole through writeLocked(), and
 * moved into items_ only after the write succeeds, so memory never holds what the disk lacks. A
 * file whose text fails to parse or has the wrong layout is renamed aside and replaced by an empty
 * one, while a file that exists but cannot be read sets unreadable_ and blocks every later change.
 */
#include "Security/Keychain.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Foundation/Paths.h"

namespace security {

using foundation::Log;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Takes away any access of group and others that `path` has.
void tightenMode(const std::string& path, mode_t wanted) {
    struct stat st {};
    // The 077 bits are group and other access: mode 0644 gives 044, nonzero, so it is set to
    // `wanted`; mode 0600 gives 0 and is left alone. A failed stat changes nothing.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) {
        return;
    }
    if (chmod(path.c_str(), wanted) == 0) {
        Log("Keychain: %s was open to other users (mode %03o); now %03o", path.c_str(),
            static_cast<unsigned>(st.st_mode & 0777), static_cast<unsigned>(wanted));
    } else {
        Log("Keychain: %s is open to other users and cannot be changed: %s", path.c_str(), strerror(errno));
    }
}

// The items of a file's JSON, or nothing with `reason` set when the layout
// is not the one written below. Reasons never quote the file.
std::optional<std::map<std::pair<std::string, std::string>, std::string>> itemsFromJson(
        const nlohmann::json& json, const char** reason) {
    std::map<std::pair<std::string, std::string>, std::string> items;
    if (!json.is_object() || !json.contains("items") || !json["items"].is_object()) {
        *reason = "unexpected layout";
        return std::nullopt;
    }
    // Every service must hold an object of account-to-string entries; one entry of another type
    // rejects the whole file instead of loading part of it.
    for (const auto& [service, accounts] : json["items"].items()) {
        if (!accounts.is_object()) {
            *reason = "unexpected layout";
            return std::nullopt;
        }
        for (const auto& [account, data] : accounts.items()) {
            if (!data.is_string()) {
                *reason = "unexpected layout";
                return std::nullopt;
            }
            items[{service, account}] = data.get<std::string>();
        }
    }
    return items;
}

}  // namespace

Keychain& Keychain::standard() {
    // Built on the first call, safely even under concurrent first calls, and never deleted, so the
    // reference stays valid for the process's life.
    static Keychain* keychain = new Keychain(foundation::Paths::keychainDirectory());
    return *keychain;
}

Keychain::Keychain(std::string folder) : folder_(std::move(folder)), file_(folder_ + "/keychain.json") {}

void Keychain::replaceDamagedLocked(const char* reason) {
    // POSIX rename replaces an existing target, so a later damaged file takes the place of an
    // earlier one.
    std::string aside = file_ + ".damaged";
    if (rename(file_.c_str(), aside.c_str()) == 0) {
        Log("Keychain: %s is damaged (%s); kept as %s, starting with no items", file_.c_str(), reason,
            aside.c_str());
    } else {
        Log("Keychain: %s is damaged (%s) and cannot be kept aside (%s); starting with no items",
            file_.c_str(), reason, strerror(errno));
    }
    std::string error;
    // items_ is still empty here, so the rewritten file matches memory.
    if (!writeLocked({}, &error)) {
        Log("Keychain: %s", error.c_str());
    }
}

void Keychain::loadLocked() {
    if (loaded_) {
        return;
    }
    // Set before any step can fail: a failed load is not retried for this object, and leaves
    // items_ empty.
    loaded_ = true;
    std::string error;
    if (!foundation::createDirectories(folder_, kFolderMode, &error)) {
        Log("Keychain: %s", error.c_str());
        return;
    }
    tightenMode(folder_, kFolderMode);
    bool missing = false;
    // `missing` tells an absent file, which is a fresh empty keychain, from one that exists but
    // fails to read.
    std::optional<std::string> text = foundation::readFile(file_, &error, &missing);
    if (!text) {
        if (!missing) {
            // Items that exist but cannot be read must not be overwritten.
            Log("Keychain: %s", error.c_str());
            unreadable_ = true;
        }
        return;
    }
    tightenMode(file_, kFileMode);
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) {
        replaceDamagedLocked("not valid JSON");
        return;
    }
    const char* reason = nullptr;
    auto items = itemsFromJson(json, &reason);
    if (!items) {
        replaceDamagedLocked(reason);
        return;
    }
    items_ = std::move(*items);
}

bool Keychain::writeLocked(const Items& items, std::string* error) {
    // Writes {"items": {service: {account: data}}}, the layout itemsFromJson accepts; saving
    // ("mail", "me", "x") gives {"items": {"mail": {"me": "x"}}}.
    nlohmann::json json = {{"items", nlohmann::json::object()}};
    for (const auto& [key, data] : items) {
        json["items"][key.first][key.second] = data;
    }
    std::string text;
    try {
        // dump throws type_error when a string is not valid UTF-8.
        text = json.dump(2) + "\n";
    } catch (const nlohmann::json::type_error&) {
        // The exception's text quotes the offending bytes: never pass it on.
        *error = "keychain data must be UTF-8 text";
        return false;
    }
    std::string folder_error;
    if (!foundation::createDirectories(folder_, kFolderMode, &folder_error)) {
        *error = folder_error;
        return false;
    }
    return foundation::writeFileAtomically(file_, text, kFileMode, error);
}

std::optional<std::string> Keychain::find(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    auto it = items_.find({service, account});
    if (it == items_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool Keychain::save(const std::string& service, const std::string& account, const std::string& data,
                    std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    if (unreadable_) {
        *error = "the keychain file " + file_ + " cannot be read";
        return false;
    }
    // A copy, so a failed write leaves items_ as it was.
    Items changed = items_;
    changed[{service, account}] = data;
    if (!writeLocked(changed, error)) {
        return false;
    }
    items_ = std::move(changed);
    return true;
}

bool Keychain::remove(const std::string& service, const std::string& account, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    if (unreadable_) {
        *error = "the keychain file " + file_ + " cannot be read";
        return false;
    }
    // An absent item needs no write, so nothing touches the file.
    if (items_.find({service, account}) == items_.end()) {
        return true;
    }
    Items changed = items_;
    changed.erase({service, account});
    if (!writeLocked(changed, error)) {
        return false;
    }
    items_ = std::move(changed);
    return true;
}

}  // namespace security
