/*
 * Shows the VNC client page in a web view. viewDidLoad builds the views, then parses vncURL and
 * loads it. The screen is the web view's navigation delegate, so a closed browser window pops it
 * just as the leave button does. Both vncURL and showsFullscreen are read while the view loads, so
 * they must be set before that.
 */
#include "VNCBrowserViewController.h"

#include "Foundation/Log.h"
#include "QZCreate.h"
#include "ScreenCommon.h"
#include "UIKit/Image.h"
#include "UIKit/ImageView.h"
#include "UIKit/NavigationController.h"

using namespace uikit;

void VNCBrowserViewController::viewDidLoad() {
    uikit::ViewController::viewDidLoad();
    // setupViews must come first, because loadVNCWithURL uses the web view it creates.
    setupViews();
    if (std::optional<foundation::URL> url = foundation::URL::parse(vncURL)) {
        loadVNCWithURL(*url);
    } else {
        // An unparsable URL leaves the web view empty; only the log tells.
        foundation::Log("-> The VNC page's URL is not valid");
    }
}

void VNCBrowserViewController::setupViews() {
    // Keeps a title set before loading, such as the one with the host that the form gives.
    if (title().empty()) setTitle("Remote VNC");
    view()->setBackgroundColor(Color::white());

    auto self = std::static_pointer_cast<VNCBrowserViewController>(sharedController());
    webView = std::make_shared<webkit::WebView>();
    webView->setNavigationDelegate(self);
    QZCreate::withView(webView)
            .addToView(view())
            .centerXAnchor(view()->centerXAnchor(), 0)
            .centerYAnchor(view()->centerYAnchor(), 0)
            .widthAnchor(view()->widthAnchor(), 0)
            .heightAnchor(view()->heightAnchor(), 0);

    // The bar hidden here is shown again by the form's viewDidAppear once this screen is popped.
    if (showsFullscreen) {
        if (NavigationController* navigation = navigationController()) navigation->setNavigationBarHidden(true, true);
        QZCreate::UIImageView(Image::named("disconnect"))
                .backgroundColor(Color::gray())
                .cornerRadius(10)
                .addToView(view())
                .rightAnchor(view()->rightAnchor(), -20)
                .topAnchor(view()->topAnchor(), 60)
                .click(QZAction(self, &VNCBrowserViewController::disconnect));
    }
}

void VNCBrowserViewController::loadVNCWithURL(const foundation::URL& url) {
    webView->loadRequest({url.absoluteString()});
    // The note appears only when the page went to a browser window of its own rather than into the
    // view.
    if (webView->browser() && webView->browserMode() == webkit::BrowserMode::Window) showOwnWindowNote();
}

void VNCBrowserViewController::showOwnWindowNote() {
    // Once per screen: a later load adds no second label.
    if (own_window_note_shown_) return;
    own_window_note_shown_ = true;
    QZCreate::UILabel()
            .text(L("The VNC page is open in a browser window of its own.") + "\n" +
                  L("Closing that window comes back here."))
            .textColor(Color::gray())
            .fontSize(16)
            .textAlignment(TextAlignment::Center)
            .customView(labelLines(3))
            .addToView(view())
            .centerXAnchor(view()->centerXAnchor(), 0)
            .centerYAnchor(view()->centerYAnchor(), 0)
            .widthAnchor(view()->widthAnchor(), -40);
}

void VNCBrowserViewController::disconnect() {
    if (NavigationController* navigation = navigationController()) navigation->popViewController(true);
}

void VNCBrowserViewController::webViewDidClose(webkit::WebView&) {
    foundation::Log("-> The VNC page's window was closed");
    disconnect();
}
