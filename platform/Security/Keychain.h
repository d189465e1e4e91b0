#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace security {

// Stand-in for the platform keychain's generic-password items: text data
// kept by (service, account). Linux has no keychain daemon to rely on here,
// so the items live in one JSON file, "keychain.json", of mode 0600 in a
// folder of mode 0700 (looser modes found on disk are tightened, with a
// warning). The data is not encrypted: the file's modes are its protection,
// and the folder must stay outside anything the app serves or shares.
//
// The file is read on first use and rewritten atomically on every change, so
// a crash leaves the old or the new file. A file that cannot be understood is
// renamed to "keychain.json.damaged" (kept for recovery, same mode), replaced
// by an empty one, and a warning is logged. Data never appears in a log line
// or an error text. Thread-safe.
class Keychain {
  public:
    // The app's keychain: <data root>/Library/Keychain.
    static Keychain& standard();

    explicit Keychain(std::string folder);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    std::optional<std::string> find(const std::string& service, const std::string& account);

    // Adds or replaces the item. `data` must be UTF-8 text. On failure
    // nothing changes, in memory or on disk; a file that exists but cannot be
    // read makes every change fail rather than overwrite it.
    bool save(const std::string& service, const std::string& account, const std::string& data,
              std::string* error);

    // Removing an item that does not exist succeeds.
    bool remove(const std::string& service, const std::string& account, std::string* error);

    const std::string& filePath() const { return file_; }

  private:
    using Items = std::map<std::pair<std::string, std::string>, std::string>;

    void loadLocked();
    bool writeLocked(const Items& items, std::string* error);
    void replaceDamagedLocked(const char* reason);

    const std::string folder_;
    const std::string file_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool unreadable_ = false;  // the file exists but could not be read: never overwrite it
    Items items_;
};

}  // namespace security
