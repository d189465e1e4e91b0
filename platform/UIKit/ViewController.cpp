/*
 * Implements view controllers: lazy loading of the root view, the child list, appearance callbacks
 * passed on to children whose views are shown, modal presentation and dismissal, and the responder
 * chain. Presentation state lives on the presentation context, the topmost ancestor controller,
 * which holds the presented controller strongly while the presented one points back weakly.
 * present and dismiss bracket adding or removing the view with begin and end appearance
 * transitions, and run the presenter's own transitions only for full-screen styles. An alert that
 * arrives while something is already presented waits on the window and is shown after a later
 * dismissal.
 */
#include "UIKit/ViewController.h"

#include <algorithm>

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "UIKit/AlertController.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Screen.h"
#include "UIKit/Window.h"

namespace uikit {

ViewController::ViewController() : navigation_item_(std::make_unique<NavigationItem>()) {}

ViewController::~ViewController() = default;

// ---- view

const std::shared_ptr<View>& ViewController::view() {
    // loading_ stops re-entry: a loadView that calls view() gets the current view_ back instead of
    // recursing.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        // If loadView set no view, a screen-sized plain view stands in, so viewDidLoad finds a
        // view.
        if (!view_) {
            setView(std::make_shared<View>(Screen::main().bounds()));
        }
        loading_ = false;
        // Runs after loading_ is cleared, so view() inside viewDidLoad returns the loaded view.
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (view_) {
        // The old view drops its back reference and stops passing responders to this controller.
        view_->setViewController({});
    }
    view_ = std::move(view);
    if (view_) {
        // shared_from_this needs this controller to be owned by a shared_ptr already.
        view_->setViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    }
}

void ViewController::loadView() {
    auto view = std::make_shared<View>(Screen::main().bounds());
    setView(view);
}

// ---- title and navigation

void ViewController::setTitle(const std::string& title) {
    title_ = title;
    // The navigation item is told so that bars showing the title can update.
    navigation_item_->changed();
}

NavigationController* ViewController::navigationController() const {
    // Starts at the parent, so a navigation controller's own answer is the one enclosing it.
    for (ViewController* c = parentViewController(); c; c = c->parentViewController()) {
        if (auto* nav = dynamic_cast<NavigationController*>(c)) {
            return nav;
        }
    }
    return nullptr;
}

void ViewController::setChildParent(const std::shared_ptr<ViewController>& child) {
    child->parent_ = std::static_pointer_cast<ViewController>(shared_from_this());
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this) {
        return;
    }
    // Leaving any old parent first keeps a child in one list; re-adding it to the same parent
    // moves it to the end.
    child->removeFromParentViewController();
    setChildParent(child);
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    std::shared_ptr<ViewController> parent = parent_.lock();
    // Cleared whether or not the parent still exists.
    parent_.reset();
    if (!parent) {
        return;
    }
    auto& list = parent->children_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; }),
               list.end());
}

std::vector<ViewController*> ViewController::childrenForAppearance() const {
    std::vector<ViewController*> shown;
    for (const auto& child : children_) {
        // Only loaded children whose views sit inside this controller's view get appearance calls;
        // a child whose view is not installed is skipped.
        if (child->isViewLoaded() && view_ && child->view_->isDescendantOf(view_.get())) {
            shown.push_back(child.get());
        }
    }
    return shown;
}

// ---- appearance

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // A callback may release the last owner of this controller while the method still runs.
    std::shared_ptr<ViewController> keep = sharedController();
    if (appearing) {
        // A second begin in the same direction is ignored, so each will-callback runs once per
        // transition.
        if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) {
            return;
        }
        appearance_ = Appearance::Appearing;
        appearance_animated_ = animated;
        // Loads the view before viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) {
            return;
        }
        appearance_ = Appearance::Disappearing;
        appearance_animated_ = animated;
        viewWillDisappear(animated);
    }
    // Children follow their parent: its will-callback runs before theirs.
    for (ViewController* child : childrenForAppearance()) {
        child->beginAppearanceTransition(appearing, animated);
    }
}

void ViewController::endAppearanceTransition() {
    std::shared_ptr<ViewController> keep = sharedController();
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(appearance_animated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(appearance_animated_);
    } else {
        // An end with no begin under way does nothing, and children are not reached.
        return;
    }
    for (ViewController* child : childrenForAppearance()) {
        child->endAppearanceTransition();
    }
}

// ---- presentation

ViewController* ViewController::presentationContext() {
    // The topmost ancestor: child controllers present and dismiss through it.
    ViewController* context = this;
    while (ViewController* parent = context->parentViewController()) {
        context = parent;
    }
    return context;
}

ViewController* ViewController::presentedViewController() const {
    // presentationContext is non-const but only reads, hence the cast.
    return const_cast<ViewController*>(this)->presentationContext()->presented_.get();
}

