#pragma once

// A virtual X server (Xvfb) for the life of the object, with DISPLAY set to
// it: windows are real X11 windows whose pixels can be read back.

#include <sys/types.h>

#include <string>

class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // False (with the reason) when the server did not come up.
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};
