#pragma once

// A window manager (Debian's openbox) on the display that DISPLAY names, for
// the life of the object: windows get a frame with a close button, and a
// close asked with wmctrl reaches the program as a window manager's close.

#include <memory>
#include <string>

#include "programs.h"

class WindowManager {
  public:
    // `logFile`, when given, takes its output.
    explicit WindowManager(const std::string& logFile = "");
    // False (with the reason) when it did not start managing the display.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Asks the window manager to close the window, as its close button does.
    static bool close(unsigned long window);

  private:
    std::unique_ptr<BackgroundProgram> program_;
    bool ok_ = false;
    std::string error_;
};
