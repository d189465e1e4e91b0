/*
 * Keeps a stack of view controllers and shows the top one under a bar. The container view's layout
 * calls layoutContent, which puts the bar below the status bar and the top controller's view
 * beneath it. During its own layout, the bar builds its title and buttons again whenever the top
 * controller, its navigation item's version or the stack depth has changed, and it shrinks a long
 * title. Push and pop go through show, which swaps the views and runs a layout pass, wrapped in
 * appearance transitions while on screen. Until the view is loaded only the stack changes;
 * loadView then adds each controller as a child and shows the top one.
 */
#include "UIKit/NavigationController.h"

#include <algorithm>

#include "UIKit/Screen.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// Height of the bar in points, below the status bar.
constexpr double kBarHeight = 44;
constexpr double kBarButtonWidth = 64;
constexpr double kTitleFontSize = 17;
constexpr double kMinimumTitleFontSize = 12;
// Factor the measured title width is multiplied by before it is compared with the room it has.
constexpr double kTitleWidthMargin = 1.15;

// The controller view that lays out the bar and the top controller's view.
}  // namespace

// Holds its controller weakly and hands its layout to layoutContent.
class NavigationContainerView : public View {
  public:
    explicit NavigationContainerView(std::weak_ptr<ViewController> owner) : owner_(std::move(owner)) {}
    std::string className() const override { return "UILayoutContainerView"; }
    void layoutSubviews() override;
    std::weak_ptr<ViewController> owner_;
};

// ---- bar

NavigationBar::NavigationBar(NavigationController* owner) : owner_(owner) {}

void NavigationBar::setStandardAppearance(const NavigationBarAppearance& appearance) {
    standard_ = appearance;
    setBackgroundColor(appearance.backgroundColor);
}

// The item's own tint is used before the bar's. The action holds the item weakly, so the button
// never keeps its item alive.
std::shared_ptr<Button> NavigationBar::makeButton(const std::shared_ptr<BarButtonItem>& item) {
    auto button = Button::buttonWithType(ButtonType::System);
    if (!item->title().empty()) {
        button->setTitle(item->title(), ControlState::Normal);
    }
    if (item->image()) {
        button->setImage(item->image(), ControlState::Normal);
    }
    std::optional<Color> tint = item->tintColor() ? item->tintColor() : tint_;
    if (tint) {
        button->setTitleColor(*tint, ControlState::Normal);
    }
    std::weak_ptr<BarButtonItem> weak = item;
    button->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        if (auto it = weak.lock()) {
            it->perform();
        }
    });
    return button;
}

// Removes what the last build added, then records the item, its version and the stack depth it
// builds for; layoutSubviews compares these to decide when to build again. A change to the item
// marks the bar for layout, and the version check then leads back here.
void NavigationBar::rebuild() {
    for (View* old : {static_cast<View*>(title_.get()), static_cast<View*>(left_.get()),
                      static_cast<View*>(right_.get())}) {
        if (old) {
            old->removeFromSuperview();
        }
    }
    title_.reset();
    left_.reset();
    right_.reset();
    ViewController* top = owner_->topViewController();
    shown_item_ = top ? &top->navigationItem() : nullptr;
    shown_version_ = shown_item_ ? shown_item_->version() : 0;
    shown_depth_ = owner_->stack_.size();
    if (!top) {
        return;
    }
    NavigationItem& item = top->navigationItem();
    std::weak_ptr<View> weak_bar = sharedView();
    item.setOnChange([weak_bar] {
        if (auto bar = weak_bar.lock()) {
            bar->setNeedsLayout();
        }
    });
    title_ = std::make_shared<Label>();
    // With no title on the navigation item, the controller's own title is used.
    title_->setText(item.title().value_or(top->title()));
    title_->setFont(Font::boldSystemFont(kTitleFontSize));
    title_->setTextAlignment(TextAlignment::Center);
    addSubview(title_);
    if (item.leftBarButtonItem()) {
        left_ = makeButton(item.leftBarButtonItem());
    } else if (owner_->stack_.size() > 1) {
        std::weak_ptr<ViewController> weak_owner = owner_->sharedController();
        // The left item takes precedence; a Back button is made only deeper than the root. It is
        // kept in back_item_ because the button's action holds it only weakly and would otherwise
        // find it gone.
        back_item_ = BarButtonItem::withTitle("Back", BarButtonItemStyle::Plain, [weak_owner](BarButtonItem&) {
            if (auto nav = std::static_pointer_cast<NavigationController>(weak_owner.lock())) {
                nav->popViewController(true);
            }
        });
        left_ = makeButton(back_item_);
    }
    if (left_) {
        addSubview(left_);
    }
    if (item.rightBarButtonItem()) {
        right_ = makeButton(item.rightBarButtonItem());
        addSubview(right_);
    }
}

