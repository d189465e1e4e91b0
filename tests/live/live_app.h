#pragma once

// The vistle program on a virtual X server as a person meets it: its
// windows found by title, clicked, typed into and scrolled with real X
// events (xdotool), their pixels read from the server; its prompt beside
// them tells the tests where things are (dump) and draws snapshots.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "programs.h"
#include "support/temp_dir.h"

constexpr auto kLiveWait = std::chrono::seconds(60);

struct Rgb {
    int r, g, b;
};

// A window's pixels as the X server holds them.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A view's place in its window, in points.
struct ViewRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};

class LiveApp {
  public:
    // Starts vistle with its prompt on the display that DISPLAY names.
    explicit LiveApp(const std::string& dataDir);
    ~LiveApp();

    bool started() const { return program_ != nullptr; }
    pid_t pid() const;
    // Runs a prompt command; its answer up to the next prompt.
    std::string command(const std::string& line);
    std::string dump();

    // The X window titled `title` once it is shown (0 when none came).
    unsigned long waitForWindow(const std::string& title, std::chrono::milliseconds timeout = kLiveWait);
    // The main window's pixels per point: its width in pixels over the
    // model window's width in points.
    double scale(unsigned long window);

    // The window rect (points) of the first view in the dump whose line
    // holds `needle`.
    static ViewRect find(const std::string& dump, const std::string& needle);

    // Real pointer and keys on `window`, at a point of the model window.
    void click(unsigned long window, const ViewRect& view);
    void wheel(unsigned long window, const ViewRect& view, int notches);  // > 0: down
    void type(unsigned long window, const std::string& text);
    void key(unsigned long window, const std::string& keys);

    static bool capture(unsigned long window, Screenshot* shot);

  private:
    std::unique_ptr<PromptedProgram> program_;
    double window_points_width_ = 0;
};

// Runs the prompt's dump until `condition` holds for it.
template <typename Condition>
bool waitForDump(LiveApp& app, Condition condition, std::string* last) {
    auto deadline = std::chrono::steady_clock::now() + kLiveWait;
    do {
        *last = app.dump();
        if (condition(*last)) {
            return true;
        }
        usleep(200 * 1000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
