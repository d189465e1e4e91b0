/*
 * Provides the client adb test harness. The environment object sets process-wide variables (a free
 * server port, no USB or emulator scan, a cleared serial and trace) and points standard input at
 * /dev/null. `run_adb` sends one command line through the process layer and collects its output
 * and status. The fixture's `environment_` member is constructed before `SetUp` starts the
 * in-process server, so the server sees those variables. `StartDevice` owns each simulator and
 * connects it, and `WaitForState` polls the device list until a serial reaches a state.
 */
#include "adb_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "adb/adb.h"
#include "adb/process.h"
#include "util/log.h"
#include "util/tick.h"

ClientAdbEnvironment::ClientAdbEnvironment() {
    // The third argument 1 overwrites any inherited value.
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(pick_free_tcp_port()).c_str(), 1);
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    // Removing these keeps inherited settings from redirecting the server address, the chosen
    // device or the trace output.
    for (const char* name : {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_SERIAL",
                             "TERM", "ADB_TRACE"}) {
        unsetenv(name);
    }
    // Shell commands see no terminal on their input.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        // If `open` itself returned descriptor 0, standard input was closed, and that descriptor
        // is kept rather than closed.
        dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) close(null_fd);
    }
}

CommandResult run_adb(std::initializer_list<const char*> words) {
    // `argv` starts with "adb" and ends with `nullptr`, like a process's argument vector.
    std::vector<const char*> argv = {"adb"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(nullptr);
    vl_pid pid;
    vl_process_start(argv.data(), &pid);
    // Output is limited to 65536 bytes. A negative read leaves it empty, and the status comes from
    // `vl_process_await`.
    std::string output(65536, '\0');
    ssize_t r = vl_process_read_output(nullptr, pid, &output[0], output.size());
    output.resize(r < 0 ? 0 : (size_t)r);
    return {vl_process_await(pid), output};
}

void ClientAdbTest::SetUp() {
    vl_log_configure();
    ASSERT_TRUE(vl_adb_start_server(nullptr, 0));
}

void ClientAdbTest::TearDown() {
    // The server lets go of the devices and ends before they do.
    if (!devices_.empty()) run_adb({"disconnect"});
    run_adb({"kill-server"});
    devices_.clear();
}

std::string ClientAdbTest::Address(const devsim::DeviceSimulator* device) {
    return "127.0.0.1:" + std::to_string(device->port());
}

devsim::DeviceSimulator* ClientAdbTest::StartDevice(devsim::DeviceOptions options, bool connect) {
    // Each simulator lives in its own `unique_ptr`, so the returned pointer stays valid when
    // `devices_` grows, until `TearDown` clears it.
    devices_.push_back(std::make_unique<devsim::DeviceSimulator>(std::move(options)));
    devsim::DeviceSimulator* device = devices_.back().get();
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    if (connect) {
        // After connecting, the device must be listed in state "device" within 30 seconds.
        EXPECT_TRUE(vl_adb_connect(nullptr, Address(device).c_str(), 0));
        EXPECT_TRUE(WaitForState(Address(device), "device"));
    }
    return device;
}

bool ClientAdbTest::WaitForState(const std::string& serial, const std::string& state) {
    // The list is polled every 20 ms for up to 30 seconds. A failed listing counts as not found,
    // and the array is destroyed every round either way.
    vl_tick deadline = vl_tick_now() + VL_TICK_FROM_SEC(30);
    while (vl_tick_now() < deadline) {
        struct vl_adb_devices devices = VL_ADB_DEVICES_EMPTY;
        bool found = false;
        if (vl_adb_list_devices(nullptr, VL_ADB_SILENT, &devices)) {
            for (size_t i = 0; i < devices.size; ++i) {
                // `|=` keeps a match from any entry of the list.
                found |= serial == devices.data[i].serial && state == devices.data[i].state;
            }
        }
        vl_adb_devices_destroy(&devices);
        if (found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