ViewController* ViewController::presentingViewController() const {
    return const_cast<ViewController*>(this)->presentationContext()->presenting_.lock().get();
}

void ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion) {
    if (!controller) {
        return;
    }
    ViewController* presenter = presentationContext();
    // A context presents one controller at a time.
    if (presenter->presented_) {
        // An alert never goes unseen: it waits for the one in front to go.
        Window* window = presenter->isViewLoaded() ? presenter->view()->window() : nullptr;
        // An alert not already presented elsewhere waits on the window instead of being refused.
        if (window && dynamic_cast<AlertController*>(controller.get()) && !controller->presenting_.lock()) {
            window->enqueueAlert(std::move(controller));
            return;
        }
        foundation::Log("Attempt to present %s on %s which is already presenting %s", controller->className().c_str(),
                        presenter->className().c_str(), presenter->presented_->className().c_str());
        return;
    }
    Window* window = presenter->isViewLoaded() ? presenter->view()->window() : nullptr;
    // Refused when the presenter is not in a window, or the controller is already presented or is
    // someone's child.
    if (!window || controller->presenting_.lock() || controller->parentViewController()) {
        foundation::Log("Attempt to present %s on %s whose view is not in the window hierarchy",
                        controller->className().c_str(), presenter->className().c_str());
        return;
    }
    std::shared_ptr<ViewController> keep = presenter->sharedController();
    presenter->presented_ = controller;
    controller->presenting_ = keep;
    // Only FullScreen hides the presenter, so only then does it get disappear callbacks.
    bool covers = controller->presentation_style_ == ModalPresentationStyle::FullScreen;
    if (covers) {
        presenter->beginAppearanceTransition(false, animated);
    }
    controller->beginAppearanceTransition(true, animated);
    std::shared_ptr<View> view = controller->view();
    // The presented view fills the window and is added above its other subviews.
    view->setFrame(window->bounds());
    window->addSubview(view);
    window->setNeedsLayoutPass();
    // Laid out at once, so the view is in place before viewDidAppear.
    window->layoutIfNeeded();
    controller->endAppearanceTransition();
    if (covers) {
        presenter->endAppearanceTransition();
    }
    if (completion) {
        // Posted, so the completion runs on a later turn of the run loop, after present returns.
        foundation::RunLoop::main().post(std::move(completion));
    }
}

void ViewController::dismissPresented(ViewController* presenter, bool animated, std::function<void()> completion) {
    // Dismissal callbacks may release the presenter's last owner.
    std::shared_ptr<ViewController> keep_presenter = presenter->sharedController();
    std::shared_ptr<ViewController> presented = presenter->presented_;
    if (!presented) {
        return;
    }
    if (presented->presented_) {
        // Anything the presented controller presents goes first, deepest first, without a
        // completion.
        dismissPresented(presented.get(), animated, nullptr);
    }
    bool covered = presented->presentation_style_ == ModalPresentationStyle::FullScreen;
    presented->beginAppearanceTransition(false, animated);
    if (covered) {
        presenter->beginAppearanceTransition(true, animated);
    }
    std::weak_ptr<View> window;
    if (presented->isViewLoaded()) {
        // Taken before removal, since the view has no window afterwards.
        if (Window* w = presented->view()->window()) window = w->sharedView();
        presented->view()->removeFromSuperview();
    }
    // The links are cut before the did-callbacks, so those see the controller as no longer
    // presented.
    presenter->presented_.reset();
    presented->presenting_.reset();
    presented->endAppearanceTransition();
    if (covered) {
        presenter->endAppearanceTransition();
    }
    if (completion) {
        foundation::RunLoop::main().post(std::move(completion));
    }
    // After the dismissed alert's action (which may replace the window's
    // screens) has run: the next waiting alert.
    foundation::RunLoop::main().post([window] {
        // A weak reference: if the window is gone by then, no alert is shown.
        if (auto shown = window.lock()) static_cast<Window*>(shown.get())->presentNextQueuedAlert();
    });
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    ViewController* context = presentationContext();
    // A controller that presents something dismisses that, even when it is itself presented; only
    // otherwise does it dismiss itself through its presenter.
    if (context->presented_) {
        dismissPresented(context, animated, std::move(completion));
    } else if (std::shared_ptr<ViewController> presenter = context->presenting_.lock()) {
        dismissPresented(presenter.get(), animated, std::move(completion));
    }
}

// ---- traits, responder chain

UserInterfaceStyle ViewController::traitStyle() const {
    // A loaded view's effective style wins; before loading, currentTraitStyle answers.
    if (view_) {
        return view_->effectiveStyle();
    }
    return currentTraitStyle();
}

Responder* ViewController::nextResponder() const {
    // Order: the view's superview, then the parent controller, then the presenter.
    if (view_ && view_->superview()) {
        return view_->superview();
    }
    if (ViewController* parent = parentViewController()) {
        return parent;
    }
    return presenting_.lock().get();
}

}  // namespace uikit
