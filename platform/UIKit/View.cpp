/*
 * Implements the view tree, coordinate conversion, hit testing, ending of editing, layout requests
 * and the text dump's attributes. A parent holds its children through shared pointers, while each
 * child keeps a raw superview_ back pointer that is cleared when the child is removed or the
 * parent is destroyed. Tree changes compare the window before and after the change to decide
 * whether didMoveToWindow runs down the moved subtree, and most changes end by asking the window
 * for a layout pass. Points are converted by summing frame origin minus bounds origin up to the
 * root, so scroll offsets count.
 */
#include "UIKit/View.h"

#include <algorithm>
#include <cstdio>

#include "Foundation/RunLoop.h"
#include "UIKit/Application.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

namespace uikit {

// Children held elsewhere can outlive this view; clearing their back pointer keeps them from
// reaching a destroyed parent.
View::~View() {
    for (auto& child : subviews_) {
        child->superview_ = nullptr;
    }
}

// ---- tree

void View::addSubview(std::shared_ptr<View> view) {
    insertSubview(std::move(view), subviews_.size());
}

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
    // Refuses null, this view itself and any ancestor of this view, since adding an ancestor would
    // make the tree a cycle.
    if (!view || view.get() == this || isDescendantOf(view.get())) {
        return;
    }
    // Taken before detaching, so notifications run only when the view's window really changes.
    Window* old_window = view->window();
    if (view->superview_) {
        // Moving within or between parents: detach without the window
        // notifications when the window stays the same.
        View* old_parent = view->superview_;
        auto& list = old_parent->subviews_;
        auto it = std::find(list.begin(), list.end(), view);
        if (it != list.end()) {
            size_t old_index = static_cast<size_t>(it - list.begin());
            list.erase(it);
            // Within one parent, erasing an earlier slot shifts later ones down: moving b to index
            // 3 in [a,b,c,d] erases it to give [a,c,d], then inserts at 2, giving [a,c,b,d], just
            // before d as the original numbering meant.
            if (old_parent == this && old_index < index) {
                --index;
            }
        }
        old_parent->setNeedsLayout();
    }
    view->superview_ = this;
    // An index past the end is clamped, so it appends.
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
    if (view->window() != old_window) {
        view->notifyMovedToWindow();
    }
    setNeedsLayout();
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) {
        return;
    }
    // Erasing from the parent's list may drop the last owner of this view while the method still
    // runs; this reference keeps it alive until the end.
    std::shared_ptr<View> keep = sharedView();
    Window* old_window = window();
    if (old_window) {
        // A first responder inside this subtree is made to resign before it leaves the window,
        // even if it refuses.
        endEditing(true);
    }
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
               list.end());
    superview_ = nullptr;
    if (old_window) {
        // After detaching, window() is null, so the subtree hears only when it was in a window
        // before.
        notifyMovedToWindow();
    }
    parent->setNeedsLayout();
}

void View::notifyMovedToWindow() {
    didMoveToWindow();
    // Walks a copy, because a didMoveToWindow override may add or remove subviews during the walk.
    for (auto& child : std::vector<std::shared_ptr<View>>(subviews_)) {
        child->notifyMovedToWindow();
    }
}

Window* View::window() const {
    const View* v = this;
    while (v->superview_) {
        v = v->superview_;
    }
    // At a plain root the base returns null; a non-null result comes only from a root whose
    // window() override answers, such as a window.
    return v == this ? nullptr : v->window();
}

bool View::isDescendantOf(const View* view) const {
    // Starts at this view, so a view counts as a descendant of itself.
    for (const View* v = this; v; v = v->superview_) {
        if (v == view) {
            return true;
        }
    }
    return false;
}

