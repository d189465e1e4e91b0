/*
 * Starts openbox in the background and waits up to thirty seconds for it to manage the display. It
 * polls wmctrl -m until that succeeds while openbox still runs, and ok_ and error_ record the
 * outcome. close asks wmctrl to close a window by its numeric id.
 */
#include "window_manager.h"

#include <chrono>
#include <vector>

namespace {

constexpr auto kStartWait = std::chrono::seconds(30);

}  // namespace

WindowManager::WindowManager(const std::string& logFile) {
    program_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{"openbox", "--sm-disable"}, logFile);
    // wmctrl -m succeeds once a window manager has announced itself.
    ok_ = waitUntil(
            [&] {
                return program_->running() &&
                       runProgram({"wmctrl", "-m"}, std::chrono::seconds(10)).status == 0;
            },
            kStartWait);
    if (!ok_) {
        error_ = program_->running() ? "openbox did not start managing the display" : "openbox did not run";
    }
}

bool WindowManager::close(unsigned long window) {
    return runProgram({"wmctrl", "-i", "-c", std::to_string(window)}, std::chrono::seconds(30)).status == 0;
}
