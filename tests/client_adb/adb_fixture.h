#pragma once

// The in-process server with simulated devices over loopback TCP, reached
// only through the client's adb wrappers.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/device_simulator.h"
#include "support/temp_home.h"

// For the life of the object: HOME in a temporary folder, a free server port
// in ANDROID_ADB_SERVER_PORT, no USB or emulator scan, none of the variables
// that would change the command lines' requests.
class ClientAdbEnvironment {
  public:
    ClientAdbEnvironment();

  private:
    TempHome home_;
};

struct CommandResult {
    int status;          // 0 success, 1 failure
    std::string output;
};

// Runs one command line (the words after "adb") through the process layer.
CommandResult run_adb(std::initializer_list<const char*> words);

class ClientAdbTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a simulated device; connects it unless asked not to.
    devsim::DeviceSimulator* StartDevice(devsim::DeviceOptions options, bool connect = true);
    static std::string Address(const devsim::DeviceSimulator* device);

    // Waits until "devices -l" lists the serial in that state.
    bool WaitForState(const std::string& serial, const std::string& state);

    ClientAdbEnvironment environment_;
    std::vector<std::unique_ptr<devsim::DeviceSimulator>> devices_;
};
