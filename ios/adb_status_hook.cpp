#include "adb_status_hook.h"

#include <stdlib.h>

#include <memory>
#include <mutex>

namespace {

std::mutex callback_mutex;
std::shared_ptr<AdbStatusCallback> status_callback;

}  // namespace

void set_adb_status_callback(AdbStatusCallback callback) {
    auto replacement = callback ? std::make_shared<AdbStatusCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(callback_mutex);
    status_callback = std::move(replacement);
}

extern "C" void ios_adb_status_changed(const char* serial, const char* state) {
    std::shared_ptr<AdbStatusCallback> callback;
    {
        std::lock_guard<std::mutex> lock(callback_mutex);
        callback = status_callback;
    }
    if (callback) {
        (*callback)(serial, state);
    }
}

void set_adb_home_path(const std::string& path) {
    setenv("HOME", path.c_str(), 1);
}
