#pragma once

// "adb shell": its options, the device's shell service name, and one remote
// command run with the local standard input forwarded to it.

#include <string>

// The terminal the shell command asks the device for.
enum PtyRequest {
    kPtyAuto = 0,       // a terminal only for an interactive shell on a local terminal
    kPtyNever = 1,      // -T
    kPtyRequested = 2,  // -t
    kPtyForced = 3,     // -t -t, or a device without the shell protocol
};

// Where the escape scanner of forwarded input stands.
enum EscapeScanState {
    mid_line = 0,
    line_start = 1,
    after_escape = 2,
};

// Scans one byte of raw input for the escape sequence (the escape character
// at the start of a line, then "."). Appends what is to be sent to *send;
// returns true when the byte completes a disconnect request.
bool scan_escape_byte(EscapeScanState* state, char escape_char, char byte, std::string* send);

// "shell[,v2][,TERM=...][,raw|pty]:<command>".
std::string build_shell_service(bool use_shell_protocol, const std::string& type_arg,
                                const std::string& command);

// Runs one remote command with the local standard input forwarded and its
// output in the captured output. The device's exit code, or 1 when the
// command could not start.
int run_remote_shell(bool use_shell_protocol, const std::string& type_arg, char escape_char,
                     bool empty_command, const std::string& service);

// "shell [-e C] [-n] [-t|-T] [-x] [COMMAND...]"; argv[0] is "shell".
int shell_command(int argc, const char** argv);

// The same with the process's standard input pointed at /dev/null for good.
int shell_command_without_input(int argc, const char** argv);
