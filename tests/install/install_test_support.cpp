/*
 * Shared helpers for the install tests: InstallTest pins ADB_INSTALL_DEFAULT_INCREMENTAL around
 * each test and starts a simulated device with the chosen features. Packages are files of seeded
 * content in the local directory, later hashed to compare with what the device received, and
 * abb_exec builds service strings as the device records them.
 */
#include "install_test_support.h"

#include <stdlib.h>

#include <android-base/file.h>
#include <gtest/gtest.h>


void InstallTest::SetUp() {
    // With "0", install does not ask the device for its incremental default, so service lists
    // contain no settings query.
    setenv("ADB_INSTALL_DEFAULT_INCREMENTAL", "0", 1);
}

void InstallTest::TearDown() {
    unsetenv("ADB_INSTALL_DEFAULT_INCREMENTAL");
}

devsim::DeviceSimulator& InstallTest::Start(const std::vector<std::string>& features) {
    devsim::DeviceOptions options;
    options.features = install_features(features);
    return environment_.StartDevice(options);
}

std::string InstallTest::Package(const std::string& name, size_t size) {
    // The seed is the size, so two packages of equal size get identical bytes.
    return make_package(environment_.local_dir(), name, size, static_cast<uint32_t>(size));
}

// Every "cmd" is removed from the sync features, so the caller's list alone decides whether the
// device has it. The iterator advances only when nothing was erased.
std::vector<std::string> install_features(const std::vector<std::string>& with) {
    std::vector<std::string> features = all_sync_features();
    for (auto it = features.begin(); it != features.end();) {
        it = *it == "cmd" ? features.erase(it) : it + 1;
    }
    features.insert(features.end(), with.begin(), with.end());
    return features;
}

std::string make_package(const std::string& dir, const std::string& name, size_t size,
                         uint32_t seed) {
    std::string path = dir + "/" + name;
    write_local_file(path, random_content(size, seed), 1600000000);
    return path;
}

std::string sha256_of_file(const std::string& path) {
    return devsim::Sha256Hex(read_local_file(path));
}

// Words are joined by single NUL bytes, with none at the end: {"a", "b"} gives "abb_exec:a", a
// NUL, then "b".
std::string abb_exec(const std::vector<std::string>& words) {
    std::string text = "abb_exec:";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += '\0';
        text += words[i];
    }
    return text;
}
