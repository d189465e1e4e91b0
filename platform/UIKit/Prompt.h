#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UIKit/Driver.h"

namespace uikit {

// The line-oriented prompt through which a person drives the app from a
// terminal (plain lines in, plain lines out, so it works in any terminal,
// tmux included). Commands:
//   dump                  the screen as text (lines "@N Class ...")
//   tap TARGET            TARGET: shown text (quotes optional), key:NAME, @N
//   type TARGET TEXT      replaces the field's text ("\n" in TEXT: return key)
//   answer TITLE          taps that action of the alert on top
//   open-url URL          hands the app a URL, as another app would
//   snapshot FILE.png [SCALE]  draws the screen into a PNG file (2 pixels per point
//                         unless SCALE says otherwise)
//   background, foreground, quit
// Each command prints its answer ("ok", "error: ...", the dump) and, when a
// new alert has come up, "alert: TITLE | MESSAGE | [ACTION] ..." on one line
// (line breaks written "\n" and backslashes "\\", as the dump writes them);
// an alert that comes up between commands is told as well (looked for twice
// a second).
// Alerts stay until answered. Commands run on the main run loop, one after
// another, never inside another command's wait; the terminal is read on a
// thread of the prompt's own. A last line without a line break at the end of
// the input runs as well.
class Prompt {
  public:
    // Keeps copies of the two descriptors, made now: call it before standard
    // output and error are redirected to the log file, so the prompt stays on
    // the terminal.
    static std::unique_ptr<Prompt> attach(int inputFd, int outputFd, std::string* error);
    ~Prompt();
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    // What "quit" and the end of the input do; Application::terminate by default.
    void setQuitHandler(std::function<void()> handler);
    // Prints the greeting and starts reading.
    void start();
    // Lines read while not ready are kept, in order, and run once ready: an
    // app that is still building its screens would take a command (answer
    // "ok") on a view that its start-up then replaces. Ready unless set
    // otherwise; main thread.
    void setReady(bool ready);
    // Not ready until `notification` is next posted (main thread), and ready
    // once what that post brings about has run; the observer goes with that
    // first post.
    void holdUntil(const std::string& notification);
    // Stops reading; commands already queued still run.
    void stop();

    // Runs one command line (main thread) and returns its answer.
    std::string execute(const std::string& line);

  private:
    struct Shared;
    explicit Prompt(std::shared_ptr<Shared> shared);
    static std::string executeIn(Shared& shared, const std::string& line);
    static void watchAlerts(const std::weak_ptr<Shared>& weak);
    static void setReadyIn(const std::shared_ptr<Shared>& shared, bool ready);
    static void removeHoldObserver(Shared& shared);
    // `line` none: the end of the input.
    static void post(const std::weak_ptr<Shared>& weak, const std::optional<std::string>& line);
    static void postEndOfInput(const std::weak_ptr<Shared>& weak);
    // A line read (reader thread): posted, or held while not ready.
    static void takeLine(Shared& shared, const std::weak_ptr<Shared>& weak, const std::string& line);
    static void drain(const std::weak_ptr<Shared>& weak);
    static void endOfInput(Shared& shared);

    std::shared_ptr<Shared> shared_;
};

// Splits the first word (or "quoted words") off `line`; the rest, with the
// separating space removed, goes to `rest`.
std::string splitFirstWord(const std::string& line, std::string* rest);

}  // namespace uikit
