/*
 * Presents a translucent five-item bar at the bottom over the mirrored display, on top of a clear
 * full-size background view. The background sends a touch set on to the presenting controller's
 * view only when every touch in the set started on the background itself, and a tap on it closes
 * the bar. Each item is a vertical stack of spacer, icon and label, bound to a member function
 * that flashes the item and sends a command through VistleClient's shared client. The bar's own
 * tap handler does nothing, so taps on it do not fall through to the background's dismiss.
 */
#include "MenubarViewController.h"

#include <SDL2/SDL_keyboard.h>

#include <string>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "QZCreate.h"
#include "UIKit/Image.h"
#include "UIKit/ImageView.h"
#include "UIKit/Touch.h"
#include "VistleClient.h"

using uikit::Color;
using uikit::View;

// ---- MenubarBackgroundView

std::shared_ptr<View> MenubarBackgroundView::targetFor(const uikit::TouchSet& touches) const {
    // If any touch belongs to another view (such as the bar or an item), the set is not forwarded,
    // so the display never gets a touch meant for the menu; an empty set is forwarded.
    for (const auto& touch : touches) {
        if (touch->view.get() != this) {
            return nullptr;
        }
    }
    // The target is held weakly, so nothing is forwarded once the display's view is gone.
    return targetSDLView.lock();
}

void MenubarBackgroundView::touchesBegan(const uikit::TouchSet& touches, const uikit::Event& event) {
    if (auto target = targetFor(touches)) target->touchesBegan(touches, event);
}

void MenubarBackgroundView::touchesMoved(const uikit::TouchSet& touches, const uikit::Event& event) {
    if (auto target = targetFor(touches)) target->touchesMoved(touches, event);
}

void MenubarBackgroundView::touchesEnded(const uikit::TouchSet& touches, const uikit::Event& event) {
    if (auto target = targetFor(touches)) target->touchesEnded(touches, event);
}

void MenubarBackgroundView::touchesCancelled(const uikit::TouchSet& touches, const uikit::Event& event) {
    if (auto target = targetFor(touches)) target->touchesCancelled(touches, event);
}

// ---- MenubarViewController

void MenubarViewController::viewDidLoad() {
    uikit::ViewController::viewDidLoad();
    setupViews();
}

void MenubarViewController::viewWillLayoutSubviews() {
    uikit::ViewController::viewWillLayoutSubviews();
    // Logged only for tracing the frame each time layout starts.
    uikit::Rect frame = view()->frame();
    foundation::Log("self.view.frame = {{%g, %g}, {%g, %g}}", frame.origin.x, frame.origin.y, frame.size.width,
        frame.size.height);
}

namespace {

using Method = void (MenubarViewController::*)(View&);

// Ties an image asset name and a label to the member function that handles the item's tap.
struct MenubarItem {
    const char* icon;
    std::string label;
    Method action;
};

QZCreate emptyView() {
    return QZCreate::UIView();
}

}  // namespace

