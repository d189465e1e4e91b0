/*
 * Helpers shared by the sync tests. They build feature lists for the simulated device, run an
 * operation or an in-process command line on a worker thread while collecting what it printed, and
 * set up and tear down a per-test environment. The environment points the client at a free server
 * port and connects each started simulator with "connect". It records each serial, and when
 * destroyed it disconnects them and waits until "devices" no longer shows them. The log helpers
 * take a count of one kind of device log entry as a mark and return the texts logged after it, so
 * a test marks before a command and reads only that command's records.
 */
#include "sync_test_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <random>
#include <thread>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "client/captured_output.h"
#include "client/commandline.h"
#include "devsim/sync_options.h"

std::vector<std::string> all_sync_features() {
    return {"shell_v2",         "cmd",
            "stat_v2",          "ls_v2",
            "fixed_push_mkdir", "sendrecv_v2",
            "sendrecv_v2_brotli", "sendrecv_v2_lz4",
            "sendrecv_v2_zstd", "sendrecv_v2_dry_run_send"};
}

// Keeps the order of all_sync_features and drops every name found in left_out; names in left_out
// that are not features have no effect, e.g. leaving out {"stat_v2", "bogus"} yields nine of the
// ten features.
std::vector<std::string> sync_features_without(const std::vector<std::string>& left_out) {
    std::vector<std::string> features;
    for (const std::string& feature : all_sync_features()) {
        bool keep = true;
        for (const std::string& out : left_out) keep = keep && feature != out;
        if (keep) features.push_back(feature);
    }
    return features;
}

// The capture scope is created on the worker and lives for the operation's whole run. The lambda
// captures result and output by reference, which holds because join returns before either is read;
// if the thread ends inside the operation, returned stays false and what was captured up to then
// is still returned.
OperationResult run_operation(const std::function<bool()>& operation) {
    OperationResult result;
    auto output = std::make_shared<CapturedOutput>();
    std::thread worker([&] {
        OutputCaptureScope scope(output);
        result.result = operation();
        result.returned = true;
    });
    worker.join();
    result.output = output->Text();
    return result;
}

// The argv pointers borrow the strings in words, so words must outlive the call. A command that
// ends its thread never reaches the assignments after adb_commandline_with_output, so returned
// stays false.
CommandResult run_adb(const std::vector<std::string>& words) {
    CommandResult result;
    std::thread worker([&] {
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        char* output = nullptr;
        result.code =
                adb_commandline_with_output(static_cast<int>(argv.size()), argv.data(), &output);
        // The handed-back buffer is copied into the result and then freed here; when none is
        // handed back the output stays empty.
        if (output != nullptr) {
            result.output = output;
            free(output);
        }
        result.returned = true;
    });
    worker.join();
    // Only a command whose thread ended early takes its text from adb_commandline_last_output
    // instead.
    if (!result.returned) {
        char* last = adb_commandline_last_output();
        result.output = last;
        free(last);
    }
    return result;
}

namespace {

// Points the descriptor at a fresh temporary file until Finish.
class DescriptorCapture {
  public:
    // Saves a duplicate of the original descriptor and then makes fd refer to the temporary file,
    // so writes through fd land in the file until Finish puts the saved duplicate back.
    explicit DescriptorCapture(int fd) : fd_(fd), file_(tmpfile()) {
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    // Call once: it restores the descriptor, closes the saved copy and the temporary file, and
    // returns everything written in between, read from the start in 4096-byte pieces.
    std::string Finish() {
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        rewind(file_);
        char buffer[4096];
        size_t count;
        while ((count = fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, count);
        fclose(file_);
        return text;
    }

  private:
    int fd_;
    FILE* file_;
    int saved_;
};

}  // namespace

StreamsCommandResult run_with_streams(const std::function<int()>& body) {
    StreamsCommandResult run;
    // Flushing before the redirection keeps text already buffered by stdio out of the capture.
    fflush(stdout);
    fflush(stderr);
    DescriptorCapture out(STDOUT_FILENO);
    DescriptorCapture err(STDERR_FILENO);
    auto output = std::make_shared<CapturedOutput>();
    std::thread worker([&] {
        OutputCaptureScope scope(output);
        run.code = body();
        run.returned = true;
    });
    worker.join();
    // Flushing again after the join pushes what the body left buffered into the files before they
    // are read.
    fflush(stdout);
    fflush(stderr);
    run.err = err.Finish();
    run.out = out.Finish();
    run.output = output->Text();
    return run;
}

// Same shape as run_with_streams, but run_adb supplies the thread and the captured command-line
// output; descriptors 1 and 2 stay redirected for the whole of the command's thread.
StreamsCommandResult run_adb_with_streams(const std::vector<std::string>& words) {
    fflush(stdout);
    fflush(stderr);
    DescriptorCapture out(STDOUT_FILENO);
    DescriptorCapture err(STDERR_FILENO);
    CommandResult result = run_adb(words);
    fflush(stdout);
    fflush(stderr);
    StreamsCommandResult run;
    run.err = err.Finish();
    run.out = out.Finish();
    run.returned = result.returned;
    run.code = result.code;
    run.output = result.output;
    return run;
}

// Prefixes the base name of the running executable, e.g. "sync_tests: boom\n" for text "boom" when
// the binary is named sync_tests.
std::string fatal_text(const std::string& text) {
    return android::base::Basename(android::base::GetExecutablePath()) + ": " + text + "\n";
}

SyncTestEnvironment::SyncTestEnvironment() {
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(pick_free_tcp_port()).c_str(), 1);
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    for (const char* name : {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_SERIAL",
                             "TERM", "ADB_TRACE", "ADB_COMPRESSION", "ANDROID_PRODUCT_OUT"}) {
        unsetenv(name);
    }
    // O_CLOEXEC applies only to null_fd; the copy on descriptor 0 made by dup2 does not carry it.
    // If descriptor 0 was closed, open returns 0 itself, dup2 does nothing, and the check below
    // keeps it from being closed again.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) close(null_fd);
    }
    // local_dir_ sits inside the temporary home, so it goes away with home_.
    local_dir_ = home_.path() + "/local";
    mkdir(local_dir_.c_str(), 0755);
}

