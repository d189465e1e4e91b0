/*
 * Runs a browser process with a fresh profile folder and drives it with JSON commands sent over
 * two pipes, each message ending in a NUL byte. A reader thread files each answer by its command
 * id and wakes the threads waiting in call. open starts the browser on a blank page and then
 * navigates it over the pipe. end asks the browser to close, sends signals if it does not exit,
 * joins the reader and removes the profile.
 */
#include "WebKit/ChromiumBrowser.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "Foundation/ChildProcess.h"
#include "Foundation/Log.h"

namespace webkit {

namespace {

using nlohmann::json;

// mkdtemp replaces the trailing X's in place and creates a folder only the owner can use. If it
// fails, an empty string is returned, which open reports as an error.
std::string makeProfileFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vistle-chromium-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The page's URL is not among the arguments: any local user can read a
// process's command line, and the URL may carry a password. The browser
// starts on a blank page and is sent there over its pipe.
std::vector<std::string> argumentsFor(const ChromiumBrowser::Options& options, const std::string& profile) {
    const std::string url = "about:blank";
    std::vector<std::string> args = {
        options.executable,
        "--user-data-dir=" + profile,  // fresh each time: no state of a person's own browsing
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--remote-debugging-pipe",
        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
    };
    // In headless mode the page is a positional argument. In window mode, --app opens it in a
    // window of its own.
    if (options.mode == BrowserMode::Headless) {
        args.insert(args.end(), {"--headless", "--no-sandbox", "--disable-gpu", url});
    } else {
        // Chromium's sandbox refuses to run as root.
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("--app=" + url);
    }
    return args;
}

// Starts the browser with `to_browser_end` as its fd 3 and
// `from_browser_end` as its fd 4, in a process group of its own, with
// nothing else of the app (its servers' sockets, adb's connections).
pid_t spawnBrowser(const std::vector<std::string>& args, int to_browser_end, int from_browser_end) {
    foundation::ChildOptions options;
    options.passedDescriptors = {to_browser_end, from_browser_end};
    options.quietStandardStreams = true;
    options.ownProcessGroup = true;
    std::string error;
    return foundation::spawnChild(args, options, &error);
}

// Polls every 20 ms. ECHILD means there is no such child left to wait for, which counts as exited.
// The deadline is checked after each poll, so at least one check is made.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads 6 bits per character and emits a byte whenever 8 or more have built up. For example,
// "TWE=" gives 19, 22 and 4, which produce 0x4D and then 0x61, so the result is "Ma". Decoding
// stops at the first '='. Any other character outside the alphabet, a newline included, makes it
// fail.
bool base64Decode(const std::string& text, std::string* bytes) {
    bytes->clear();
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') break;
        else return false;
        bits = (bits << 6) | static_cast<unsigned int>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes->push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<ChromiumBrowser> ChromiumBrowser::open(const std::string& url, const Options& options,
                                                       std::string* error) {
    std::string profile = makeProfileFolder();
    if (profile.empty()) {
        *error = "cannot make a browser profile folder";
        return nullptr;
    }
    // Both pipes are close-on-exec, so other child processes do not inherit them. Only the two
    // ends passed to spawnBrowser reach the browser. Each failure path closes the descriptors made
    // so far and removes the profile.
    int to_browser[2], from_browser[2];
    if (pipe2(to_browser, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe";
        std::filesystem::remove_all(profile);
        return nullptr;
    }
    if (pipe2(from_browser, O_CLOEXEC) != 0) {
        close(to_browser[0]);
        close(to_browser[1]);
        *error = "cannot make a pipe";
        std::filesystem::remove_all(profile);
        return nullptr;
    }
    pid_t pid = spawnBrowser(argumentsFor(options, profile), to_browser[0], from_browser[1]);
    // The parent closes the browser's ends of the pipes, so the reader gets end-of-file once the
    // browser's process is gone.
    close(to_browser[0]);
    close(from_browser[1]);
    if (pid < 0) {
        close(to_browser[1]);
        close(from_browser[0]);
        std::filesystem::remove_all(profile);
        *error = "cannot start " + options.executable;
        return nullptr;
    }
    std::unique_ptr<ChromiumBrowser> browser(new ChromiumBrowser(pid, to_browser[1], from_browser[0], profile));
    // If navigation fails, the destructor of the returned pointer runs end(), which ends the
    // browser and removes its profile.
    if (!browser->navigate(url, error)) return nullptr;
    return browser;
}

ChromiumBrowser::ChromiumBrowser(pid_t pid, int to_browser, int from_browser, std::string profile)
    : pid_(pid), to_browser_(to_browser), from_browser_(from_browser), profile_(std::move(profile)) {
    // The reader thread starts before any command is sent, so no answer is missed.
    reader_ = std::thread(&ChromiumBrowser::readMessages, this);
}

ChromiumBrowser::~ChromiumBrowser() {
    end();
}

void ChromiumBrowser::end() {
    {
        // ending_ is set and the callback is cleared before anything else. This way the reader's
        // end-of-file, caused by this object's own shutdown, is not reported as the person closing
        // the window.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        on_closed_ = nullptr;
    }
    std::string ignored;
    // The escalation is: Browser.close with a 5 s wait for its answer, then up to 10 s for the
    // process to exit, then SIGTERM, then SIGKILL. Each signal goes to the process group, because
    // the pid is negated.
    call("Browser.close", json::object(), "", std::chrono::seconds(5), &ignored);
    if (!waitForExit(pid_, std::chrono::seconds(10))) {
        kill(-pid_, SIGTERM);
        if (!waitForExit(pid_, std::chrono::seconds(5))) {
            kill(-pid_, SIGKILL);
            waitForExit(pid_, std::chrono::seconds(5));
        }
    }
    // The write end is closed before the join, and the read end only after it, so the reader never
    // reads from a closed descriptor.
    close(to_browser_);
    reader_.join();  // the pipe's far end is gone with the browser
    close(from_browser_);
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
}

bool ChromiumBrowser::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !pipe_closed_;
}

void ChromiumBrowser::setOnClosed(std::function<void()> closed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // If the pipe is still open, the callback is stored for the reader. If end() has begun, it
        // is stored but never run. Otherwise the browser has already ended, and the callback runs
        // at once on the caller's thread.
        if (!pipe_closed_ || ending_) {
            on_closed_ = std::move(closed);
            return;
        }
    }
    if (closed) closed();
}

void ChromiumBrowser::readMessages() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(from_browser_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A read may hold part of a message or several messages. Everything after the last NUL
        // byte stays in pending until the rest arrives.
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\0')) != std::string::npos) {
            std::string message = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Parsing does not throw: a malformed text gives a non-object and is dropped.
            json parsed = json::parse(message, nullptr, false);
            if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_integer()) {
                std::lock_guard<std::mutex> lock(mutex_);
                answers_[parsed["id"].get<int>()] = std::move(message);
                answered_.notify_all();
            }
            // Events are of no interest here.
        }
    }
    std::function<void()> closed;
    {
        // Waiters are woken, so a pending call returns "the browser has ended" instead of waiting
        // for its timeout. The callback runs outside the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        pipe_closed_ = true;
        answered_.notify_all();
        if (!ending_) closed = std::move(on_closed_);
    }
    if (closed) closed();
}