void NavigationBar::layoutSubviews() {
    // owner_ is null once the controller has been destroyed.
    if (!owner_) {
        return;
    }
    ViewController* top = owner_->topViewController();
    const NavigationItem* item = top ? &top->navigationItem() : nullptr;
    if (item != shown_item_ || (item && item->version() != shown_version_) || owner_->stack_.size() != shown_depth_) {
        rebuild();
    }
    double w = bounds().width();
    double h = bounds().height();
    if (left_) {
        // Example: at width 375, the left button sits at x 8, the right at 375 - 72 = 303, and the
        // title gets 80 to 295, 215 points wide.
        left_->setFrame(Rect(8, 0, kBarButtonWidth, h));
    }
    if (right_) {
        right_->setFrame(Rect(w - 8 - kBarButtonWidth, 0, kBarButtonWidth, h));
    }
    if (title_) {
        double side = 8 + kBarButtonWidth + 8;
        double width = std::max(0.0, w - 2 * side);
        title_->setFrame(Rect(side, 0, width, h));
        // A long title gets a smaller font rather than running into the
        // bar's buttons; the margin covers what the width estimate misses
        // of the drawn font.
        double size = kTitleFontSize;
        // Shrinks in steps of 0.5 from 17. If the title is still too wide at 12, it keeps 12
        // anyway.
        while (size > kMinimumTitleFontSize &&
               Font::boldSystemFont(size).widthOf(title_->text()) * kTitleWidthMargin > width) {
            size -= 0.5;
        }
        // The font is set only when its size changes.
        if (title_->font().pointSize != size) {
            title_->setFont(Font::boldSystemFont(size));
        }
    }
    View::layoutSubviews();
}

// ---- controller

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    // A null root leaves the stack empty.
    if (root) {
        stack_.push_back(std::move(root));
    }
}

NavigationController::~NavigationController() {
    if (bar_) {
        bar_->owner_ = nullptr;  // the bar may outlive its controller in someone's hands
    }
}

void NavigationController::loadView() {
    // The container holds its controller weakly.
    auto view = std::make_shared<NavigationContainerView>(sharedController());
    view->setFrame(Screen::main().bounds());
    view->setBackgroundColor(Color::systemBackground());
    setView(view);
    bar_ = std::make_shared<NavigationBar>(this);
    bar_->setBackgroundColor(Color::systemGray6());
    view->addSubview(bar_);
    for (auto& child : std::vector<std::shared_ptr<ViewController>>(stack_)) {
        addChildViewController(child);
    }
    if (!stack_.empty()) {
        // Index 0 puts the controller's view beneath the bar.
        view->insertSubview(stack_.back()->view(), 0);
    }
}

NavigationBar& NavigationController::navigationBar() {
    // Calling view() loads the view, so bar_ exists.
    view();
    return *bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    view();
    bar_hidden_ = hidden;
    bar_->setHidden(hidden);
    view()->setNeedsLayout();
}

ViewController* NavigationController::visibleViewController() const {
    // Prefers what the top controller presents, unless the navigation controller presents that
    // same controller; otherwise what the navigation controller presents, else the top controller
    // itself.
    ViewController* top = topViewController();
    if (top && top->presentedViewController() && top->presentedViewController() != presentedViewController()) {
        return top->presentedViewController();
    }
    return presentedViewController() ? presentedViewController() : top;
}

