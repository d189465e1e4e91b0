#pragma once

// "bugreport": asks the device's bug-report tool for a zipped report, follows
// its line protocol on standard output (BEGIN:, OK:, FAIL:, PROGRESS:),
// shows the progress on a status line and pulls the finished report. Devices
// without the zipped tool give a plain-text report instead.
//
// Its own messages go to the process's real standard output and error; the
// status line, the plain-text report and the tool's standard error go into
// the captured output.

#include <string>
#include <vector>

#include "client/line_printer.h"
#include "client/stream_callbacks.h"

class Bugreport {
  public:
    Bugreport() = default;
    virtual ~Bugreport() = default;
    Bugreport(const Bugreport&) = delete;
    Bugreport& operator=(const Bugreport&) = delete;

    // argv[0] is the command word; at most one argument follows.
    int Run(int argc, const char** argv);

    // The device interactions, replaceable for tests.
    virtual int RunShellCommand(const std::string& command, bool disable_shell_protocol,
                                StandardStreamsCallbackInterface* callback);
    virtual bool PullFile(const std::vector<const char*>& device_paths, const char* destination,
                          bool copy_attributes, const char* name);
    // "[%3d%%] %s" as a status line.
    virtual void ShowProgress(const std::string& status, int percent);

  private:
    LinePrinter line_printer_;
};

// Reads the tool's standard output line by line and pulls the report it names.
class BugreportStandardStreamsCallback : public StandardStreamsCallbackInterface {
  public:
    BugreportStandardStreamsCallback(const std::string& target_dir, const std::string& target_name,
                                     bool progress_enabled, Bugreport* owner);
    ~BugreportStandardStreamsCallback() = default;

    void OnOutput(const char* data, int length) override;
    void OnErrorOutput(const char* data, int length) override;
    // Finishes the report (the pull) and returns the exit code.
    int OnCompletion(int status) override;

    void ProcessLine(const std::string& line);
    void SetSrcFile(const std::string& path);
    void SetLineMessage(const std::string& action);

  private:
    void ProcessProgress(const std::string& line);

    Bugreport* owner;
    std::string device_path;
    std::string target_dir;
    std::string target_name;
    std::string status_text;
    std::vector<std::string> unknown_lines;
    bool progress_enabled;
    int result = 0;
    std::string pending_line;
    int last_percent = 0;
};
