#pragma once

// The stream commands: "exec-in", "exec-out", "raw", "jdwp", "track-jdwp"
// and "track-app". Each takes the words from the command word on.

// "exec:<first word> '<word>'...": local standard input to the device
// (exec-in) or the device's output into the captured output (exec-out).
// 0, or -1 when the service could not be opened.
int exec_command(int argc, const char** argv);

// "raw SERVICE": both directions between the service and the process's real
// standard input and output.
int raw_command(int argc, const char** argv);

// "jdwp", "track-jdwp": the service's stream into the captured output.
int jdwp_command(int argc, const char** argv);

// "track-app": the device's app-process reports, each printed as a process
// count and the report's text form.
int track_app_command(int argc, const char** argv);
