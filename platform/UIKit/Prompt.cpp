#include "UIKit/Prompt.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "Foundation/URL.h"
#include "UIKit/Application.h"

namespace uikit {

namespace {

const char kPromptText[] = "vistle> ";
// How often the prompt looks for an alert that came up on its own (after a
// connection attempt, say), so the person learns of it without typing.
constexpr double kAlertWatchInterval = 0.5;
// How often a line held behind a running command looks again.
constexpr double kNestedRetryInterval = 0.1;
const char kCommands[] = "dump, tap TARGET, type TARGET TEXT, answer TITLE, open-url URL, snapshot FILE.png [SCALE], "
                         "background, foreground, quit";

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// "\n" -> line break (the return key), "\\" -> "\".
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Text on one line: a line break as "\n" (as the dump writes it), so that a
// script reading line by line sees where an alert ends; "\" as "\\".
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// A whole-line target: quotes around it are optional.
std::string unquote(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::string splitFirstWord(const std::string& line, std::string* rest) {
    std::string text = trim(line);
    std::string word;
    size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        if (close == std::string::npos) {
            close = text.size();
        }
        word = text.substr(1, close - 1);
        i = close + 1;
    } else {
        size_t space = text.find(' ');
        word = text.substr(0, space);
        i = space == std::string::npos ? text.size() : space;
    }
    if (i < text.size() && text[i] == ' ') {
        ++i;
    }
    *rest = i < text.size() ? text.substr(i) : "";
    return word;
}

struct Prompt::Shared {
    int in = -1;
    int out = -1;
    int wake[2] = {-1, -1};
    std::thread reader;
    std::mutex mutex;  // guards quit and last_alert (main thread) against stop
    std::function<void()> quit;
    std::mutex held_mutex;  // guards ready and held (reader thread and main)
    bool ready = true;
    std::vector<std::string> held;
    bool input_ended = false;  // while not ready
    // Main thread only: lines waiting to run (none: the end of the input),
    // and whether one runs now.
    std::deque<std::optional<std::string>> queue;
    bool busy = false;
    bool retry_posted = false;
    // Main thread only: the notification observer of holdUntil, 0 when none.
    foundation::NotificationCenter::ObserverId hold_observer = 0;
    Driver driver;
    std::string last_alert;
    foundation::RunLoop::TimerId alert_watch = 0;

    // Tells of an alert that is new since the last look; true when it did.
    bool reportNewAlert(std::string* out) {
        std::string alert = driver.alertText();
        if (alert == last_alert) {
            return false;
        }
        last_alert = alert;
        if (alert.empty()) {
            return false;
        }
        *out += "alert: " + oneLine(alert) + "\n";
        return true;
    }

