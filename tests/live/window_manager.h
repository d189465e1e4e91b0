#pragma once

// A window manager (openbox) on the display that DISPLAY names, for the
// life of the object: windows get frames, focus on click and the
// manager's keyboard and close handling, as on a person's desktop.

#include <memory>
#include <string>

#include "programs.h"

class WindowManager {
  public:
    // Starts it and waits until it manages the screen; `logFile` takes its
    // output.
    explicit WindowManager(const std::string& logFile);

    bool ok() const { return ok_; }

  private:
    std::unique_ptr<BackgroundProgram> program_;
    bool ok_ = false;
};
