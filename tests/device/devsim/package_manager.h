// The simulated device's package manager. It answers the requests that reach
// it as "cmd package ..." or "pm ..." on the shell (and through "exec:"), or
// as "package" words through "abb_exec:": streamed installs ("install ... -S
// SIZE" with the bytes on standard input), installs of a file already on the
// device ("install PATH"), install sessions (install-create, install-write,
// install-add-session, install-commit, install-abandon) and uninstall. It
// records every request and every file it received (name, size, SHA-256),
// and answers "Failure [...]" for the verbs a test asks it to fail.
// Thread-safe; shared by every connection of one device.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/incremental_installer.h"

namespace devsim {

class DeviceFileSystem;
struct ShellIo;

// SHA-256 of the bytes, lowercase hex.
std::string Sha256Hex(std::string_view data);

struct PackageManagerOptions {
    // The answer to "settings get enable_adb_incremental_install_default";
    // a device that never set it answers "null".
    std::string incremental_default = "null\n";
    // A request whose verb (the first word: "install", "install-create",
    // "install-write", "install-commit", "install-abandon",
    // "install-add-session", "uninstall") is listed gets this reply instead
    // (a "Failure [...]" line) and exit status 1.
    std::map<std::string, std::string> failures;
    // "install-incremental": the packages the device expects and how it asks.
    IncrementalInstallOptions incremental;
};

struct PackageRequest {
    std::string via;  // "abb_exec", or "shell" for the shell and "exec:"
    std::vector<std::string> words;  // after "package", "cmd package" or "pm"
    std::string reply;
};

// A file the package manager read, from the host's stream or the device's disk.
struct ReceivedPackageFile {
    int session = -1;  // -1: a single-package install
    std::string name;  // install-write's entry name, or the device path
    uint64_t declared_size = 0;  // -S, or the file's size on the device
    uint64_t size = 0;           // bytes received
    std::string sha256;          // of the received bytes, lowercase hex
    uint64_t trailing_bytes = 0;  // bytes the host sent beyond the declared size
};

enum class PackageSessionState { kOpen, kCommitted, kAbandoned };

struct PackageSession {
    int id = 0;
    std::vector<std::string> options;  // install-create's words
    uint64_t total_size = 0;           // install-create's -S, 0 when absent
    bool multi_package = false;
    int parent = -1;
    std::vector<int> children;
    std::vector<std::string> entries;  // install-write entry names, in order
    PackageSessionState state = PackageSessionState::kOpen;
};

class PackageManager {
  public:
    PackageManager() = default;
    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;

    void SetOptions(PackageManagerOptions options);

    // Runs one request; words follow the prefix. Reads the host's bytes
    // through io and writes the reply to its standard output. Returns the
    // exit status.
    int Run(std::string_view via, const std::vector<std::string>& words, ShellIo& io,
            DeviceFileSystem* files);
    // "settings get KEY" and friends, through abb_exec.
    int RunSettings(const std::vector<std::string>& words, ShellIo& io);

    void SetFailure(const std::string& verb, const std::string& reply);
    void ClearFailures();
    void SetIncrementalDefault(const std::string& reply);

    std::vector<PackageRequest> Requests() const;
    std::vector<ReceivedPackageFile> Files() const;
    std::optional<PackageSession> Session(int id) const;
    std::vector<IncrementalInstallReport> IncrementalInstalls() const;
    std::vector<PackageSession> Sessions() const;

  private:
    std::string Install(const std::vector<std::string>& words, ShellIo& io,
                        DeviceFileSystem* files);
    std::string CreateSession(const std::vector<std::string>& words);
    std::string WriteSession(const std::vector<std::string>& words, ShellIo& io);
    std::string FinishSession(const std::vector<std::string>& words, bool commit);
    std::string AddSessions(const std::vector<std::string>& words);
    std::string Uninstall(const std::vector<std::string>& words);
    PackageSession* FindSession(int id);  // caller holds mutex_

    mutable std::mutex mutex_;
    PackageManagerOptions options_;
    int next_session_id_ = 1001;
    std::vector<PackageRequest> requests_;
    std::vector<ReceivedPackageFile> files_;
    std::map<int, PackageSession> sessions_;
    std::vector<IncrementalInstallReport> incremental_installs_;
};

}  // namespace devsim