    ~Shared() {
        for (int fd : {in, out, wake[0], wake[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

std::unique_ptr<Prompt> Prompt::attach(int inputFd, int outputFd, std::string* error) {
    auto shared = std::make_shared<Shared>();
    shared->in = fcntl(inputFd, F_DUPFD_CLOEXEC, 3);
    shared->out = fcntl(outputFd, F_DUPFD_CLOEXEC, 3);
    if (shared->in < 0 || shared->out < 0 || pipe2(shared->wake, O_CLOEXEC) != 0) {
        *error = std::string("cannot keep the terminal: ") + strerror(errno);
        return nullptr;
    }
    shared->quit = [] { Application::shared().terminate(); };
    return std::unique_ptr<Prompt>(new Prompt(std::move(shared)));
}

Prompt::Prompt(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Prompt::~Prompt() {
    stop();
}

void Prompt::setQuitHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->quit = std::move(handler);
}

void Prompt::start() {
    if (shared_->reader.joinable()) {
        return;
    }
    writeAll(shared_->out, std::string("Commands: ") + kCommands + "\n" + kPromptText);
    std::weak_ptr<Shared> weak = shared_;
    watchAlerts(weak);
    Shared* raw = shared_.get();
    // The reader only reads and posts; every command runs on the main thread.
    shared_->reader = std::thread([raw, weak] {
        // Signals are the app's to take (it may block them on its other
        // threads and wait for them on one): never here, where a handler
        // would run in the middle of reading a line.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::string pending;
        char buffer[1024];
        while (true) {
            pollfd fds[2] = {{raw->in, POLLIN, 0}, {raw->wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (fds[1].revents) {
                return;  // stopped
            }
            ssize_t n = read(raw->in, buffer, sizeof(buffer));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                break;  // end of input
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                takeLine(*raw, weak, pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        // A last line that the input ended without a line break after.
        if (!pending.empty()) {
            takeLine(*raw, weak, pending);
        }
        // The input ended: as "quit", after the lines before it.
        std::lock_guard<std::mutex> lock(raw->held_mutex);
        if (raw->ready) {
            postEndOfInput(weak);
        } else {
            raw->input_ended = true;
        }
    });
}

void Prompt::takeLine(Shared& shared, const std::weak_ptr<Shared>& weak, const std::string& line) {
    std::lock_guard<std::mutex> lock(shared.held_mutex);
    if (shared.ready) {
        post(weak, line);
    } else {
        shared.held.push_back(line);
    }
}

void Prompt::postEndOfInput(const std::weak_ptr<Shared>& weak) {
    post(weak, std::nullopt);
}

void Prompt::endOfInput(Shared& shared) {
    writeAll(shared.out, "\n");
    std::function<void()> quit;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        quit = shared.quit;
    }
    if (quit) {
        quit();
    }
}

void Prompt::post(const std::weak_ptr<Shared>& weak, const std::optional<std::string>& line) {
    foundation::performOnMain([weak, line] {
        if (auto shared = weak.lock()) {
            shared->queue.push_back(line);
            drain(weak);
        }
    });
}

void Prompt::drain(const std::weak_ptr<Shared>& weak) {
    auto shared = weak.lock();
    if (!shared) {
        return;
    }
    // A command's own waiting runs the main loop, which would run the next
    // line in the middle of it (a tap between a field's focus and its text).
    // The next waits for it.
    if (shared->busy) {
        if (!shared->retry_posted) {
            shared->retry_posted = true;
            foundation::RunLoop::main().postAfter(kNestedRetryInterval, [weak] {
                if (auto later = weak.lock()) {
                    later->retry_posted = false;
                    drain(weak);
                }
            });
        }
        return;
    }
    shared->busy = true;
    while (!shared->queue.empty()) {
        std::optional<std::string> next = shared->queue.front();
        shared->queue.pop_front();
        if (!next) {
            endOfInput(*shared);
            continue;
        }
        const std::string& line = *next;
        std::string rest;
        bool quitting = splitFirstWord(line, &rest) == "quit";
        writeAll(shared->out, executeIn(*shared, line) + (quitting ? "" : kPromptText));
    }
    shared->busy = false;
}

void Prompt::setReady(bool ready) {
    setReadyIn(shared_, ready);
}

void Prompt::setReadyIn(const std::shared_ptr<Shared>& shared, bool ready) {
    std::lock_guard<std::mutex> lock(shared->held_mutex);
    shared->ready = ready;
    if (!ready) {
        return;
    }
    // Posted under the lock: a line read meanwhile comes after these.
    for (const std::string& line : shared->held) {
        post(shared, line);
    }
    shared->held.clear();
    if (shared->input_ended) {
        shared->input_ended = false;
        postEndOfInput(shared);
    }
}

void Prompt::holdUntil(const std::string& notification) {
    setReady(false);
    auto& center = foundation::NotificationCenter::defaultCenter();
    removeHoldObserver(*shared_);
    std::weak_ptr<Shared> weak = shared_;
    shared_->hold_observer = center.addObserver(notification, nullptr, [weak](const foundation::Notification&) {
        auto shared = weak.lock();
        if (!shared) {
            return;
        }
        removeHoldObserver(*shared);
        // After what the post itself brings about.
        foundation::performOnMain([weak] {
            if (auto later = weak.lock()) {
                setReadyIn(later, true);
            }
        });
    });
}

void Prompt::removeHoldObserver(Shared& shared) {
    if (shared.hold_observer) {
        foundation::NotificationCenter::defaultCenter().removeObserver(shared.hold_observer);
        shared.hold_observer = 0;
    }
}

void Prompt::watchAlerts(const std::weak_ptr<Shared>& weak) {
    auto shared = weak.lock();
    if (!shared) {
        return;
    }
    shared->alert_watch = foundation::RunLoop::main().postAfter(kAlertWatchInterval, [weak] {
        if (auto shared = weak.lock()) {
            std::string news = "\n";
            if (shared->reportNewAlert(&news)) {
                writeAll(shared->out, news + kPromptText);
            }
            watchAlerts(weak);
        }
    });
}

void Prompt::stop() {
    if (shared_) {
        removeHoldObserver(*shared_);
    }
    if (shared_ && shared_->alert_watch) {
        foundation::RunLoop::main().cancel(shared_->alert_watch);
        shared_->alert_watch = 0;
    }
    if (!shared_ || !shared_->reader.joinable()) {
        return;
    }
    char byte = 1;
    ssize_t ignored = write(shared_->wake[1], &byte, 1);
    (void)ignored;
    shared_->reader.join();
}

std::string Prompt::execute(const std::string& line) {
    return executeIn(*shared_, line);
}

std::string Prompt::executeIn(Shared& shared, const std::string& line) {
    Driver& driver = shared.driver;
    std::string rest;
    std::string command = splitFirstWord(line, &rest);
    std::string error;
    std::string answer;
    bool ok = true;
    if (command.empty()) {
        return "";
    } else if (command == "dump") {
        answer = driver.dump();
    } else if (command == "tap") {
        ok = driver.tap(unquote(rest), &error);
    } else if (command == "type") {
        std::string text;
        std::string target = splitFirstWord(rest, &text);
        std::shared_ptr<View> view = driver.resolve(target, &error);
        ok = view && driver.replaceText(view, unescape(text), &error);
    } else if (command == "answer") {
        ok = driver.answer(unquote(rest), &error);
    } else if (command == "open-url") {
        std::optional<foundation::URL> url = foundation::URL::parse(trim(rest));
        if (!url || url->scheme().empty()) {
            ok = false;
            error = "not a URL: " + trim(rest);
        } else {
            answer = Application::shared().deliverURL(*url) ? "opened\n" : "not handled\n";
            driver.settle();
        }
    } else if (command == "snapshot") {
        // An optional scale (pixels per point) after the file name: the
        // scale of a live window, say.
        std::string words = trim(rest);
        double scale = 2;
        size_t space = words.find_last_of(' ');
        if (space != std::string::npos) {
            char* end = nullptr;
            std::string last = words.substr(space + 1);
            double value = strtod(last.c_str(), &end);
            if (end && *end == '\0' && value > 0 && value <= 8) {
                scale = value;
                words = trim(words.substr(0, space));
            }
        }
        std::string path = unquote(words);
        if (path.empty()) {
            ok = false;
            error = "snapshot needs a file name";
        } else {
            ok = driver.snapshot(path, &error, scale);
            answer = ok ? "wrote " + path + "\n" : "";
        }
    } else if (command == "background") {
        Application::shared().enterBackground();
        driver.settle();
    } else if (command == "foreground") {
        Application::shared().enterForeground();
        driver.settle();
    } else if (command == "quit") {
        std::function<void()> quit;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            quit = shared.quit;
        }
        if (quit) {
            foundation::performOnMain(quit);
        }
        answer = "bye\n";
    } else {
        ok = false;
        error = "unknown command \"" + command + "\"; commands: " + kCommands;
    }
    if (!ok) {
        answer = "error: " + error + "\n";
    } else if (answer.empty()) {
        answer = "ok\n";
    }
    shared.reportNewAlert(&answer);
    return answer;
}

}  // namespace uikit
