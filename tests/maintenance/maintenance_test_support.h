#pragma once

// Shared pieces of the maintenance, bug report and console tests: a device
// per case, selected by its serial so that several may come and go in one
// test, and what it was asked to open.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_simulator.h"
#include "sync_test_support.h"

class MaintenanceTest : public testing::Test {
  protected:
    // Starts a device (replacing the previous one); later commands select it.
    devsim::DeviceSimulator& Start(devsim::DeviceOptions options = {});
    // The words after "-s <serial>" of the current device.
    CommandResult Run(const std::vector<std::string>& words);
    StreamsCommandResult RunWithStreams(const std::vector<std::string>& words);
    // The services the current device was asked to open so far.
    std::vector<std::string> Services();
    // The current device's log texts of the maintenance services, once they
    // equal `expected` (the device's threads log on their own time) or after
    // a generous wait.
    std::vector<std::string> Maintenance(const std::vector<std::string>& expected);

    SyncTestEnvironment environment_;
    std::string serial_;
};
