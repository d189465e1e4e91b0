/*
 * Drives vistle both through its text prompt and through the X server. The constructor starts the
 * program with --prompt and waits for its first prompt. command sends a line and returns the text
 * up to the next prompt, and dump uses it to fetch the view tree and record the root window's
 * width in points. find turns a dump line into window coordinates in points, scale turns points
 * into pixels using the X window's geometry, and click and wheel move the real pointer there
 * through xdotool. capture reads pixels straight from the X server.
 */
#include "live_app.h"

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// Runs xdotool with the given arguments under a 30 s limit and returns what it printed; callers
// parse window ids and geometry from that output.
std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all, std::chrono::seconds(30)).output;
}

}  // namespace

LiveApp::LiveApp(const std::string& dataDir) {
    program_ = std::make_unique<PromptedProgram>(
            std::vector<std::string>{VISTLE_PROGRAM, "--data-dir", dataDir, "--prompt"}, dataDir + "/stderr.log");
    std::string text;
    // Without a first prompt within kLiveWait the program is dropped, so started() reports false
    // and command() returns empty text.
    if (!program_->readUntil("vistle> ", kLiveWait, &text)) {
        program_.reset();
    }
}

LiveApp::~LiveApp() {
    if (program_) {
        // Asks the prompt to quit and waits for the exit rather than leaving the child running.
        program_->send("quit");
        program_->waitForExit(kLiveWait);
    }
}

pid_t LiveApp::pid() const {
    // The prompt's program is the only child that runs vistle.
    std::string out = runProgram({"pgrep", "-P", std::to_string(getpid()), "-f", VISTLE_PROGRAM},
                                 std::chrono::seconds(10))
                              .output;
    // atoi reads only the first pid pgrep prints, and yields 0 when it printed none.
    return static_cast<pid_t>(atoi(out.c_str()));
}

std::string LiveApp::command(const std::string& line) {
    std::string text;
    if (!program_) {
        return text;
    }
    program_->send(line);
    program_->readUntil("vistle> ", kLiveWait, &text);
    return text;
}

std::string LiveApp::dump() {
    std::string text;
    // Prompts printed before (after a notice of an alert) come first.
    for (int i = 0; i < 5 && text.find("@0 ") == std::string::npos; ++i) {
        text = command(i == 0 ? "dump" : "");
    }
    size_t at = text.find("@0 ");
    if (at != std::string::npos) {
        // Only the root window's width in points is kept, for scale() to divide by; the other
        // fields are skipped with %*g.
        sscanf(text.c_str() + at, "@0 UIWindow (%*g,%*g %lgx%*g)", &window_points_width_);
    }
    return text;
}

unsigned long LiveApp::waitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
    unsigned long window = 0;
    waitUntil(
            [&] {
                // The title is anchored with ^ and $ so only an exact match counts; strtoul takes
                // the first window id printed, or 0 when there is none.
                std::string out = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
                window = strtoul(out.c_str(), nullptr, 10);
                return window != 0;
            },
            timeout);
    return window;
}

double LiveApp::scale(unsigned long window) {
    // The point width is learned from a dump the first time it is needed.
    if (window_points_width_ <= 0) {
        dump();
    }
    std::string out = xdotool({"getwindowgeometry", "--shell", std::to_string(window)});
    size_t at = out.find("WIDTH=");
    if (at == std::string::npos || window_points_width_ <= 0) {
        return 0;
    }
    // Pixels per point: a 1280-pixel-wide window whose root view is 640 points wide gives 2; 0
    // comes back when either width is unknown.
    return atoi(out.c_str() + at + 6) / window_points_width_;
}

ViewRect LiveApp::find(const std::string& dump, const std::string& needle) {
    // Lines: "@N   <2 spaces per level>Class (x,y wxh) ... [offset={ox, oy}]".
    struct Level {
        double x, y, ox, oy;
    };
    std::vector<Level> stack;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // A line not starting with '@' may carry prompt text before the root line; only the part
        // from "@0 " is kept, and other such lines are skipped.
        if (line.empty() || line[0] != '@') {
            size_t at = line.find("@0 ");
            if (at == std::string::npos) continue;
            line = line.substr(at);
        }
        size_t digits = 1;
        while (digits < line.size() && isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        // The node number takes at least three columns plus a space, so for "@12" digits is 3 and
        // pos is 1+3+1=5, where the indentation starts.
        size_t pos = 1 + std::max<size_t>(3, digits - 1) + 1;
        size_t indent = 0;
        while (pos + indent < line.size() && line[pos + indent] == ' ') ++indent;
        size_t depth = indent / 2;
        size_t open = line.find(" (", pos);
        double x, y, w, h;
        if (open == std::string::npos || sscanf(line.c_str() + open, " (%lg,%lg %lgx%lg)", &x, &y, &w, &h) != 4) {
            continue;
        }
        double ox = 0, oy = 0;
        size_t offset = line.find("offset={");
        if (offset != std::string::npos) sscanf(line.c_str() + offset, "offset={%lg, %lg}", &ox, &oy);
        // Dropping the deeper levels left by earlier siblings makes stack[depth-1] this line's
        // parent.
        stack.resize(depth);
        double px = 0, py = 0;
        // A view's window position is its parent's position minus the parent's scroll offset plus
        // its own frame origin, with the root at (0,0); a view at (10,20) with offset {0,100} puts
        // its child framed at (5,150) at (15,70).
        if (depth > 0) {
            px = stack[depth - 1].x - stack[depth - 1].ox;
            py = stack[depth - 1].y - stack[depth - 1].oy;
        }
        stack.push_back({px + (depth > 0 ? x : 0), py + (depth > 0 ? y : 0), ox, oy});
        if (line.find(needle) != std::string::npos) {
            return {stack.back().x, stack.back().y, w, h, true};
        }
    }
    return {};
}

void LiveApp::click(unsigned long window, const ViewRect& view) {
    double s = scale(window);
    // The pointer goes to the view's centre, converted from points to pixels relative to the
    // window.
    int x = static_cast<int>(std::lround((view.x + view.width / 2) * s));
    int y = static_cast<int>(std::lround((view.y + view.height / 2) * s));
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
}

void LiveApp::wheel(unsigned long window, const ViewRect& view, int notches) {
    double s = scale(window);
    int x = static_cast<int>(std::lround((view.x + view.width / 2) * s));
    int y = static_cast<int>(std::lround((view.y + view.height / 2) * s));
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
    // X button 5 scrolls down and 4 scrolls up; one click per notch, 50 ms apart.
    xdotool({"click", "--repeat", std::to_string(std::abs(notches)), "--delay", "50", notches > 0 ? "5" : "4"});
}

void LiveApp::type(unsigned long window, const std::string& text) {
    (void)window;
    xdotool({"type", "--delay", "40", text});
}

void LiveApp::key(unsigned long window, const std::string& keys) {
    (void)window;
    xdotool({"key", keys});
}

bool LiveApp::capture(unsigned long window, Screenshot* shot) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XWindowAttributes attributes;
    bool ok = false;
    if (XGetWindowAttributes(display, window, &attributes)) {
        // The whole window is read as a ZPixmap over a display connection of its own; on any
        // failure the screenshot stays untouched and false is returned.
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image) {
            shot->width = attributes.width;
            shot->height = attributes.height;
            shot->pixels.clear();
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    unsigned long p = XGetPixel(image, x, y);
                    // Red, green and blue come from bits 16–23, 8–15 and 0–7 of each pixel value,
                    // stored row by row in the order Screenshot::at indexes.
                    shot->pixels.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
                }
            }
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(display);
    return ok;
}
