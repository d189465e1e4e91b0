#pragma once

#include <memory>
#include <string>

#include "Foundation/URL.h"
#include "UIKit/ViewController.h"
#include "WebKit/WebView.h"

// The web VNC client page of VNC mode, in a web view filling the screen;
// in full screen without the navigation bar, with a floating button that
// leaves. Leaving releases the web view and the page with it. A page shown
// in a browser window of its own is announced on the screen, and closing
// that window leaves as the button does.
class VNCBrowserViewController : public uikit::ViewController, public webkit::NavigationDelegate {
  public:
    void viewDidLoad() override;

    void setupViews();
    void loadVNCWithURL(const foundation::URL& url);
    void disconnect();
    // The browser window that showed the page was closed: back to the form.
    void webViewDidClose(webkit::WebView& webView) override;

    std::shared_ptr<webkit::WebView> webView;
    std::string vncURL;
    bool showsFullscreen = false;

  private:
    void showOwnWindowNote();
    bool own_window_note_shown_ = false;
};