void MenubarViewController::setupViews() {
    auto self = std::static_pointer_cast<MenubarViewController>(sharedController());
    const std::shared_ptr<View>& root = view();
    root->setBackgroundColor(Color::clear());

    auto background = std::make_shared<MenubarBackgroundView>();
    // The presenter's view is the one the background forwards touches to; with no presenter,
    // targetFor finds no target and nothing is forwarded.
    if (ViewController* presenter = presentingViewController()) {
        background->targetSDLView = presenter->view();
    }
    QZCreate::withView(background)
        .addToView(root)
        .widthAnchor(root->widthAnchor(), 0)
        .heightAnchor(root->heightAnchor(), 0)
        .centerXAnchor(root->centerXAnchor(), 0)
        .centerYAnchor(root->centerYAnchor(), 0)
        .click(QZAction(self, &MenubarViewController::dismiss));

    const foundation::Bundle& bundle = foundation::Bundle::main();
    const std::vector<MenubarItem> items = {
        {"BackIcon", bundle.localizedString("Back"), &MenubarViewController::sendBackButton},
        {"HomeIcon", bundle.localizedString("Home"), &MenubarViewController::sendHomeButton},
        {"SwitchAppIcon", "Switch", &MenubarViewController::sendSwitchAppButton},
        {"KeyboardIcon", "Keyboard", &MenubarViewController::showKeyboard},
        {"DisconnectIcon", "Stop", &MenubarViewController::sendDisconnectButton},
    };
    // A spacer comes before each item and after the last one, so five items give eleven arranged
    // views that EqualCentering spaces evenly.
    std::vector<QZCreate> arranged = {emptyView()};
    for (const MenubarItem& item : items) {
        auto icon = QZCreate::UIImageView(uikit::Image::named(item.icon)).customView([](View& view) {
            static_cast<uikit::ImageView&>(view).setContentMode(uikit::ContentMode::Center);
            // As its label: light on the bar's dark ground.
            static_cast<uikit::ImageView&>(view).setTintColor(Color::white());
        });
        QZCreate label = QZCreate::UILabel()
                             .text(item.label)
                             .font(uikit::Font::systemFont(13))
                             .textColor(Color::white())
                             .textAlignment(uikit::TextAlignment::Center);
        // The first spacer gives each item a width of 72 and 10 points above its icon.
        arranged.push_back(QZCreate::UIStackView({emptyView().size(72, 10), icon, label, emptyView()})
                               .axis(uikit::LayoutAxis::Vertical)
                               .click(QZAction(self, item.action)));
        arranged.push_back(emptyView());
    }
    QZCreate::UIStackView(arranged)
        .distribution(uikit::StackViewDistribution::EqualCentering)
        .backgroundColor(Color::withWhite(0, 0.85))
        .heightAnchor(std::nullopt, 80)
        .addToView(background)
        .centerXAnchor(background->centerXAnchor(), 0)
        .widthAnchor(background->widthAnchor(), 0)
        .bottomAnchor(background->bottomAnchor(), 0)
        .click(QZAction(self, &MenubarViewController::doNothing));
}

void MenubarViewController::dismiss(View&) {
    // Text input is stopped even when the bar stays shown, so the keyboard still closes.
    SDL_StopTextInput();
    if (VistleClient::sharedClient().shouldAlwaysShowNavButtons()) {
        foundation::Log("Ignored dismiss, because of shouldAlwaysShowNavButtons has set to YES");
        return;
    }
    dismiss(true);
}

void MenubarViewController::doNothing() {}

void MenubarViewController::clickAnimated(View& sender) {
    // The completion holds the view weakly, so it does not keep the item alive until the animation
    // ends.
    std::weak_ptr<View> weak = sender.sharedView();
    // Fades the item to a translucent gray over 0.3 seconds with no delay, then clears it back in
    // the completion.
    View::animate(
        0.3, 0, [&sender] { sender.setBackgroundColor(Color::withWhite(0.3, 0.5)); },
        [weak](bool) {
            if (auto view = weak.lock()) view->setBackgroundColor(Color::clear());
        });
}

void MenubarViewController::sendBackButton(View& sender) {
    clickAnimated(sender);
    VistleClient::sharedClient().sendBackButton();
}

void MenubarViewController::sendHomeButton(View& sender) {
    clickAnimated(sender);
    VistleClient::sharedClient().sendHomeButton();
}

void MenubarViewController::sendSwitchAppButton(View& sender) {
    clickAnimated(sender);
    VistleClient::sharedClient().sendSwitchAppButton();
}

void MenubarViewController::showKeyboard(View&) {
    // Unlike the other items, this one does not flash; it only starts SDL text input, and a tap on
    // the background stops it again.
    foundation::Log("Showing keyboard");
    SDL_StartTextInput();
}

void MenubarViewController::sendDisconnectButton(View& sender) {
    clickAnimated(sender);
    VistleClient::sharedClient().stopVistle();
}
