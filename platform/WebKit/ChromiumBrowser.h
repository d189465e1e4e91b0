#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

namespace webkit {

// How a web view shows its page: not at all (the request is only recorded),
// in a browser window of its own for a person, or in a headless browser
// (tests take screenshots of it).
enum class BrowserMode { None, Window, Headless };

// One Debian Chromium process showing one page, with a fresh profile folder
// that goes with it. The browser is driven over its debugging pipe (fds 3
// and 4 on its side), which only this object holds. Its output is dropped:
// it may quote the page's URL, and with it a password in the query.
class ChromiumBrowser {
  public:
    struct Options {
        BrowserMode mode = BrowserMode::Headless;  // Window or Headless
        int width = 1024;
        int height = 768;
        std::string executable = "chromium";  // looked up in PATH
    };

    static std::unique_ptr<ChromiumBrowser> open(const std::string& url, const Options& options, std::string* error);
    // Closes the browser (asked first, then ended by its process id) and
    // removes its profile.
    ~ChromiumBrowser();
    ChromiumBrowser(const ChromiumBrowser&) = delete;
    ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // Called once, on a thread of the browser's own, when the browser ends
    // by itself (the person closed its window); never for the end that this
    // object asks for. Called at once when it has ended already.
    void setOnClosed(std::function<void()> closed);

    // A PNG picture of the page as shown now.
    bool captureScreenshot(std::string* png, std::string* error);

  private:
    ChromiumBrowser(pid_t pid, int to_browser, int from_browser, std::string profile);

    void readMessages();
    // Sends a command and waits for its answer's "result"; none on an error
    // answer, a closed pipe or a timeout (reason in `error`).
    std::optional<nlohmann::json> call(const std::string& method, const nlohmann::json& params,
                                       const std::string& session, std::chrono::seconds timeout, std::string* error);
    bool attachToPage(std::string* error);
    bool navigate(const std::string& url, std::string* error);
    void end();

    pid_t pid_;
    int to_browser_;
    int from_browser_;
    std::string profile_;
    std::string session_;  // the page's debugging session, once attached

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::map<int, std::string> answers_;  // raw answer texts by command id
    bool pipe_closed_ = false;
    bool ending_ = false;  // end() has begun: no closed news
    std::function<void()> on_closed_;
    int next_id_ = 1;
    std::thread reader_;
};

}  // namespace webkit