devsim::DeviceSimulator& SyncTestEnvironment::StartDevice(devsim::DeviceOptions options) {
    // A caller who left features at their default gets every sync feature; any other list is used
    // as given, so a test wanting a subset passes it explicitly.
    if (options.features == devsim::DeviceOptions().features) options.features = all_sync_features();
    // Replacing device_ destroys a simulator started earlier, while its serial stays in serials_
    // for DisconnectAll.
    device_ = std::make_unique<devsim::DeviceSimulator>(std::move(options));
    std::string error;
    EXPECT_TRUE(device_->Start(&error)) << error;
    std::string address = "127.0.0.1:" + std::to_string(device_->port());
    // Named already for the connect: operations run outside a command line
    // use the selection the last command line left.
    if (select_each_device_) setenv("ANDROID_SERIAL", address.c_str(), 1);
    // The connect must succeed with exactly this message; the address is then registered so the
    // destructor disconnects it.
    CommandResult connect = run_adb({"connect", address});
    EXPECT_EQ(connect.code, 0);
    EXPECT_EQ(connect.output, "connected to " + address + "\n");
    Registered(address);
    return *device_;
}

SyncTestEnvironment::~SyncTestEnvironment() {
    DisconnectAll();
    // Clearing ANDROID_SERIAL keeps this test's device selection from carrying into the next
    // environment of the process.
    unsetenv("ANDROID_SERIAL");
}

void SyncTestEnvironment::Registered(const std::string& serial) {
    serials_.push_back(serial);
}

void SyncTestEnvironment::DisconnectAll() {
    if (serials_.empty()) return;
    for (const std::string& serial : serials_) run_adb({"disconnect", serial});
    // A disconnected device leaves the list once its connection has ended.
    auto listed = [this] {
        std::string devices = run_adb({"devices"}).output;
        for (const std::string& serial : serials_) {
            if (devices.find(serial + "\t") != std::string::npos) return true;
        }
        return false;
    };
    // Polls every 20 ms for at most 30 seconds; a device still listed then fails the test through
    // the check below, and serials_ is cleared either way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(listed()) << "the server still lists a device of the test";
    serials_.clear();
}

// The mark is the number of sync-kind entries logged so far, used as the starting index for
// sync_log_since on the same device.
size_t sync_log_mark(devsim::DeviceSimulator& device) {
    return device.log().EntriesOfKind(devsim::log_kind::kSync).size();
}

std::vector<std::string> sync_log_since(devsim::DeviceSimulator& device, size_t mark) {
    std::vector<std::string> texts = device.log().Texts(devsim::log_kind::kSync);
    // A mark at or past the end yields an empty list rather than an out-of-range iterator.
    if (mark >= texts.size()) return {};
    return std::vector<std::string>(texts.begin() + mark, texts.end());
}

size_t services_mark(devsim::DeviceSimulator& device) {
    return device.log().EntriesOfKind(devsim::log_kind::kOpen).size();
}

std::vector<std::string> services_since(devsim::DeviceSimulator& device, size_t mark) {
    std::vector<std::string> names = device.log().Texts(devsim::log_kind::kOpen);
    std::vector<std::string> services;
    for (size_t i = mark; i < names.size(); ++i) {
        std::string name = names[i];
        // A service whose name starts with "shell" keeps only what follows its first colon, e.g.
        // "shell,v2,raw:ls /sdcard" becomes "shell:ls /sdcard", so tests need not spell out the
        // options.
        if (name.rfind("shell", 0) == 0) name = "shell:" + name.substr(name.find(':') + 1);
        services.push_back(name);
    }
    return services;
}

std::string read_local_file(const std::string& path) {
    std::string content;
    EXPECT_TRUE(android::base::ReadFileToString(path, &content)) << path;
    return content;
}

void write_local_file(const std::string& path, const std::string& content, int64_t mtime) {
    // ASSERT_TRUE returns from this function on a failed write, skipping the mode and time.
    ASSERT_TRUE(android::base::WriteStringToFile(content, path)) << path;
    // chmod sets 0644 whatever the umask, and utime sets both access and modification time to
    // mtime, which the tests compare with the device's records.
    chmod(path.c_str(), 0644);
    struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    utime(path.c_str(), &times);
}

std::string random_content(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string content(size, '\0');
    // Half random, half repeated, so that the compressors have work to do.
    for (size_t i = 0; i < size; ++i) {
        // Alternating 4096-byte blocks: bytes 0 to 4095 repeat "abcdefg", bytes 4096 to 8191 come
        // from the generator, and so on; the same size and seed always give the same bytes.
        content[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 7);
    }
    return content;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool local_path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
