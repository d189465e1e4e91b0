// State that all connections of one simulated device share.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/android_key.h"
#include "devsim/device_files.h"
#include "devsim/device_log.h"
#include "devsim/device_options.h"
#include "devsim/mirror_server.h"
#include "devsim/package_manager.h"
#include "devsim/shell_script.h"
#include "devsim/tls_server.h"

namespace devsim {

struct DeviceContext {
    DeviceOptions options;
    DeviceLog log;
    ShellEnvironment shell;
    DeviceFileSystem files;  // what the sync service and the shell's mkdir act on
    PackageManager packages;  // answers pm, cmd package and abb_exec package
    MirrorServers mirror;    // the mirroring servers the shell started
    std::shared_ptr<TlsServerIdentity> tls_identity;  // set when options.tls
    // Asks the device to disappear (fault injection, once per device); true
    // when it will. Set by the simulator.
    std::function<bool()> request_disappear;

    std::vector<TrustedKey> TrustedKeys() const {
        std::lock_guard<std::mutex> lock(keys_mutex);
        return trusted_keys;
    }
    // A key the device's user allowed: remembered for later connections too.
    void Trust(const TrustedKey& key) {
        std::lock_guard<std::mutex> lock(keys_mutex);
        for (const TrustedKey& known : trusted_keys) {
            if (known.fingerprint() == key.fingerprint()) return;
        }
        trusted_keys.push_back(key);
    }

    mutable std::mutex keys_mutex;
    std::vector<TrustedKey> trusted_keys;
};

}  // namespace devsim
