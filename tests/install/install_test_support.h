#pragma once

// Shared pieces of the install tests: a device with a package manager and
// the package files given to it.

#include <stddef.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_simulator.h"
#include "sync_test_support.h"

// Every sync feature plus the ones the install commands look at.
std::vector<std::string> install_features(const std::vector<std::string>& with);

// A local file with random content; returns its path.
std::string make_package(const std::string& dir, const std::string& name, size_t size,
                         uint32_t seed);
std::string sha256_of_file(const std::string& path);
// A test with one device: ADB_INSTALL_DEFAULT_INCREMENTAL is "0" unless the
// test changes it, so the device's default setting is not asked.
class InstallTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // One device per test: the device's features are fetched once per process.
    devsim::DeviceSimulator& Start(const std::vector<std::string>& features);
    // A local package file of that size in the test's folder.
    std::string Package(const std::string& name, size_t size);

    SyncTestEnvironment environment_;
};

// The words joined with NUL bytes, as an abb_exec service carries them.
std::string abb_exec(const std::vector<std::string>& words);
