// Running the Debian programs the VNC tests drive (curl, Xvfb, x11vnc,
// websockify), with their descriptors under the test's control.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status; 128 + signal; -1 when it could not run or did not end in time
    std::string output;  // standard output
};

// Runs args[0] (looked up in PATH) to its end, standard output captured,
// standard error to `errorFile` (empty: discarded).
ProgramResult runProgram(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                         const std::string& errorFile = "");

// A program running in the background for the length of a test, ended with
// SIGTERM (then SIGKILL) by its process id when the object goes.
class BackgroundProgram {
  public:
    // Both output streams go to `logFile` (empty: discarded); standard
    // output to `outputFile` instead when one is given.
    BackgroundProgram(const std::vector<std::string>& args, const std::string& logFile,
                      const std::string& outputFile = "");
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Once running() has seen the program end: its exit status (128 + signal).
    int exitStatus() const { return status_; }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// A program driven through its standard input and read from its standard
// output (a terminal prompt); standard error goes to `errorFile`.
class PromptedProgram {
  public:
    PromptedProgram(const std::vector<std::string>& args, const std::string& errorFile);
    // Ends its input, then waits for it to end (SIGKILL after `timeout`).
    ~PromptedProgram();
    PromptedProgram(const PromptedProgram&) = delete;
    PromptedProgram& operator=(const PromptedProgram&) = delete;

    bool send(const std::string& line);  // a newline is added
    void signal(int number);
    // Reads until what was read since the last call contains `marker`;
    // `text` gets all of that. False when the time passed or the output ended.
    bool readUntil(const std::string& marker, std::chrono::milliseconds timeout, std::string* text);
    // The exit status once it ended by itself, -1 when it did not in time.
    int waitForExit(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string unread_;
    int status_ = -2;  // not yet reaped
};

// Waits until the condition holds; false when the time passed first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Whether something accepts TCP connections on 127.0.0.1:port.
bool acceptsConnections(int port);
