#include "maintenance_test_support.h"

devsim::DeviceSimulator& MaintenanceTest::Start(devsim::DeviceOptions options) {
    // The commands name the device with -s; those without look for one.
    environment_.SelectEachDevice(false);
    devsim::DeviceSimulator& device = environment_.StartDevice(std::move(options));
    serial_ = "127.0.0.1:" + std::to_string(device.port());
    return device;
}

// For example {"sideload", path} becomes {"-s", serial_, "sideload", path}, so the command always
// names the current device.
CommandResult MaintenanceTest::Run(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"-s", serial_};
    all.insert(all.end(), words.begin(), words.end());
    return run_adb(all);
}

// Builds the same prefixed words as Run but returns the result from run_adb_with_streams, which
// keeps standard output and standard error apart.
StreamsCommandResult MaintenanceTest::RunWithStreams(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"-s", serial_};
    all.insert(all.end(), words.begin(), words.end());
    return run_adb_with_streams(all);
}

std::vector<std::string> MaintenanceTest::Services() {
    // Index 0 asks for every service the device was asked to open since it started, not just the
    // recent ones.
    return services_since(environment_.device(), 0);
}

// Waits up to 20 seconds for the filtered log to equal `expected`, then returns the actual texts
// either way. After a time-out the caller's comparison shows what the device really logged.
std::vector<std::string> MaintenanceTest::Maintenance(const std::vector<std::string>& expected) {
    devsim::DeviceLog& log = environment_.device().log();
    log.WaitFor(
            [&](const std::vector<devsim::LogEntry>& entries) {
                std::vector<std::string> texts;
                for (const devsim::LogEntry& entry : entries) {
                    // Only maintenance entries count toward the match; log entries of other kinds
                    // are ignored.
                    if (entry.kind == devsim::log_kind::kMaintenance) texts.push_back(entry.text);
                }
                return texts == expected;
            },
            std::chrono::seconds(20));
    return log.Texts(devsim::log_kind::kMaintenance);
}
