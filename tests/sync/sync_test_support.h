#pragma once

// Shared pieces of the file-sync tests that run against the simulated device
// through the in-process server: the environment, a connected device with
// every sync feature (or a chosen subset), and operations run on threads of
// their own with their printed lines captured.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devsim/device_simulator.h"
#include "support/temp_home.h"

// Every feature the host's sync code can use, as a device announces them.
std::vector<std::string> all_sync_features();
// The same without the named ones.
std::vector<std::string> sync_features_without(const std::vector<std::string>& left_out);

struct OperationResult {
    bool returned = false;  // false: the thread ended inside the operation
    bool result = false;
    std::string output;  // what the operation printed into its captured output
};

// Runs the operation on a new thread with its own captured output.
OperationResult run_operation(const std::function<bool()>& operation);

// Runs one command line through the in-process entry on a new thread.
struct CommandResult {
    bool returned = false;
    int code = -1;
    std::string output;
};
CommandResult run_adb(const std::vector<std::string>& words);

// For commands that write to the process's real standard output and error:
// one command line run with descriptors 1 and 2 pointed at files.
struct StreamsCommandResult {
    bool returned = false;  // false: the command ended its thread (a fatal error)
    int code = -1;
    std::string output;  // the command line's captured output
    std::string out;     // what reached the real standard output
    std::string err;     // what reached the real standard error
};
StreamsCommandResult run_adb_with_streams(const std::vector<std::string>& words);
// The same for any code, on a thread of its own with its own captured output.
StreamsCommandResult run_with_streams(const std::function<int()>& body);

// A message ended through terminate_with_message as it reaches standard
// error: "<program>: <text>\n".
std::string fatal_text(const std::string& text);

class SyncTestEnvironment {
  public:
    // HOME in a temporary folder, a free server port, no USB or emulator
    // scan, no TERM (plain output), /dev/null as standard input.
    SyncTestEnvironment();
    // Disconnects what it registered (see DisconnectAll).
    ~SyncTestEnvironment();

    // Starts a device with these options (features default to every sync
    // feature) and connects it through the command line.
    devsim::DeviceSimulator& StartDevice(devsim::DeviceOptions options);

    // Each device started is named in ANDROID_SERIAL (unless turned off),
    // so that command lines without -s select it. The command line keeps
    // what it learnt of a selection (the device's features) for the rest of
    // the process, as a command line is a process of its own: naming each
    // test's device keeps one test's device from answering for the next's.
    void SelectEachDevice(bool on) { select_each_device_ = on; }

    // A device the test registered with the server itself (an emulator,
    // say), to be disconnected with the others.
    void Registered(const std::string& serial);
    // Disconnects every device registered through the environment and waits
    // until the server lists none of them: the in-process server outlives
    // the test, and the next test of the process finds it as this one did.
    void DisconnectAll();
    devsim::DeviceSimulator& device() { return *device_; }

    // A fresh local folder for the test's files.
    const std::string& local_dir() const { return local_dir_; }

  private:
    TempHome home_;
    std::string local_dir_;
    std::unique_ptr<devsim::DeviceSimulator> device_;
    std::vector<std::string> serials_;
    bool select_each_device_ = true;
};

// Index of the device's sync log entries so far, and the texts after it.
size_t sync_log_mark(devsim::DeviceSimulator& device);
std::vector<std::string> sync_log_since(devsim::DeviceSimulator& device, size_t mark);

// The services the device was asked to open since the mark, shell services
// written as "shell:<command>" whatever their options.
size_t services_mark(devsim::DeviceSimulator& device);
std::vector<std::string> services_since(devsim::DeviceSimulator& device, size_t mark);

std::string read_local_file(const std::string& path);
// Writes the file with mode 0644 and the given modification time.
void write_local_file(const std::string& path, const std::string& content, int64_t mtime);
std::string random_content(size_t size, uint32_t seed);
bool local_path_exists(const std::string& path);
