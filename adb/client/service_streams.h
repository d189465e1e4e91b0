#pragma once

// Running a device service and moving its stream: the reader that splits a
// plain or shell-protocol stream into output, error output and exit code,
// the service runners the commands share, and the byte copies of
// "exec-in", "exec-out" and "raw".

#include <string>
#include <string_view>

#include "client/stream_callbacks.h"

// Reads the stream to its end into the callback; returns the callback's
// completion result for the exit code the stream carried (0 when none). A
// negative descriptor gives 0 at once.
int read_and_dump(int fd, bool use_shell_protocol,
                  StandardStreamsCallbackInterface* callback = &kDefaultStreamCallback);

// Opens the service and reads it to its end, all of it as standard output.
// 0, or 1 with "error: ..." printed when the service could not be opened.
int run_service_command(std::string_view service,
                        StandardStreamsCallbackInterface* callback = &kDefaultStreamCallback);

// Runs a command on the device without forwarding input, waiting for the
// device while it cannot be reached. The callback's completion result, or 1
// when the wait for the device fails.
int run_shell_service(std::string_view command, bool disable_shell_protocol,
                      StandardStreamsCallbackInterface* callback = &kDefaultStreamCallback);

// "raw": the service's stream to the process's real standard output and the
// process's standard input to the service, until both ends are done.
int run_service_bidirectional(const std::string& service);

// Copies until the end of the input; standard output (1) as a target means
// the captured output. False on a read or write failure.
bool copy_to_file(int input_fd, int output_fd);
