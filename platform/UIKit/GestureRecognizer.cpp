/*
 * Recognisers collect the touches from touchesBegan, follow them and move through states with
 * setState. setState reports the first recognition to the application and then runs the actions;
 * failing runs none. reset is the only way back to Possible. Tap and long press compare each
 * touch's travel from its starting point; a long press also posts a run-loop timer, cancelled by
 * didReset whenever it fails or resets.
 */
#include "UIKit/GestureRecognizer.h"

#include <cmath>

#include "UIKit/Application.h"
#include "UIKit/Control.h"
#include "UIKit/View.h"

namespace uikit {

namespace {

// Straight-line distance in points from where the tap began.
constexpr double kTapSlop = 10;

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

GestureRecognizer::GestureRecognizer(Action action) {
    addAction(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addAction(Action action) {
    if (action) {
        actions_.push_back(std::move(action));
    }
}

View* GestureRecognizer::view() const {
    return view_.lock().get();
}

void GestureRecognizer::attachToView(const std::shared_ptr<View>& view) {
    view_ = view;
}

std::string GestureRecognizer::className() const {
    if (dynamic_cast<const TapGestureRecognizer*>(this)) {
        return "UITapGestureRecognizer";
    }
    if (dynamic_cast<const LongPressGestureRecognizer*>(this)) {
        return "UILongPressGestureRecognizer";
    }
    return "UIGestureRecognizer";
}

Point GestureRecognizer::locationInView(const View* view) const {
    // reset clears the tracked touches, so the location then comes from last_location_, which
    // reset and touchesEnded keep up to date.
    Point window_point = tracked_.empty() ? last_location_ : tracked_.front()->locationInWindow;
    return view ? view->convertPointFrom(window_point, nullptr) : window_point;
}

bool GestureRecognizer::shouldReceiveTouch(const View* hitView) const {
    (void)hitView;
    return enabled_;
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    (void)event;
    for (auto& t : touches) {
        // Touches are kept until reset, so the count in subclasses covers every touch since the
        // last reset.
        tracked_.push_back(t);
    }
}

void GestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    (void)touches;
    (void)event;
}

void GestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    (void)event;
    if (!touches.empty()) {
        // The touch stays tracked; only where it lifted is noted.
        last_location_ = touches.front()->locationInWindow;
    }
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event) {
    (void)touches;
    (void)event;
    // A recognised gesture ends as Cancelled, which runs the actions; one still Possible becomes
    // Failed; Ended, Failed and Cancelled stay as they are.
    if (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Cancelled);
    } else if (state_ == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

void GestureRecognizer::failBecauseOtherRecognized() {
    if (state_ == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

void GestureRecognizer::reset() {
    if (!tracked_.empty()) {
        last_location_ = tracked_.front()->locationInWindow;
    }
    tracked_.clear();
    // The state is set directly, so resetting runs no actions and tells the application nothing.
    state_ = GestureRecognizerState::Possible;
    didReset();
}

void GestureRecognizer::setState(GestureRecognizerState state) {
    GestureRecognizerState old = state_;
    state_ = state;
    // Failed runs no actions and reports nothing; didReset lets a long press stop its timer.
    if (state == GestureRecognizerState::Failed) {
        didReset();
        return;
    }
    // Keeps this alive while actions run, in case one drops the last owner; the recogniser must
    // already be owned by a shared_ptr.
    std::shared_ptr<GestureRecognizer> keep = shared_from_this();
    // Only leaving Possible counts: a tap's Possible to Ended reports once, and a long press
    // reports at Began but not at its later Changed or Ended.
    bool recognized_now = old == GestureRecognizerState::Possible &&
                          (state == GestureRecognizerState::Began || state == GestureRecognizerState::Ended);
    if (recognized_now) {
        Application::shared().gestureRecognizerDidRecognize(this);
    }
    // Loops over a copy, so an action that adds actions does not disturb the loop.
    auto actions = actions_;
    for (auto& action : actions) {
        action(*this);
    }
}

// ---- tap

bool TapGestureRecognizer::shouldReceiveTouch(const View* hitView) const {
    if (!GestureRecognizer::shouldReceiveTouch(hitView)) {
        return false;
    }
    // Walks from the hit view up to the recogniser's view, not including it; a control or text
    // input on that path keeps the tap for itself.
    for (const View* v = hitView; v && v != view(); v = v->superview()) {
        if (dynamic_cast<const Control*>(v) || v->isTextInput()) {
            return false;
        }
    }
    return true;
}

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    // A second finger anywhere since the last reset makes the tap fail.
    if (trackedTouches().size() > 1) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    start_ = touches.front()->locationInWindow;
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    (void)event;
    // Only the first moved touch is checked, and the limit is strict: moving from (0,0) to (6,8)
    // is exactly 10 points, so the tap can still succeed.
    if (state() == GestureRecognizerState::Possible && distance(touches.front()->locationInWindow, start_) > kTapSlop) {
        setState(GestureRecognizerState::Failed);
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    if (state() == GestureRecognizerState::Possible) {
        if (distance(touches.front()->locationInWindow, start_) > kTapSlop) {
            setState(GestureRecognizerState::Failed);
        } else {
            setState(GestureRecognizerState::Ended);
        }
    }
}

void TapGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

// ---- long press

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
    cancelTimer();
}

void LongPressGestureRecognizer::cancelTimer() {
    // A timer_ of 0 means no timer is pending.
    if (timer_) {
        foundation::RunLoop::main().cancel(timer_);
        timer_ = 0;
    }
}

void LongPressGestureRecognizer::didReset() {
    cancelTimer();
}

void LongPressGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    // A second finger fails only a press still in Possible; a press that has begun ignores it.
    if (trackedTouches().size() > 1) {
        if (state() == GestureRecognizerState::Possible) {
            setState(GestureRecognizerState::Failed);
        }
        return;
    }
    start_ = touches.front()->locationInWindow;
    // Any timer from an earlier press is cancelled before a new one is posted.
    cancelTimer();
    // The callback holds only a weak pointer, so a pending timer does not keep the recogniser
    // alive; if it is gone, the callback does nothing.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    timer_ = foundation::RunLoop::main().postAfter(minimum_press_duration_, [weak] {
        if (auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock())) {
            // The timer has fired, so its id is cleared before pressHeld, which a later
            // cancelTimer would otherwise try to cancel.
            self->timer_ = 0;
            self->pressHeld();
        }
    });
}

void LongPressGestureRecognizer::pressHeld() {
    if (state() == GestureRecognizerState::Possible && !trackedTouches().empty()) {
        setState(GestureRecognizerState::Began);
    }
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    (void)event;
    if (state() == GestureRecognizerState::Possible) {
        // Before the timer fires, moving more than allowableMovement fails the press; after Began,
        // any move sends Changed with no distance check.
        if (distance(touches.front()->locationInWindow, start_) > allowable_movement_) {
            setState(GestureRecognizerState::Failed);
        }
    } else if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    if (state() == GestureRecognizerState::Possible) {
        // Lifting before the timer fires fails the press, and didReset then cancels the timer.
        setState(GestureRecognizerState::Failed);
    } else if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Ended);
    }
}

void LongPressGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

}  // namespace uikit