View* View::viewWithTag(long tag) {
    // Preorder, depth first, earlier subviews first; with tag 0 any view left untagged matches,
    // this one included.
    if (tag_ == tag) {
        return this;
    }
    for (auto& child : subviews_) {
        if (View* found = child->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

// ---- geometry

void View::setFrame(const Rect& frame) {
    // A pure move keeps the subviews' layout valid, so only a size change asks for a pass.
    bool resized = frame.size != frame_.size;
    frame_ = frame;
    // A layout pass reaches this view's subviews after placing it anyway.
    Window* w = resized ? window() : nullptr;
    // Frames set by the running layout pass must not schedule another pass.
    if (w && !w->isInLayout()) {
        w->setNeedsLayoutPass();
    }
}

void View::setBoundsOrigin(Point origin) {
    // Only changes which part of the content shows; no layout is requested.
    bounds_origin_ = origin;
}

namespace {

// Adding this to a point in `view`'s coordinates gives window coordinates.
Point offsetInWindow(const View* view) {
    Point offset{0, 0};
    // Stops below the root, so window coordinates are the root's own. A child at frame (10,20)
    // inside a scroll view at frame (0,0) scrolled to (0,50) gets offset (10,-30).
    for (const View* v = view; v->superview(); v = v->superview()) {
        offset.x += v->frame().origin.x - v->bounds().origin.x;
        offset.y += v->frame().origin.y - v->bounds().origin.y;
    }
    return offset;
}

}  // namespace

Point View::convertPoint(Point point, const View* to) const {
    Point from = offsetInWindow(this);
    // A null `to` means window coordinates.
    Point into = to ? offsetInWindow(to) : Point{0, 0};
    return {point.x + from.x - into.x, point.y + from.y - into.y};
}

Point View::convertPointFrom(Point point, const View* from) const {
    Point source = from ? offsetInWindow(from) : Point{0, 0};
    Point into = offsetInWindow(this);
    return {point.x + source.x - into.x, point.y + source.y - into.y};
}

Rect View::convertRect(const Rect& rect, const View* to) const {
    // Only the origin moves; the size is kept, as there is no scaling.
    return Rect(convertPoint(rect.origin, to), rect.size);
}

// ---- appearance

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) {
        return;
    }
    hidden_ = hidden;
    if (hidden) {
        // A hidden text input can't be seen, so editing inside it is ended by force.
        endEditing(true);
    }
    if (superview_) {
        superview_->setNeedsLayout();  // stack views drop hidden arranged views
    }
}

UserInterfaceStyle View::effectiveStyle() const {
    for (const View* v = this; v; v = v->superview_) {
        if (v->override_style_ != UserInterfaceStyle::Unspecified) {
            return v->override_style_;
        }
    }
    UserInterfaceStyle system = Application::shared().systemStyle();
    // Any system style other than Dark, Unspecified included, counts as Light.
    return system == UserInterfaceStyle::Dark ? system : UserInterfaceStyle::Light;
}

// ---- interaction

View* View::hitTest(Point point) {
    // Rejected views return before their children are tried, so a child lying outside its parent's
    // bounds can't be hit.
    if (hidden_ || !user_interaction_enabled_ || alpha_ < 0.01 || !pointInside(point)) {
        return nullptr;
    }
    // Last subviews are on top, so they are tried first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* child = it->get();
        // A child's frame is in this view's bounds coordinates.
        Point p{point.x - child->frame_.origin.x + child->bounds_origin_.x,
                point.y - child->frame_.origin.y + child->bounds_origin_.y};
        if (View* hit = child->hitTest(p)) {
            return hit;
        }
    }
    // No child took the point: this view is the deepest hit.
    return this;
}

bool View::pointInside(Point point) const {
    return bounds().contains(point);
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) {
        return;
    }
    // A recogniser belongs to one view at a time; it leaves its old view first.
    if (View* old = recognizer->view()) {
        old->removeGestureRecognizer(recognizer.get());
    }
    // sharedView needs this view to be owned by a shared_ptr already, as the class comment
    // requires.
    recognizer->attachToView(sharedView());
    recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(GestureRecognizer* recognizer) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                           [recognizer](const auto& r) { return r.get() == recognizer; });
    if (it != recognizers_.end()) {
        (*it)->attachToView(nullptr);
        recognizers_.erase(it);
    }
}

bool View::endEditing(bool force) {
    Responder* first = Application::shared().firstResponder();
    auto* first_view = dynamic_cast<View*>(first);
    // No first responder, or one outside this subtree: nothing inside is editing.
    if (!first_view || !first_view->isDescendantOf(this)) {
        return true;
    }
    // The responder may refuse; only then does `force` matter.
    if (first_view->resignFirstResponder()) {
        return true;
    }
    if (force) {
        Application::shared().forceResignFirstResponder(first_view);
        return true;
    }
    return false;
}

