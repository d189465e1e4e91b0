#include "VNCBrowserViewController.h"

#include "Foundation/Log.h"
#include "QZCreate.h"
#include "UIKit/Image.h"
#include "UIKit/ImageView.h"
#include "UIKit/NavigationController.h"

using namespace uikit;

void VNCBrowserViewController::viewDidLoad() {
    uikit::ViewController::viewDidLoad();
    setupViews();
    if (std::optional<foundation::URL> url = foundation::URL::parse(vncURL)) {
        loadVNCWithURL(*url);
    } else {
        foundation::Log("-> The VNC page's URL is not valid");
    }
}

void VNCBrowserViewController::setupViews() {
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
}

void VNCBrowserViewController::disconnect() {
    if (NavigationController* navigation = navigationController()) navigation->popViewController(true);
}
