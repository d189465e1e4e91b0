#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

// How `vistle --send-url URL` hands a URL to the app running on the same
// data folder, as the system opens a URL in a running app: over a local
// socket (mode 0600) in a folder only the user can enter (0700). Only the
// app's own scheme passes, and only from the same user.

// <data root>/Library/Sockets/url.sock
std::string urlSocketPath();

class URLReceiver {
  public:
    // Gets each URL on the receiver's thread.
    using Handler = std::function<void(const std::string& url)>;

    URLReceiver() = default;
    ~URLReceiver();  // stops
    URLReceiver(const URLReceiver&) = delete;
    URLReceiver& operator=(const URLReceiver&) = delete;

    // Fails when the folder is not the user's own, when another app answers
    // on the socket already, or when the socket cannot be made.
    bool start(const std::string& socketPath, Handler handler, std::string* error);
    // Removes the socket; no handler runs after it returns.
    void stop();

  private:
    void serve();
    void answer(int connection);

    std::mutex mutex_;
    std::string path_;
    Handler handler_;
    int listener_ = -1;
    int wake_ = -1;  // eventfd: stop
    std::thread thread_;
};

// The client side: true once the running app took the URL; otherwise the
// reason in `error` (no app running, a refused URL).
bool sendURLToRunningApp(const std::string& socketPath, const std::string& url, std::string* error);

// Whether `text` is a URL of the app's own scheme, "vistle2".
bool isOwnSchemeURL(const std::string& text);
// Why `text` is no URL the app takes, in words for the person who gave it
// (such as "the port 99999 is out of range (0-65535)"); empty when it is one.
std::string ownSchemeURLRefusal(const std::string& text);
