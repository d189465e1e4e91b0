#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The handle of a started child process: its id, or -1 when there is none.
class Process {
  public:
    Process() = default;
    explicit Process(pid_t pid) : pid_(pid) {}

    explicit operator bool() const { return pid_ >= 0; }
    pid_t pid() const { return pid_; }

    // Waits for the child to end (its status is not used); afterwards the
    // handle holds no process.
    void wait();

    // Asks the child to end with SIGTERM; the handle keeps the id.
    void kill();

  private:
    pid_t pid_ = -1;
};

// Starts `executable` in a child process with the arguments (the executable's
// path comes first in its argument vector), letting the listed descriptors
// pass into it. Returns at once; a failed fork gives a handle whose test is
// false (errno set). A child whose exec fails ends with status 127.
Process spawn_process(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<int>& fds_to_inherit);

// For a forked child about to exec: the new program starts with the state a
// fresh process has, not this one's. A program that takes its quit signals
// on a thread of its own blocks them in every thread (the new program would
// ignore kill()), this one ignores SIGPIPE (the new program would not end on
// a closed pipe), and its descriptors (the server's sockets, connections)
// are no business of the new program. Clears the signal mask, puts SIGPIPE
// back to its default, and marks every descriptor above standard error
// close-on-exec (clear the flag on those to pass on afterwards). Safe
// between fork and exec.
void prepare_child_before_exec();
