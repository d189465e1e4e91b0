/*
 * Adds a mirror layer to each SDL window whose controller gets the extension that
 * install_sdl_menubar_category registers. When such a controller loads, a separate key window,
 * hosted over SDL's window, shows an SDLMirrorViewController whose view forwards touches to the
 * proxy. The layer is resized on each layout pass and torn down when the controller disappears,
 * and the key window from before is then made key again. The shared map from SDL window id to its
 * layer links these three hooks. Once the mirror view is loaded, the controller adds the
 * long-press strip, then shows either the menu bar or the guide.
 */
#include "SDLMenubarCategory.h"

#include <functional>
#include <map>
#include <string>

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "MenubarViewController.h"
#include "QZCreate.h"
#include "UIKit/Application.h"
#include "UIKit/Image.h"
#include "UIKit/ImageView.h"
#include "UIKit/SDLWindowOverlay.h"
#include "UIKit/Touch.h"
#include "VistleClient.h"
#include "event_wait.h"

using uikit::Color;
using uikit::View;

namespace {

// Height in points of the bottom band. The trigger strip and the guide are both pinned from 60
// points above the root's bottom to its bottom, so the guide covers exactly the area that takes
// the long press.
constexpr double kTriggerHeight = 60;

// The mirrored display: touches that reach it go to SDL's window.
class SDLMirrorView : public View {
  public:
    // The proxy is held weakly, so this view does not keep SDL's controller alive.
    explicit SDLMirrorView(std::weak_ptr<uikit::SDLProxyViewController> proxy) : proxy_(std::move(proxy)) {}

    void touchesBegan(const uikit::TouchSet& touches, const uikit::Event&) override {
        forward(uikit::TouchPhase::Began, touches);
    }
    void touchesMoved(const uikit::TouchSet& touches, const uikit::Event&) override {
        forward(uikit::TouchPhase::Moved, touches);
    }
    void touchesEnded(const uikit::TouchSet& touches, const uikit::Event&) override {
        forward(uikit::TouchPhase::Ended, touches);
    }
    void touchesCancelled(const uikit::TouchSet& touches, const uikit::Event&) override {
        forward(uikit::TouchPhase::Cancelled, touches);
    }

  private:
    // If the proxy is gone, the touches are dropped. Otherwise each touch becomes its identifier
    // plus its position in this view's coordinates, and the whole set goes out in one call. For
    // example, two fingers moving give one touches(Moved, …) call with two points.
    void forward(uikit::TouchPhase phase, const uikit::TouchSet& touches) {
        auto proxy = proxy_.lock();
        if (!proxy) return;
        std::vector<uikit::TouchPoint> points;
        for (const auto& touch : touches) {
            uikit::Point p = touch->locationInView(this);
            points.push_back({touch->identifier, p.x, p.y});
        }
        proxy->touches(phase, points);
    }

    std::weak_ptr<uikit::SDLProxyViewController> proxy_;
};

// One shown SDL window: its window in the view model and the window that was
// key before it.
struct MirrorWindow {
    // Owns the layer window while the SDL window is shown. Dropping the map entry releases it.
    std::shared_ptr<uikit::Window> window;
    // Weak, so a window that closed in the meantime is simply not restored.
    std::weak_ptr<uikit::Window> previousKey;
};

// Keyed by SDL window id, allocated on the first call and never deleted here. All three hooks find
// a window's entry through it.
std::map<uint32_t, MirrorWindow>& mirrorWindows() {
    static auto* windows = new std::map<uint32_t, MirrorWindow>;
    return *windows;
}

// keyWindow gives only a raw pointer, so the windows list is scanned for the shared pointer that
// owns it. This lets previousKey hold a weak reference. Returns null when there is no key window
// or it is not in the list.
std::shared_ptr<uikit::Window> sharedKeyWindow() {
    uikit::Window* key = uikit::Application::shared().keyWindow();
    for (auto& window : uikit::Application::shared().windows()) {
        if (window.get() == key) return window;
    }
    return nullptr;
}

// The previous key window must be captured before makeKeyAndVisible, because afterwards the new
// window is key. The frame starts at the origin with the proxy's current bounds. A second call for
// the same id overwrites the earlier entry.
void showMirrorWindow(const std::shared_ptr<uikit::SDLProxyViewController>& proxy) {
    uikit::ProxyRect bounds = proxy->viewBounds();
    MirrorWindow entry;
    entry.previousKey = sharedKeyWindow();
    entry.window = uikit::Window::create();
    // Drawn over the mirrored screen in the run's window, not in one of its own.
    entry.window->setExternallyHosted(true);
    entry.window->setFrame(uikit::Rect(0, 0, bounds.width, bounds.height));
    entry.window->setRootViewController(std::make_shared<SDLMirrorViewController>(proxy));
    // SDL's window shows these views over the mirrored screen.
    uikit::SDLWindowOverlay::attach(proxy->sdlWindowId(), entry.window);
    entry.window->makeKeyAndVisible();
    mirrorWindows()[proxy->sdlWindowId()] = entry;
}

// Does nothing when this window id has no entry. Otherwise the frame is set again to the proxy's
// new bounds and a layout pass is requested, so the strip and guide follow a resize or rotation.
void resizeMirrorWindow(const std::shared_ptr<uikit::SDLProxyViewController>& proxy) {
    auto it = mirrorWindows().find(proxy->sdlWindowId());
    if (it == mirrorWindows().end()) return;
    uikit::ProxyRect bounds = proxy->viewBounds();
    it->second.window->setFrame(uikit::Rect(0, 0, bounds.width, bounds.height));
    it->second.window->setNeedsLayoutPass();
}

// The entry is copied out and erased first, so a later resize or hide for this id finds nothing.
// The window is then detached, hidden and stripped of its root controller, which releases the
// SDLMirrorViewController.
void hideMirrorWindow(const std::shared_ptr<uikit::SDLProxyViewController>& proxy) {
    auto it = mirrorWindows().find(proxy->sdlWindowId());
    if (it == mirrorWindows().end()) return;
    MirrorWindow entry = it->second;
    mirrorWindows().erase(it);
    uikit::SDLWindowOverlay::detach(proxy->sdlWindowId());
    // The bar goes away with the display.
    if (auto* root = entry.window->rootViewController(); root && root->presentedViewController()) {
        root->dismiss(false);
    }
    entry.window->setVisible(false);
    entry.window->setRootViewController(nullptr);
    // Focus goes back to the window that was key before the layer appeared, if it still exists.
    if (auto previous = entry.previousKey.lock()) {
        previous->makeKeyWindow();
    }
}

}  // namespace