std::optional<json> ChromiumBrowser::call(const std::string& method, const json& params, const std::string& session,
                                          std::chrono::seconds timeout, std::string* error) {
    int id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pipe_closed_) {
            *error = "the browser has ended";
            return std::nullopt;
        }
        // Ids are taken under the lock and start at 1, so concurrent calls never share an id.
        id = next_id_++;
    }
    json command = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) command["sessionId"] = session;
    std::string text = command.dump();
    text.push_back('\0');
    // The loop resumes after partial writes and EINTR until the trailing NUL byte is written.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "the browser's pipe is closed";
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait ends when this id's answer arrives or the pipe closes. A closed pipe with no answer
    // is reported below.
    if (!answered_.wait_for(lock, timeout, [&] { return pipe_closed_ || answers_.count(id) != 0; })) {
        *error = method + ": no answer";
        return std::nullopt;
    }
    auto found = answers_.find(id);
    if (found == answers_.end()) {
        *error = "the browser has ended";
        return std::nullopt;
    }
    json answer = json::parse(found->second, nullptr, false);
    answers_.erase(found);
    if (!answer.contains("result")) {
        *error = method + ": " + (answer.contains("error") ? answer["error"].dump() : std::string("no result"));
        return std::nullopt;
    }
    return answer["result"];
}

bool ChromiumBrowser::attachToPage(std::string* error) {
    // The session is attached once and reused. It stays set for later calls.
    if (!session_.empty()) return true;
    // The first page may come up a moment after the browser answers.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        // Polls every 50 ms, for up to 30 s, until a target of type page exists. The first page
        // target found is used.
        auto targets = call("Target.getTargets", json::object(), "", std::chrono::seconds(30), error);
        if (!targets) return false;
        for (const json& target : targets->value("targetInfos", json::array())) {
            if (target.value("type", "") != "page") continue;
            // With flatten, later commands reach the page over the same pipe, marked with the
            // returned sessionId.
            auto attached = call("Target.attachToTarget",
                                 {{"targetId", target.value("targetId", "")}, {"flatten", true}}, "",
                                 std::chrono::seconds(30), error);
            if (!attached) return false;
            session_ = attached->value("sessionId", "");
            return !session_.empty();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    *error = "the browser shows no page";
    return false;
}

bool ChromiumBrowser::navigate(const std::string& url, std::string* error) {
    if (!attachToPage(error)) return false;
    auto navigated = call("Page.navigate", {{"url", url}}, session_, std::chrono::seconds(30), error);
    if (!navigated) return false;
    // The browser shows its own error page then, as a web view would.
    if (navigated->contains("errorText")) {
        foundation::Log("-> Web view: the page did not load: %s", navigated->value("errorText", "").c_str());
    }
    return true;
}

bool ChromiumBrowser::captureScreenshot(std::string* png, std::string* error) {
    if (!attachToPage(error)) return false;
    auto shot = call("Page.captureScreenshot", {{"format", "png"}}, session_, std::chrono::seconds(30), error);
    if (!shot) return false;
    // The PNG arrives base64-encoded in the "data" field.
    if (!base64Decode(shot->value("data", ""), png)) {
        *error = "the screenshot is not base64";
        return false;
    }
    return true;
}

}  // namespace webkit
