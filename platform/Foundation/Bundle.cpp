/*
 * Keeps one main bundle per process, created under a mutex on first use by main() or configureMain
 * and never destroyed. The resource folder is resolved once, from the option, an environment
 * variable or the executable's folder, and is made absolute against the working directory.
 */
#include "Foundation/Bundle.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace foundation {

namespace {

std::mutex bundle_mutex;
Bundle* main_bundle = nullptr;  // under bundle_mutex; never destroyed

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    std::vector<char> cwd(PATH_MAX);
    // When getcwd fails, the relative path is returned as given.
    return getcwd(cwd.data(), cwd.size()) ? std::string(cwd.data()) + "/" + path : path;
}

std::string executableFolder() {
    std::vector<char> target(PATH_MAX + 1);
    // readlink does not terminate its result, so the string is built from the length n; on failure
    // the folder falls back to the working directory.
    ssize_t n = readlink("/proc/self/exe", target.data(), PATH_MAX);
    if (n <= 0) {
        return absolute(".");
    }
    std::string path(target.data(), static_cast<size_t>(n));
    // This cuts the last slash and the file name, so "/opt/app/bin/viewer" gives "/opt/app/bin".
    return path.substr(0, path.find_last_of('/'));
}

std::string resourceFolderFor(const std::string& option) {
    if (!option.empty()) {
        return absolute(option);
    }
    const char* from_env = getenv("VISTLE_BUNDLE_DIR");
    if (from_env && *from_env) {
        return absolute(from_env);
    }
    return executableFolder();
}

}  // namespace

Bundle::Bundle(std::string resource_path)
    : resource_path_(std::move(resource_path)), display_name_("Vistle"), identifier_("org.vistle.app") {}

Bundle& Bundle::main() {
    std::lock_guard<std::mutex> lock(bundle_mutex);
    if (!main_bundle) {
        main_bundle = new Bundle(resourceFolderFor(""));
    }
    return *main_bundle;
}

bool Bundle::configureMain(const std::string& resourceFolderOption, std::string* error) {
    std::lock_guard<std::mutex> lock(bundle_mutex);
    std::string folder = resourceFolderFor(resourceFolderOption);
    if (main_bundle) {
        // A repeated call with the same folder succeeds, so configuring twice with one value is
        // allowed.
        if (main_bundle->resource_path_ == folder) {
            return true;
        }
        *error = "the bundle folder is already in use: " + main_bundle->resource_path_;
        return false;
    }
    main_bundle = new Bundle(folder);
    return true;
}

std::string Bundle::pathForResource(const std::string& name) const {
    return resource_path_ + "/" + name;
}

std::string Bundle::localizedString(const std::string& key) const {
    return key;
}

}  // namespace foundation