// ---- layout

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    translates_mask_ = translates;
    setNeedsLayout();
}

LayoutAnchor View::anchor(LayoutAttribute attribute) {
    // A weak reference, so anchors and constraints never keep the view alive.
    return LayoutAnchor(std::weak_ptr<View>(sharedView()), attribute);
}

void View::addConstraint(std::shared_ptr<LayoutConstraint> constraint) {
    // Reached through LayoutConstraint, a friend, when a constraint on this view is added.
    constraints_.push_back(std::move(constraint));
    setNeedsLayout();
}

void View::removeConstraint(const LayoutConstraint* constraint) {
    constraints_.erase(std::remove_if(constraints_.begin(), constraints_.end(),
                                      [constraint](const auto& c) { return c.get() == constraint; }),
                       constraints_.end());
    setNeedsLayout();
}

double View::heightForWidth(double width) const {
    (void)width;
    // The width is ignored by default; wrapping subclasses override this.
    return intrinsicContentSize().height;
}

double View::contentHuggingPriority(LayoutAxis axis) const {
    (void)axis;
    // The same priority on both axes.
    return 250;
}

void View::setNeedsLayout() {
    // Without a window there is no pass to ask for, and the request is dropped.
    if (Window* w = window()) {
        w->setNeedsLayoutPass();
    }
}

void View::layoutIfNeeded() {
    if (Window* w = window()) {
        w->layoutIfNeeded();
    }
}

// ---- controller

ViewController* View::viewController() const {
    return view_controller_.lock().get();
}

void View::setViewController(std::weak_ptr<ViewController> controller) {
    view_controller_ = std::move(controller);
}

// ---- animation

void View::animate(double duration, double delay, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
    // Nothing is interpolated: the new values hold as soon as this returns.
    if (animations) {
        animations();
    }
    if (completion) {
        // Negative times count as zero: duration 0.3 with delay -1 waits 0.3. The completion
        // always gets true.
        foundation::RunLoop::main().postAfter(std::max(0.0, duration) + std::max(0.0, delay),
                                              [completion = std::move(completion)] { completion(true); });
    }
}

// ---- responder

Responder* View::nextResponder() const {
    // A controller's root view hands events to its controller before its superview.
    if (ViewController* controller = viewController()) {
        return controller;
    }
    return superview_;
}

// ---- dump

std::string describeColor(const Color& color, UserInterfaceStyle style) {
    return color.resolved(style).hex();
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Only newline, double quote and backslash are escaped, byte by byte: a"b becomes "a\"b".
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void View::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    // A fully transparent background is left out of the dump.
    if (background_color_ && background_color_->resolved(style).alpha > 0) {
        parts.push_back("bg=" + describeColor(*background_color_, style));
    }
    // A border shows only with both a positive width and a colour for this style.
    if (layer_->borderWidth() > 0 && layer_->borderColor(style)) {
        char width[32];
        // %g drops trailing zeros: 2.0 prints as "2", 1.5 as "1.5".
        snprintf(width, sizeof(width), "%g", layer_->borderWidth());
        parts.push_back("border=" + layer_->borderColor(style)->hex() + "/" + width);
    }
    if (layer_->cornerRadius() > 0) {
        char radius[32];
        snprintf(radius, sizeof(radius), "radius=%g", layer_->cornerRadius());
        parts.push_back(radius);
    }
    if (alpha_ < 1) {
        char alpha[32];
        snprintf(alpha, sizeof(alpha), "alpha=%g", alpha_);
        parts.push_back(alpha);
    }
    if (hidden_) {
        parts.push_back("hidden");
    }
    if (tag_ != 0) {
        parts.push_back("tag=" + std::to_string(tag_));
    }
    if (!accessibility_identifier_.empty()) {
        parts.push_back("key=" + accessibility_identifier_);
    }
    if (isFirstResponder()) {
        parts.push_back("first-responder");
    }
    if (!recognizers_.empty()) {
        std::string names;
        for (auto& r : recognizers_) {
            // Class names joined by commas in the order the recognisers were added.
            names += (names.empty() ? "" : ",") + r->className();
        }
        parts.push_back("gestures=" + names);
    }
}

}  // namespace uikit
