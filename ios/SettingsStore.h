#pragma once

#include <optional>
#include <string>
#include <variant>

namespace security {
class Keychain;
}

// A stored setting: a switch's state, or a text (text fields and the mode).
using SettingsValue = std::variant<bool, std::string>;

// The app's settings, kept in the keychain (one item per key, so a secret
// such as the VNC password sits with the other keychain data) and surviving
// restarts. No defaults are stored: a key never saved loads as nothing.
// Values are never logged. Thread-safe.
class SettingsStore {
  public:
    // The process-wide store on the app's keychain.
    static SettingsStore& shared();
    static std::optional<SettingsValue> load(const std::string& key) { return shared().loadValue(key); }
    static void save(const SettingsValue& value, const std::string& key) { shared().saveValue(value, key); }

    explicit SettingsStore(security::Keychain& keychain);

    // What was saved under `key`, or nothing (never saved, or stored data
    // that is not a boolean or a text: logged).
    std::optional<SettingsValue> loadValue(const std::string& key);
    // A failure to store is logged, naming the key only; false then.
    bool saveValue(const SettingsValue& value, const std::string& key);

  private:
    security::Keychain& keychain_;
};
