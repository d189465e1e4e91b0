#include "SettingsStore.h"

#include <nlohmann/json.hpp>

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Security/Keychain.h"

namespace {

// Every setting is one keychain item of this service, the key as account and
// the value as JSON: true/false for a switch, a quoted text otherwise, so a
// switch and the text "true" stay apart.
std::string service() {
    return foundation::Bundle::main().identifier() + ".settings";
}

}  // namespace

SettingsStore& SettingsStore::shared() {
    static SettingsStore* store = new SettingsStore(security::Keychain::standard());
    return *store;
}

SettingsStore::SettingsStore(security::Keychain& keychain) : keychain_(keychain) {}

std::optional<SettingsValue> SettingsStore::loadValue(const std::string& key) {
    std::optional<std::string> data = keychain_.find(service(), key);
    if (!data) {
        return std::nullopt;
    }
    nlohmann::json json = nlohmann::json::parse(*data, nullptr, false);
    if (json.is_boolean()) {
        return json.get<bool>();
    }
    if (json.is_string()) {
        return json.get<std::string>();
    }
    foundation::Log("SettingsStore: the stored value of \"%s\" is unreadable; treated as not set", key.c_str());
    return std::nullopt;
}

bool SettingsStore::saveValue(const SettingsValue& value, const std::string& key) {
    nlohmann::json json;
    if (const bool* on = std::get_if<bool>(&value)) {
        json = *on;
    } else {
        json = std::get<std::string>(value);
    }
    std::string data;
    try {
        data = json.dump();
    } catch (const nlohmann::json::type_error&) {
        foundation::Log("SettingsStore: cannot save \"%s\": the text is not UTF-8", key.c_str());
        return false;
    }
    std::string error;
    if (!keychain_.save(service(), key, data, &error)) {
        foundation::Log("SettingsStore: cannot save \"%s\": %s", key.c_str(), error.c_str());
        return false;
    }
    return true;
}
