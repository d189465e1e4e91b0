#pragma once

// Shared pieces of the command-line tests: a clean environment for the
// in-process server, and command lines run on threads of their own (a usage
// error ends the thread that runs one).

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_home.h"

// For the life of the object: HOME in a temporary folder, a free server port
// in ANDROID_ADB_SERVER_PORT, no USB scan wait, no emulator scan, none of the
// variables that would change a command line's requests, and /dev/null as
// the process's standard input.
class CliEnvironment {
  public:
    CliEnvironment();
    int server_port() const { return server_port_; }

  private:
    TempHome home_;
    int server_port_;
};

struct CommandLineResult {
    bool returned = false;
    int code = 0;
    std::string output;       // what the entry handed back (when it returned)
    bool output_set = false;  // whether the entry wrote the output pointer
    std::string last_output;  // adb_commandline_last_output() right after
};

// Runs one command line through adb_commandline_with_output on a new thread.
CommandLineResult run_command_line(const std::vector<std::string>& words);

// The number of descriptors open in this process.
size_t open_descriptor_count();
