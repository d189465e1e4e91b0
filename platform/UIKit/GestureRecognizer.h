#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/RunLoop.h"
#include "UIKit/Touch.h"

namespace uikit {

class View;

enum class GestureRecognizerState : int {
    Possible = 0,
    Began = 1,
    Changed = 2,
    Ended = 3,  // also "recognised" for a discrete gesture such as a tap
    Cancelled = 4,
    Failed = 5,
};

// Watches the touches that hit its view (or the view's subviews) and fires
// its actions when they make its gesture. Recognisers see a touch before the
// views do. When one recognises, the other recognisers of those touches
// fail, and (cancelsTouchesInView) the views get touchesCancelled and see no
// more of them. Main thread only.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
  public:
    using Action = std::function<void(GestureRecognizer& recognizer)>;

    explicit GestureRecognizer(Action action = nullptr);
    virtual ~GestureRecognizer();

    void addAction(Action action);
    GestureRecognizerState state() const { return state_; }
    View* view() const;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool cancelsTouchesInView() const { return cancels_touches_in_view_; }
    void setCancelsTouchesInView(bool cancels) { cancels_touches_in_view_ = cancels; }
    // The first tracked touch's location (or the last one's) in `view`'s
    // coordinates (window coordinates for null).
    Point locationInView(const View* view) const;
    virtual std::string className() const;

    // ---- driven by the application's touch delivery
    // Whether it takes part in a touch that hit `hitView`.
    virtual bool shouldReceiveTouch(const View* hitView) const;
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    // Another recogniser of the same touches recognised first.
    void failBecauseOtherRecognized();
    // Back to Possible once all its touches are gone.
    void reset();
    const TouchSet& trackedTouches() const { return tracked_; }
    void attachToView(const std::shared_ptr<View>& view);

  protected:
    // Moves to `state`; Began, Changed, Ended and Cancelled send the actions,
    // and the first Began or Ended makes the touches this recogniser's.
    void setState(GestureRecognizerState state);
    virtual void didReset() {}

  private:
    std::vector<Action> actions_;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    std::weak_ptr<View> view_;
    bool enabled_ = true;
    bool cancels_touches_in_view_ = true;
    TouchSet tracked_;
    Point last_location_;
};

// A single tap: recognised when the finger lifts within 10 points of where it
// went down. A tap recogniser above a control or a text input leaves the tap
// to it, as the platform does for buttons and switches.
class TapGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;

    bool shouldReceiveTouch(const View* hitView) const override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

  private:
    Point start_;
};

// A press held still (within allowableMovement) for minimumPressDuration on
// the main run loop's clock: Began then, Changed while it moves, Ended when
// it lifts. Lifting or moving away earlier makes it fail.
class LongPressGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;
    ~LongPressGestureRecognizer() override;

    double minimumPressDuration() const { return minimum_press_duration_; }
    void setMinimumPressDuration(double seconds) { minimum_press_duration_ = seconds; }
    double allowableMovement() const { return allowable_movement_; }
    void setAllowableMovement(double points) { allowable_movement_ = points; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

  protected:
    void didReset() override;

  private:
    void cancelTimer();
    void pressHeld();

    double minimum_press_duration_ = 0.5;
    double allowable_movement_ = 10;
    Point start_;
    foundation::RunLoop::TimerId timer_ = 0;
};

}  // namespace uikit
