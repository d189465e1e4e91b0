/*
 * Records each load request and counts loads. Unless the mode is None, each load opens a new
 * browser for the page. When the person closes that browser, the closing is reported to the
 * navigation delegate on the main thread. The default mode comes from setDefaultBrowserMode, or
 * else from the environment.
 */
#include "WebKit/WebView.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"

namespace webkit {

namespace {

// Atomic, so the program may set the mode from any thread.
std::atomic<int> chosen_mode{-1};  // -1: not set by the program

// The value must be exactly "none", "window" or "headless"; anything else shows no page. When the
// variable is unset, a window is used only if an X11 or Wayland display is set.
BrowserMode modeFromEnvironment() {
    const char* value = getenv("VISTLE_WEB_BROWSER");
    if (value && *value) {
        if (strcmp(value, "none") == 0) return BrowserMode::None;
        if (strcmp(value, "window") == 0) return BrowserMode::Window;
        if (strcmp(value, "headless") == 0) return BrowserMode::Headless;
        foundation::Log("-> Web view: unknown VISTLE_WEB_BROWSER \"%s\", showing no page", value);
        return BrowserMode::None;
    }
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland) ? BrowserMode::Window : BrowserMode::None;
}

}  // namespace

BrowserMode WebView::defaultBrowserMode() {
    int mode = chosen_mode.load();
    return mode < 0 ? modeFromEnvironment() : static_cast<BrowserMode>(mode);
}

void WebView::setDefaultBrowserMode(BrowserMode mode) {
    chosen_mode.store(static_cast<int>(mode));
}

WebView::WebView() : WebView(defaultBrowserMode()) {}

WebView::WebView(BrowserMode mode) : mode_(mode) {}

WebView::~WebView() = default;

void WebView::loadRequest(const URLRequest& request) {
    last_request_ = request;
    ++load_count_;
    // The previous browser is ended, through the destructor's end(), before a new one is opened,
    // even when the mode is None.
    browser_.reset();
    if (mode_ == BrowserMode::None) return;
    ChromiumBrowser::Options options;
    options.mode = mode_;
    std::string error;
    browser_ = ChromiumBrowser::open(request.url, options, &error);
    if (!browser_) {
        foundation::Log("-> Web view: the page cannot be shown: %s", error.c_str());
        return;
    }
    // Empty for a view that no shared pointer owns: no news then.
    std::weak_ptr<uikit::Responder> weak = weak_from_this();
    // The load number tags the callback. For example, if the browser of load 1 closes after load 2
    // began, browserClosed(1) sees 1 != 2 and does nothing.
    int load = load_count_;
    browser_->setOnClosed([weak, load] {
        // The callback runs on the browser's reader thread, so the work is moved to the main
        // thread.
        foundation::performOnMain([weak, load] {
            if (auto view = std::dynamic_pointer_cast<WebView>(weak.lock())) view->browserClosed(load);
        });
    });
}

void WebView::browserClosed(int load) {
    // A page loaded since has a browser of its own.
    if (load != load_count_ || !browser_) return;
    foundation::Log("-> Web view: the browser window was closed");
    browser_.reset();
    if (auto delegate = navigation_delegate_.lock()) delegate->webViewDidClose(*this);
}

void WebView::describe(std::vector<std::string>& parts, uikit::UserInterfaceStyle style) const {
    // The names follow the order of BrowserMode: None, Window, Headless.
    static const char* const kModeNames[] = {"none", "window", "headless"};
    parts.push_back("browser=" + std::string(kModeNames[static_cast<int>(mode_)]));
    parts.push_back("loads=" + std::to_string(load_count_));
    uikit::View::describe(parts, style);
}

}  // namespace webkit