// The tag is derived by hashing a fixed text. std::hash gives the same value for the same text
// within a process, so the view that showMenubarGuide tags is the one hideGuideView finds.
long SDLMirrorViewController::guideViewTag() {
    return static_cast<long>(std::hash<std::string>{}("GuideView"));
}

void SDLMirrorViewController::loadView() {
    setView(std::make_shared<SDLMirrorView>(proxy_));
}

void SDLMirrorViewController::viewDidLoad() {
    uikit::ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<SDLMirrorViewController>(sharedController());
    // The strip is added one second after the view loads, on the main run loop.
    foundation::RunLoop::main().postAfter(1.0, QZAction(self, &SDLMirrorViewController::addMenubarTriggerView));
}

// Until the view is loaded, this method posts itself again every 0.5 seconds. After that, the
// transparent strip is pinned full-width along the bottom band.
void SDLMirrorViewController::addMenubarTriggerView() {
    auto self = std::static_pointer_cast<SDLMirrorViewController>(sharedController());
    if (!isViewLoaded()) {
        foundation::RunLoop::main().postAfter(0.5,
                                              QZAction(self, &SDLMirrorViewController::addMenubarTriggerView));
        return;
    }
    const std::shared_ptr<View>& root = view();
    auto trigger = QZCreate::UIView()
                       .addToView(root)
                       .topAnchor(root->bottomAnchor(), -kTriggerHeight)
                       .bottomAnchor(root->bottomAnchor(), 0)
                       .leftAnchor(root->leftAnchor(), 0)
                       .rightAnchor(root->rightAnchor(), 0)
                       .view();
    // The recognizer's callback captures the controller weakly, so the gesture does not keep the
    // controller alive. A long press after the controller is gone does nothing.
    std::weak_ptr<SDLMirrorViewController> weak = self;
    auto press = std::make_shared<uikit::LongPressGestureRecognizer>([weak](uikit::GestureRecognizer& recognizer) {
        if (auto strong = weak.lock()) strong->onLongPress(recognizer);
    });
    // The finger must stay down half a second before the press counts.
    press->setMinimumPressDuration(0.5);
    trigger->addGestureRecognizer(press);

    // When the bar is to stay shown, it is presented at once. The guide and its saved flag are
    // then not touched.
    if (VistleClient::sharedClient().shouldAlwaysShowNavButtons()) {
        showMenubarView();
    } else {
        showMenubarGuide();
    }
}

