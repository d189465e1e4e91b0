#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace foundation {

// Small persistent settings (interface style, "guide shown" flags) in a JSON
// file. The file is read on first use; every change is written to it at once,
// atomically. A file that is not a JSON object is logged and treated as
// empty, and the next change replaces it. Thread-safe.
class UserDefaults {
  public:
    // <preferences folder>/<bundle identifier>.json
    static UserDefaults& standard();

    explicit UserDefaults(std::string path);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // 0 when the key is missing or holds neither a number nor a boolean.
    long long integerForKey(const std::string& key);
    // false when the key is missing; a number reads true when it is not 0.
    bool boolForKey(const std::string& key);

    void setInteger(long long value, const std::string& key);
    void setBool(bool value, const std::string& key);

    // Writes what an earlier failed write left unsaved; false when the file
    // still cannot be written.
    bool synchronize();

  private:
    struct Values;

    void loadLocked();
    bool writeLocked();

    const std::string path_;
    std::mutex mutex_;
    std::unique_ptr<Values> values_;  // null until loaded
    bool unsaved_ = false;
};

}  // namespace foundation
