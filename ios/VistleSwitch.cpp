#include "VistleSwitch.h"

#include "SettingsStore.h"

void VistleSwitch::setOptionKey(const std::string& key) {
    option_key_ = key;
    setAccessibilityIdentifier(key);  // so tests and the terminal prompt find it by its key
    if (key.empty()) {
        return;
    }
    std::optional<SettingsValue> stored = SettingsStore::load(key);
    if (stored && std::holds_alternative<bool>(*stored)) {
        setOn(std::get<bool>(*stored));
    }
}

void VistleSwitch::updateOptionValue() {
    if (!option_key_.empty()) {
        SettingsStore::save(isOn(), option_key_);
    }
}
