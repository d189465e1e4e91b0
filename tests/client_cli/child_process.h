#ifndef CLIENT_CLI_CHILD_PROCESS_H
#define CLIENT_CLI_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// A program run with its standard streams on pipes (or on one terminal),
// as a user would start it from a shell.
class ChildProcess {
  public:
    // Pipes: standard input stays open until CloseInput.
    static ChildProcess Start(const std::vector<std::string>& argv);
    // One pseudo-terminal of `cols` columns for all three streams; its
    // output is read as `out`.
    static ChildProcess StartOnTerminal(const std::vector<std::string>& argv, unsigned cols);

    ChildProcess(ChildProcess&& other) noexcept;
    ~ChildProcess();

    void WriteInput(const std::string& text);
    void CloseInput();

    // Reads until standard output holds `text` (true) or the stream ends or
    // `seconds` pass (false).
    bool WaitForOutput(const std::string& text, double seconds);
    // True while the program has not ended.
    bool Running();
    // Sends the signal to the program.
    void Signal(int signal_number);
    // Reads both streams to their end, then returns the exit code (-1 when
    // killed by a signal or when `seconds` pass).
    int Finish(double seconds);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    ChildProcess() = default;
    // Reads what is available within `timeout_ms`; false when both streams
    // have ended.
    bool ReadSome(int timeout_ms);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool terminal_ = false;
    int status_ = -1;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
};

#endif
