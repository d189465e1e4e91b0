/*
 * Keeps small settings in a JSON object that is read from path_ on first use and written out whole
 * after every change. Each public method takes mutex_ and calls loadLocked, which creates values_
 * only once; readers turn booleans and numbers into the asked type, setters change the object and
 * call writeLocked, which records a failed write in unsaved_ for synchronize to retry.
 */
#include "Foundation/UserDefaults.h"

#include <nlohmann/json.hpp>

#include "Foundation/Bundle.h"
#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Foundation/Paths.h"

namespace foundation {

struct UserDefaults::Values {
    nlohmann::json object = nlohmann::json::object();
};

UserDefaults& UserDefaults::standard() {
    // Allocated and never deleted, so no destructor runs for it at process exit.
    static UserDefaults* defaults =
            new UserDefaults(Paths::preferencesDirectory() + "/" + Bundle::main().identifier() + ".json");
    return *defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::loadLocked() {
    if (values_) {
        return;
    }
    // values_ is set before the file is read, so a missing, unreadable or malformed file is not
    // read again and leaves an empty object.
    values_ = std::make_unique<Values>();
    std::string error;
    bool missing = false;
    std::optional<std::string> text = readFile(path_, &error, &missing);
    if (!text) {
        // A missing file is the normal first run and is not logged.
        if (!missing) {
            Log("UserDefaults: %s; starting with no values", error.c_str());
        }
        return;
    }
    // With exceptions off, malformed text yields a discarded value, which is_object rejects just
    // as it rejects a JSON array or number.
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) {
        Log("UserDefaults: %s is not a JSON object; starting with no values", path_.c_str());
        return;
    }
    values_->object = std::move(parsed);
}

bool UserDefaults::writeLocked() {
    std::string error;
    // Keys come from the app's code; should one not be UTF-8, it is written
    // with replacement characters rather than failing the whole file.
    std::string text = values_->object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Mode 0600 lets only the owner read or write the file.
    if (!writeFileAtomically(path_, text, 0600, &error)) {
        Log("UserDefaults: %s", error.c_str());
        unsaved_ = true;
        return false;
    }
    unsaved_ = false;
    return true;
}

long long UserDefaults::integerForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    auto it = values_->object.find(key);
    if (it == values_->object.end()) {
        return 0;
    }
    if (it->is_boolean()) {
        return it->get<bool>() ? 1 : 0;
    }
    if (it->is_number_integer()) {
        return it->get<long long>();
    }
    if (it->is_number_float()) {
        // A float is truncated toward zero: 2.9 gives 2, -2.9 gives -2.
        return static_cast<long long>(it->get<double>());
    }
    return 0;
}

bool UserDefaults::boolForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    auto it = values_->object.find(key);
    if (it == values_->object.end()) {
        return false;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    if (it->is_number()) {
        // Integers and floats are both compared as double, so 0.5 reads true.
        return it->get<double>() != 0;
    }
    return false;
}

void UserDefaults::setInteger(long long value, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    values_->object[key] = value;
    writeLocked();
}

void UserDefaults::setBool(bool value, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    values_->object[key] = value;
    writeLocked();
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing loaded means nothing was changed, and a last write that succeeded left nothing to
    // save.
    if (!values_ || !unsaved_) {
        return true;
    }
    return writeLocked();
}

}  // namespace foundation
