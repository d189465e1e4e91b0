#pragma once

// Shared pieces of the install tests: a device with a package manager,
// command lines run with the process's real standard output and error
// captured (the install commands write their messages there), and what the
// device was asked.

#include <stddef.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_simulator.h"
#include "sync_test_support.h"

// Every sync feature plus the ones the install commands look at.
std::vector<std::string> install_features(const std::vector<std::string>& with);

struct InstallRun {
    bool returned = false;  // false: the command ended its thread (a fatal error)
    int code = -1;
    std::string output;  // the command line's captured output
    std::string out;     // what reached the real standard output
    std::string err;     // what reached the real standard error
};

// Runs one command line with descriptors 1 and 2 pointed at files.
InstallRun run_install(const std::vector<std::string>& words);

// The fatal message as the program writes it: "<program>: <text>\n".
std::string fatal_text(const std::string& text);

// The services the device was asked to open since the mark, shell services
// written as "shell:<command>" whatever their options.
size_t services_mark(devsim::DeviceSimulator& device);
std::vector<std::string> services_since(devsim::DeviceSimulator& device, size_t mark);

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
