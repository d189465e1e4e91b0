#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UIKit/Delegate.h"
#include "UIKit/View.h"
#include "WebKit/ChromiumBrowser.h"

namespace webkit {

struct URLRequest {
    std::string url;
};

class WebView;

// What a web view tells about its page. The browser stand-in reports no page
// loads; it tells when the person closed the browser window that showed the
// page (main thread).
class NavigationDelegate : public virtual uikit::Delegate {
  public:
    virtual void webViewDidClose(WebView& webView) { (void)webView; }
};

// The web view of the app's screens. It records every request it is asked
// to load and shows the page in a Chromium of its own (see BrowserMode);
// the page goes with the view.
class WebView : public uikit::View {
  public:
    // The mode new web views use: set by the program, else from
    // $VISTLE_WEB_BROWSER ("none", "window", "headless"), else a window when
    // a display is at hand, none otherwise.
    static BrowserMode defaultBrowserMode();
    static void setDefaultBrowserMode(BrowserMode mode);

    WebView();
    explicit WebView(BrowserMode mode);
    ~WebView() override;

    // Replaces the page shown; a browser that cannot start is logged (never
    // with the URL, which may carry a password) and the request stays recorded.
    void loadRequest(const URLRequest& request);

    const std::optional<URLRequest>& lastRequest() const { return last_request_; }
    int loadCount() const { return load_count_; }
    BrowserMode browserMode() const { return mode_; }
    // The browser showing the page; null in mode None or when it could not start.
    ChromiumBrowser* browser() const { return browser_.get(); }

    const std::weak_ptr<NavigationDelegate>& navigationDelegate() const { return navigation_delegate_; }
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) {
        navigation_delegate_ = std::move(delegate);
    }

    // The dump shows how often a page was loaded, never its URL.
    void describe(std::vector<std::string>& parts, uikit::UserInterfaceStyle style) const override;

  private:
    // The browser of the `load`th page ended by itself: it goes, and the
    // delegate learns of it.
    void browserClosed(int load);

    BrowserMode mode_;
    std::optional<URLRequest> last_request_;
    int load_count_ = 0;
    std::unique_ptr<ChromiumBrowser> browser_;
    std::weak_ptr<NavigationDelegate> navigation_delegate_;
};

}  // namespace webkit
