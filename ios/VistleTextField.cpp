#include "VistleTextField.h"

#include "SettingsStore.h"

void VistleTextField::setOptionKey(const std::string& key) {
    option_key_ = key;
    setAccessibilityIdentifier(key);  // so tests and the terminal prompt find it by its key
    if (key.empty()) {
        return;
    }
    std::optional<SettingsValue> stored = SettingsStore::load(key);
    setText(stored && std::holds_alternative<std::string>(*stored) ? std::get<std::string>(*stored) : "");
}

void VistleTextField::updateOptionValue() {
    if (!option_key_.empty()) {
        SettingsStore::save(text(), option_key_);
    }
}
