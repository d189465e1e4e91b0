// Starting a program of the build with chosen descriptors, and waiting for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Starts args[0] with the arguments; each (source, target) pair puts the
// test's descriptor source at number target in the program. -1 on failure.
pid_t spawn_program(const std::vector<std::string>& args,
                    const std::vector<std::pair<int, int>>& descriptors);

// The exit status once the process ended (128 + the signal when a signal
// ended it); -1 when it did not end in time.
int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until the condition holds; false when the time passed first.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
