#pragma once

#include <memory>
#include <optional>
#include <string>

#include "WebKit/ChromiumBrowser.h"

namespace webkit {

struct URLRequest {
    std::string url;
};

// The web view of the app's screens. It records every request it is asked
// to load and shows the page in a Chromium of its own (see BrowserMode);
// the page goes with the view.
class WebView {
  public:
    // The mode new web views use: set by the program, else from
    // $VISTLE_WEB_BROWSER ("none", "window", "headless"), else a window when
    // a display is at hand, none otherwise.
    static BrowserMode defaultBrowserMode();
    static void setDefaultBrowserMode(BrowserMode mode);

    WebView();
    explicit WebView(BrowserMode mode);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Replaces the page shown; a browser that cannot start is logged (never
    // with the URL, which may carry a password) and the request stays recorded.
    void loadRequest(const URLRequest& request);

    const std::optional<URLRequest>& lastRequest() const { return last_request_; }
    int loadCount() const { return load_count_; }
    BrowserMode browserMode() const { return mode_; }
    // The browser showing the page; null in mode None or when it could not start.
    ChromiumBrowser* browser() const { return browser_.get(); }

  private:
    BrowserMode mode_;
    std::optional<URLRequest> last_request_;
    int load_count_ = 0;
    std::unique_ptr<ChromiumBrowser> browser_;
};

}  // namespace webkit
