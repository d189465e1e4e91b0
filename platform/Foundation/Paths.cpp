/*
 * Chooses the data root once, under root_mutex. The first of configure or dataRoot to run computes
 * it with rootFor, stores it in chosen_root and creates its folders; every later call reads the
 * stored value. The folder functions only append fixed subpaths to that root.
 */
#include "Foundation/Paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"

namespace foundation {

namespace {

std::mutex root_mutex;
std::optional<std::string> chosen_root;  // under root_mutex; never changes once set

std::string environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// Joins a relative path to the working folder without normalizing it: "data" in /home/u gives
// "/home/u/data". If getcwd fails, for example when the working folder is longer than the
// 4096-byte buffer, the path is returned as given, still relative.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) {
        return path;
    }
    return std::string(cwd.data()) + "/" + path;
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r can return 0 with `found` null when the user has no entry, hence both checks.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "";
}

std::string rootFor(const std::string& option) {
    if (!option.empty()) {
        return absolute(option);
    }
    std::string from_env = environment("VISTLE_DATA_DIR");
    if (!from_env.empty()) {
        return absolute(from_env);
    }
    // The XDG rules ignore a relative XDG_DATA_HOME.
    std::string xdg = environment("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + "/vistle";
    }
    std::string home = homeFolder();
    if (home.empty()) {
        Log("Paths: no home folder known; keeping data in ./vistle-data");
        return absolute("vistle-data");
    }
    return home + "/.local/share/vistle";
}

void createLayout(const std::string& root) {
    for (const std::string& folder : {root + "/Documents", root + "/Library/Preferences",
                                      root + "/Library/Keychain"}) {
        std::string error;
        if (!createDirectories(folder, 0700, &error)) {
            Log("Paths: %s", error.c_str());
        }
    }
}

// Expects root_mutex held.
const std::string& chooseRootLocked(const std::string& option) {
    if (!chosen_root) {
        chosen_root = rootFor(option);
        createLayout(*chosen_root);
    }
    return *chosen_root;
}

}  // namespace

bool Paths::configure(const std::string& dataDirOption, std::string* error) {
    std::lock_guard<std::mutex> lock(root_mutex);
    if (chosen_root) {
        // The paths are compared as strings after absolute(), so "/a/" and "/a" count as different
        // roots. An empty option fails once a root is chosen.
        if (!dataDirOption.empty() && absolute(dataDirOption) == *chosen_root) {
            return true;
        }
        *error = "the data folder is already in use: " + *chosen_root;
        return false;
    }
    chooseRootLocked(dataDirOption);
    return true;
}

const std::string& Paths::dataRoot() {
    std::lock_guard<std::mutex> lock(root_mutex);
    // The reference stays valid after the lock is released because chosen_root is set once and
    // never reassigned.
    return chooseRootLocked("");
}

std::string Paths::documentsDirectory() {
    return dataRoot() + "/Documents";
}

std::string Paths::preferencesDirectory() {
    return dataRoot() + "/Library/Preferences";
}

std::string Paths::keychainDirectory() {
    return dataRoot() + "/Library/Keychain";
}

}  // namespace foundation
