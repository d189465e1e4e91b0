/*
 * Support for command-line tests. CliEnvironment points the client at a server port picked per run
 * and clears environment variables and stdin that could steer it. run_command_line runs one
 * command and gathers its exit code and outputs, and open_descriptor_count counts this process's
 * open descriptors.
 */
#include "cli_test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>

#include "client/commandline.h"

CliEnvironment::CliEnvironment() : server_port_(pick_free_tcp_port()) {
    // Set in the constructor, so later run_command_line calls see this port, with USB and emulator
    // variables set to 0.
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server_port_).c_str(), 1);
    setenv("ADB_USB", "0", 1);
    setenv("ADB_EMU", "0", 1);
    for (const char* name : {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_SERIAL",
                             "TERM", "ADB_TRACE"}) {
        unsetenv(name);
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        // stdin now reads /dev/null, so a command reading input sees end-of-file.
        dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) close(null_fd);
    }
}

CommandLineResult run_command_line(const std::vector<std::string>& words) {
    CommandLineResult result;
    // The worker writes result by reference; join() completes before result is read or returned.
    std::thread worker([&] {
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        char* output = nullptr;
        int code = adb_commandline_with_output(static_cast<int>(argv.size()), argv.data(), &output);
        result.code = code;
        result.output_set = output != nullptr;
        if (output != nullptr) {
            result.output = output;
            free(output);
        }
        result.returned = true;
    });
    worker.join();
    // Read on the calling thread after the worker has ended, and released with free.
    char* last = adb_commandline_last_output();
    result.last_output = last;
    free(last);
    return result;
}

size_t open_descriptor_count() {
    size_t count = 0;
    // Linux-specific: counts entries listed in /proc/self/fd.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}