std::vector<ViewController*> NavigationController::childrenForAppearance() const {
    // Only the top controller takes part in appearance calls; none does before the view is loaded.
    if (stack_.empty() || !isViewLoaded()) {
        return {};
    }
    return {stack_.back().get()};
}

// The order is: begin both transitions, swap the views, lay out, end both transitions. Off screen,
// the views are swapped without any appearance calls.
void NavigationController::show(const std::shared_ptr<ViewController>& incoming,
                                const std::shared_ptr<ViewController>& outgoing, bool animated) {
    if (!isViewLoaded()) {
        return;  // loadView puts the top controller's view in place
    }
    bool on_screen = isOnScreen();
    if (incoming) {
        incoming->view();  // loaded before the transition starts
    }
    if (on_screen && outgoing) {
        outgoing->beginAppearanceTransition(false, animated);
    }
    if (on_screen && incoming) {
        incoming->beginAppearanceTransition(true, animated);
    }
    if (outgoing && outgoing->isViewLoaded()) {
        outgoing->view()->removeFromSuperview();
    }
    if (incoming) {
        view()->insertSubview(incoming->view(), 0);
    }
    // The layout pass gives the incoming view its frame through layoutContent before the
    // transitions end.
    if (Window* window = view()->window()) {
        window->setNeedsLayoutPass();
        window->layoutIfNeeded();
    }
    if (on_screen && outgoing) {
        outgoing->endAppearanceTransition();
    }
    if (on_screen && incoming) {
        incoming->endAppearanceTransition();
    }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    // A null controller or one already on the stack is ignored. It becomes a child only once the
    // view is loaded; before that, loadView adds it.
    if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) {
        return;
    }
    std::shared_ptr<ViewController> outgoing = stack_.empty() ? nullptr : stack_.back();
    stack_.push_back(controller);
    if (isViewLoaded()) {
        addChildViewController(controller);
    }
    show(controller, outgoing, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    // The root is never popped; null is returned then.
    if (stack_.size() < 2) {
        return nullptr;
    }
    std::shared_ptr<ViewController> outgoing = stack_.back();
    stack_.pop_back();
    show(stack_.back(), outgoing, animated);
    // The old top stays a child until its transition has ended in show.
    outgoing->removeFromParentViewController();
    return outgoing;
}

void NavigationController::popToRootViewController(bool animated) {
    if (stack_.size() < 2) {
        return;
    }
    std::shared_ptr<ViewController> outgoing = stack_.back();
    // The middle controllers leave without appearance calls; only the old top gets a transition,
    // and it is removed after show.
    for (size_t i = 1; i < stack_.size(); ++i) {
        if (stack_[i] != outgoing) {
            stack_[i]->removeFromParentViewController();
        }
    }
    stack_.resize(1);
    show(stack_.back(), outgoing, animated);
    outgoing->removeFromParentViewController();
}

// Example: with a status bar of 20, the bar takes y 20 to 64 and the content starts at 64 with
// height bounds minus 64, never below 0; with the bar hidden, the content starts at 0. The top
// view gets a frame only while it sits in the container.
void NavigationController::layoutContent() {
    std::shared_ptr<View> container = view();
    Rect bounds = container->bounds();
    double top = 0;
    if (!bar_hidden_) {
        double status = Screen::main().statusBarHeight();
        bar_->setFrame(Rect(0, status, bounds.width(), kBarHeight));
        top = status + kBarHeight;
    }
    if (ViewController* controller = topViewController()) {
        if (controller->isViewLoaded() && controller->view()->superview() == container.get()) {
            controller->view()->setFrame(Rect(0, top, bounds.width(), std::max(0.0, bounds.height() - top)));
        }
    }
}

void NavigationContainerView::layoutSubviews() {
    // Once the controller is gone, only the default layout runs.
    if (auto owner = std::static_pointer_cast<NavigationController>(owner_.lock())) {
        owner->layoutContent();
    }
    View::layoutSubviews();
}

}  // namespace uikit
