/*
 * Hosts one root view controller's view and runs the controllers' appearance calls when the root
 * is replaced or the window is shown or hidden. It queues alerts that arrive while another alert
 * is on screen. It also runs the layout of the view tree. Any number of layout requests made
 * before the next turn of the main run loop share one posted pass. A request made while a pass
 * runs makes that pass repeat, up to a fixed limit.
 */
#include "UIKit/Window.h"

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Screen.h"
#include "UIKit/ViewController.h"

namespace uikit {

namespace {

// Passes of one layout request at most: a pass may ask for another (a
// controller adjusting its views after layout), but never forever.
constexpr int kMaxLayoutPasses = 4;

}  // namespace

std::shared_ptr<Window> Window::create() {
    auto window = std::make_shared<Window>();
    Application::shared().registerWindow(window);
    return window;
}

// A new window starts hidden, so its root controller gets no appearance calls until
// setVisible(true).
Window::Window() : View(Screen::main().bounds()) {
    setHidden(true);
}

Window::~Window() = default;

void Window::enqueueAlert(std::shared_ptr<ViewController> alert) {
    if (!alert) {
        return;
    }
    foundation::Log("An alert waits for the one shown to go (%zu waiting)", queued_alerts_.size() + 1);
    queued_alerts_.push_back(std::move(alert));
}

// Alerts are presented from the top-most controller in the presentation chain. The presenter shows
// only one controller at a time, so presenting from a lower controller would be refused.
void Window::presentNextQueuedAlert() {
    if (queued_alerts_.empty() || !root_) {
        return;
    }
    ViewController* top = root_.get();
    while (ViewController* presented = top->presentedViewController()) {
        top = presented;
    }
    // While an alert is top-most, the queue waits. The next alert is shown only after that one is
    // dismissed.
    if (dynamic_cast<AlertController*>(top)) {
        return;  // its dismissal shows the next
    }
    std::shared_ptr<ViewController> next = std::move(queued_alerts_.front());
    queued_alerts_.pop_front();
    top->present(std::move(next), true);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == root_) {
        return;
    }
    // Order matters here. The old root's presentations are dismissed first, with no animation. Its
    // disappearance calls surround the removal of its view, and the new root's appearance calls
    // surround the insertion of its view. Index 0 keeps presented views above the root view.
    std::shared_ptr<ViewController> old = root_;
    // Visibility is read once, so each begin call is matched by its end call within this change.
    bool visible = isVisible();
    if (old) {
        if (old->presentedViewController()) {
            old->dismiss(false);
        }
        if (visible) {
            old->beginAppearanceTransition(false, false);
        }
        if (old->isViewLoaded()) {
            old->view()->removeFromSuperview();
        }
        if (visible) {
            old->endAppearanceTransition();
        }
    }
    root_ = std::move(controller);
    if (!root_) {
        return;
    }
    if (visible) {
        root_->beginAppearanceTransition(true, false);
    }
    std::shared_ptr<View> view = root_->view();
    view->setFrame(bounds());
    insertSubview(view, 0);
    if (visible) {
        // The new root is laid out before endAppearanceTransition, so viewDidAppear sees its views
        // with their final frames.
        layoutIfNeeded();
        root_->endAppearanceTransition();
    }
}

void Window::makeKeyAndVisible() {
    makeKeyWindow();
    setVisible(true);
}

void Window::makeKeyWindow() {
    Application::shared().setKeyWindow(this);
}

bool Window::isKeyWindow() const {
    return Application::shared().keyWindow() == this;
}

void Window::setVisible(bool visible) {
    if (visible == isVisible()) {
        return;
    }
    Application::shared().registerWindow(std::static_pointer_cast<Window>(sharedView()));
    // The local copy keeps the root alive even if an appearance callback replaces it.
    std::shared_ptr<ViewController> root = root_;
    if (root) {
        // beginAppearanceTransition runs before the hidden flag changes, so viewWillAppear and
        // viewWillDisappear come before the change on screen.
        root->beginAppearanceTransition(visible, false);
    }
    setHidden(!visible);
    if (root) {
        if (visible) {
            setNeedsLayoutPass();
            layoutIfNeeded();
        }
        root->endAppearanceTransition();
    }
}

void Window::setOverrideUserInterfaceStyle(UserInterfaceStyle style) {
    View::setOverrideUserInterfaceStyle(style);
    setNeedsLayoutPass();
}

Responder* Window::nextResponder() const {
    return &Application::shared();
}

// Requests are coalesced. While a pass runs, only the flag is set and layoutIfNeeded's loop
// repeats. Otherwise at most one task is posted until it runs.
void Window::setNeedsLayoutPass() {
    needs_layout_ = true;
    if (in_layout_ || layout_posted_) {
        return;
    }
    layout_posted_ = true;
    // The posted task holds only a weak reference, so a pending layout does not keep a window
    // alive after it is released.
    std::weak_ptr<View> weak = std::static_pointer_cast<View>(shared_from_this());
    foundation::RunLoop::main().post([weak] {
        if (auto self = std::static_pointer_cast<Window>(weak.lock())) {
            self->layout_posted_ = false;
            self->layoutIfNeeded();
        }
    });
}

void Window::layoutIfNeeded() {
    if (in_layout_) {
        return;
    }
    std::shared_ptr<View> keep = sharedView();
    // For example, if a controller's viewDidLayoutSubviews calls setNeedsLayoutPass, needs_layout_
    // becomes true and no task is posted, because in_layout_ is set, so a second pass runs. A
    // request still pending after the fourth pass is dropped.
    for (int pass = 0; pass < kMaxLayoutPasses && needs_layout_; ++pass) {
        needs_layout_ = false;
        in_layout_ = true;
        layoutTree(*this);
        in_layout_ = false;
    }
    needs_layout_ = false;
}

void Window::layoutTree(View& view) {
    std::shared_ptr<View> keep = view.sharedView();
    std::shared_ptr<ViewController> controller;
    if (ViewController* c = view.viewController()) {
        controller = c->sharedController();
    }
    if (controller) {
        controller->viewWillLayoutSubviews();
    }
    view.layoutSubviews();
    if (controller) {
        controller->viewDidLayoutSubviews();
    }
    // The subviews are copied because layout callbacks may add or remove views. A child that was
    // moved to another parent in the meantime is skipped.
    for (const auto& child : std::vector<std::shared_ptr<View>>(view.subviews())) {
        if (child->superview() == &view) {
            layoutTree(*child);
        }
    }
}

void Window::layoutSubviews() {
    // The root controller's view and presented controllers' views fill the
    // window.
    for (const auto& child : subviews()) {
        if (child->viewController()) {
            child->setFrame(bounds());
        }
    }
    View::layoutSubviews();
}

}  // namespace uikit

namespace uikit {

// The style entry and a "key" marker for the key window come before the entries that View adds.
void Window::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    parts.push_back(std::string("style=") + styleName(style));
    if (isKeyWindow()) {
        parts.push_back("key");
    }
    View::describe(parts, style);
}

}  // namespace uikit