void SDLMirrorViewController::showMenubarGuide() {
    // The flag is set only in hideGuideView's finish step, so the guide appears until it has been
    // dismissed once.
    if (foundation::UserDefaults::standard().boolForKey(kGuideDidShowKey)) {
        foundation::Log("Menubar guide has already shown.");
        return;
    }
    auto self = std::static_pointer_cast<SDLMirrorViewController>(sharedController());
    // The guide is a row with the icon beside the text, built first and then placed in the outer
    // stack below.
    auto icon = QZCreate::UIImageView(uikit::Image::named("TouchIcon")).size(30, 30).customView([](View& view) {
        auto& image_view = static_cast<uikit::ImageView&>(view);
        image_view.setContentMode(uikit::ContentMode::Center);
        image_view.setTintColor(Color::white());  // drawn on the guide's dark strip, as its text
    });
    QZCreate label = QZCreate::UILabel()
                         .text("Long Press To Show Menu Bar")
                         .boldFontSize(15)
                         .textAlignment(uikit::TextAlignment::Center)
                         .textColor(Color::white());
    // A row, the icon beside the text, centred in the strip.
    auto inner = QZCreate::UIStackView({icon, label})
                     .axis(uikit::LayoutAxis::Horizontal)
                     .spacing(10)
                     .customView([](View& view) {
                         static_cast<uikit::StackView&>(view).setAlignment(uikit::StackViewAlignment::Center);
                     });
    const std::shared_ptr<View>& root = view();
    // The empty views on either side, with equal spacing, centre the inner row horizontally. The
    // tag lets hideGuideView find the strip. A tap on it dismisses the guide, just as a long press
    // does.
    QZCreate::UIStackView({QZCreate::UIView(), inner, QZCreate::UIView()})
        .distribution(uikit::StackViewDistribution::EqualSpacing)
        .addToView(root)
        .topAnchor(root->bottomAnchor(), -kTriggerHeight)
        .bottomAnchor(root->bottomAnchor(), 0)
        .leftAnchor(root->leftAnchor(), 0)
        .rightAnchor(root->rightAnchor(), 0)
        .border(Color::white(), 1)
        .backgroundColor(Color::withWhite(1, 0.3))
        .customView([](View& view) { view.setTag(guideViewTag()); })
        .click(QZAction(self, &SDLMirrorViewController::hideGuideView));
}

// Finds the guide by its tag; the view may be missing if it was never shown or the view is not
// loaded. The finish step saves the shown flag, removes the guide and presents the bar.
void SDLMirrorViewController::hideGuideView() {
    std::weak_ptr<SDLMirrorViewController> weak =
        std::static_pointer_cast<SDLMirrorViewController>(sharedController());
    View* guide = isViewLoaded() ? view()->viewWithTag(guideViewTag()) : nullptr;
    std::weak_ptr<View> weakGuide = guide ? guide->sharedView() : nullptr;
    auto finish = [weak, weakGuide](bool) {
        foundation::UserDefaults::standard().setBool(true, kGuideDidShowKey);
        foundation::UserDefaults::standard().synchronize();
        if (auto guideView = weakGuide.lock()) guideView->removeFromSuperview();
        if (auto self = weak.lock()) self->showMenubarView();
    };
    // With no guide on screen, the finish step runs at once. The flag is still saved and the bar
    // still shown.
    if (!guide) {
        finish(true);
        return;
    }
    // Fades the guide out over 0.3 seconds, then runs the finish step.
    View::animate(0.3, 0, [guide] { guide->setAlpha(0); }, finish);
}

void SDLMirrorViewController::onLongPress(uikit::GestureRecognizer& recognizer) {
    // A long press reports several states (began, changed, ended). Acting only on Began makes one
    // press open the bar once.
    if (recognizer.state() != uikit::GestureRecognizerState::Began) {
        return;
    }
    // The bar is presented first. When hideGuideView's finish step later calls showMenubarView, it
    // returns early because the bar is already presented.
    showMenubarView();
    hideGuideView();
}

void SDLMirrorViewController::showMenubarView() {
    // Returns when anything is already presented, so repeated calls never stack a second bar.
    if (presentedViewController()) {
        return;
    }
    auto menubar = std::make_shared<MenubarViewController>();
    menubar->setModalPresentationStyle(uikit::ModalPresentationStyle::Custom);
    present(menubar, true);
}

// The static flag makes a second call do nothing, so the hooks and the event taker are registered
// once. The three hooks map controller load, layout and disappearance to show, resize and hide.
void install_sdl_menubar_category(void) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    uikit::SDLViewControllerExtension category;
    category.viewDidLoad = showMirrorWindow;
    category.viewWillLayoutSubviews = resizeMirrorWindow;
    category.viewWillDisappear = hideMirrorWindow;
    uikit::SDLWindowProxy::addExtension(category);
    // The mouse reaches these views before the run sees it, as touches on
    // them never reach SDL on a phone.
    // The window manager's close of the mirror window is the Stop button.
    vl_event_pump_set_event_taker([](const SDL_Event* event) {
        // An event counts as taken if the overlay takes it or the client takes it as the run
        // window's close. The overlay is asked first.
        return uikit::SDLWindowOverlay::takeEvent(*event) || VistleClient::sharedClient().takeRunWindowClose(*event);
    });
}
