// Touch delivery: hit testing, the responder chain, controls, and the tap
// and long-press recognisers on the run loop's (manual) clock.
#include <gtest/gtest.h>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Application.h"
#include "UIKit/Button.h"
#include "UIKit/Driver.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/Switch.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

// Records the touch calls it gets, optionally handling them itself.
class RecordingView : public View {
  public:
    // log is borrowed and must outlive the view; handles true makes the view keep every touch, so
    // nothing reaches the responders above it.
    RecordingView(std::string name, std::vector<std::string>* log, bool handles)
        : name_(std::move(name)), log_(log), handles_(handles) {}
    // Each override logs its phase first and calls View's default only when record says to pass it
    // on; the expected logs show that default handing the touch to the next responder.
    void touchesBegan(const TouchSet& t, const Event& e) override {
        if (record("began")) {
            View::touchesBegan(t, e);
        }
    }
    void touchesMoved(const TouchSet& t, const Event& e) override {
        if (record("moved")) {
            View::touchesMoved(t, e);
        }
    }
    void touchesEnded(const TouchSet& t, const Event& e) override {
        if (record("ended")) {
            View::touchesEnded(t, e);
        }
    }
    void touchesCancelled(const TouchSet& t, const Event& e) override {
        if (record("cancelled")) {
            View::touchesCancelled(t, e);
        }
    }

  private:
    // True when the touches go on up the chain.
    bool record(const char* what) {
        // Entries read "<name> <phase>", e.g. "inner began", which is the form every expected
        // vector compares against.
        log_->push_back(name_ + " " + what);
        // A handling view returns false, so the base call that would forward the touch is skipped.
        return !handles_;
    }
    std::string name_;
    std::vector<std::string>* log_;
    bool handles_;
};

// Ends the chain in these tests: it logs began, ended and cancelled but not moved, and calls no
// base method, so a touch goes no further.
class RecordingController : public ViewController {
  public:
    explicit RecordingController(std::vector<std::string>* log) : log_(log) {}
    void touchesBegan(const TouchSet&, const Event&) override { log_->push_back("controller began"); }
    void touchesEnded(const TouchSet&, const Event&) override { log_->push_back("controller ended"); }
    void touchesCancelled(const TouchSet&, const Event&) override { log_->push_back("controller cancelled"); }

  private:
    std::vector<std::string>* log_;
};

class TouchTest : public ::testing::Test {
  protected:
    // The manual clock goes on the main run loop before any view or recogniser exists; root_ is
    // the controller's view, and test views are added under it.
    void SetUp() override {
        clock_ = std::make_shared<foundation::ManualClock>();
        foundation::RunLoop::main().setClock(clock_);
        controller_ = std::make_shared<RecordingController>(&log_);
        window_ = Window::create();
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
        root_ = controller_->view();
    }

    // frame is in the parent's coordinates, and log_ collects entries from every view and the
    // controller in the order they arrive.
    std::shared_ptr<RecordingView> addView(const std::string& name, const Rect& frame, View* parent, bool handles) {
        auto view = std::make_shared<RecordingView>(name, &log_, handles);
        view->setFrame(frame);
        parent->addSubview(view);
        return view;
    }

    std::shared_ptr<foundation::ManualClock> clock_;
    std::vector<std::string> log_;
    std::shared_ptr<RecordingController> controller_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<View> root_;
    // Touch points passed to driver_ are in window coordinates.
    Driver driver_;
};

}  // namespace

TEST_F(TouchTest, UnhandledTouchesClimbTheResponderChainToTheController) {
    auto outer = addView("outer", Rect(0, 100, 200, 200), root_.get(), false);
    auto inner = addView("inner", Rect(10, 10, 50, 50), outer.get(), false);
    // outer starts at window y 100, so inner spans x 10–60 and y 110–160; (20,120) hits inner, and
    // with no handler each phase climbs inner, outer, controller.
    driver_.touchDown({20, 120});
    driver_.touchUp({20, 120});
    EXPECT_EQ(log_, (std::vector<std::string>{"inner began", "outer began", "controller began", "inner ended",
                                              "outer ended", "controller ended"}));
    log_.clear();
    // stopper covers window x 100–150 and y 110–160; it handles, so neither outer nor the
    // controller log anything.
    auto stopper = addView("stopper", Rect(100, 10, 50, 50), outer.get(), true);
    driver_.touchDown({110, 120});
    driver_.touchMove({300, 500});  // a touch stays with the view it first hit
    driver_.touchUp({300, 500});
    // The move and lift at (300,500) fall outside stopper, yet both still go to it.
    EXPECT_EQ(log_, (std::vector<std::string>{"stopper began", "stopper moved", "stopper ended"}));
}

TEST_F(TouchTest, ControlsHandleTheirTouchesAndFireOnLiftInside) {
    // The button spans window x 10–110 and y 110–150, so (20,120) lands on it.
    auto outer = addView("outer", Rect(0, 100, 300, 300), root_.get(), false);
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(std::string("Go"), ControlState::Normal);
    button->setFrame(Rect(10, 10, 100, 40));
    outer->addSubview(button);
    int pressed = 0;
    button->addAction(ControlEvent::TouchUpInside, [&](Control&) { ++pressed; });
    std::string error;
    // tap reports why it could not deliver through error; ASSERT stops the test there rather than
    // checking a press that never happened.
    ASSERT_TRUE(driver_.tap(button, &error)) << error;
    EXPECT_EQ(pressed, 1);
    // outer records but does not handle, so an empty log shows the button's touches never reached
    // outer or the controller.
    EXPECT_TRUE(log_.empty()) << "a control passes nothing on";
    driver_.touchDown({20, 120});
    EXPECT_TRUE(button->isHighlighted());
    // (290,390) is still inside outer but outside the button: the lift sends no TouchUpInside and
    // the highlight clears.
    driver_.touchUp({290, 390});  // lifted far outside
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(button->isHighlighted());

    // Each tap flips the switch and fires ValueChanged once: on after the first tap, off after the
    // second, two changes.
    auto toggle = std::make_shared<Switch>();
    toggle->setFrame(Rect(10, 100, 51, 31));
    outer->addSubview(toggle);
    int changes = 0;
    toggle->addAction(ControlEvent::ValueChanged, [&](Control&) { ++changes; });
    ASSERT_TRUE(driver_.tap(toggle, &error)) << error;
    EXPECT_TRUE(toggle->isOn());
    ASSERT_TRUE(driver_.tap(toggle, &error)) << error;
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(changes, 2);
}

TEST_F(TouchTest, TapRecogniserFiresOnLiftAndCancelsTheViewsTouch) {
    auto target = addView("target", Rect(0, 100, 100, 100), root_.get(), true);
    int taps = 0;
    // The action runs with the recogniser in Ended and view() set to the view it was added to.
    target->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& r) {
        EXPECT_EQ(r.state(), GestureRecognizerState::Ended);
        EXPECT_EQ(r.view(), target.get());
        ++taps;
    }));
    driver_.touchDown({50, 150});
    EXPECT_EQ(taps, 0);
    // A lift 2 points right and 1 point down still counts as a tap; the recogniser fires at the
    // lift, and the view's touch is then cancelled instead of ended.
    driver_.touchUp({52, 151});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"target began", "target cancelled"}));

    log_.clear();
    driver_.touchDown({50, 150});
    // A 30-point move ends the tap; the recogniser fails and the view gets its moved and ended
    // calls as usual.
    driver_.touchMove({80, 150});  // moved too far for a tap
    driver_.touchUp({80, 150});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"target began", "target moved", "target ended"}));
}

TEST_F(TouchTest, TapOnAButtonIsTheButtonsNotTheTapRecognisersAbove) {
    int background_taps = 0;
    root_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++background_taps; }));
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(std::string("Go"), ControlState::Normal);
    button->setFrame(Rect(10, 100, 100, 40));
    root_->addSubview(button);
    int pressed = 0;
    button->addAction(ControlEvent::TouchUpInside, [&](Control&) { ++pressed; });
    std::string error;
    // Tapping the button runs only its action, although the tap recogniser sits on the root that
    // contains the button.
    ASSERT_TRUE(driver_.tap(button, &error)) << error;
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(background_taps, 0);
    // (300,600) is beside the button's x 10–110, so the root is hit and its recogniser takes the
    // tap.
    driver_.touchDown({300, 600});
    driver_.touchUp({300, 600});
    EXPECT_EQ(background_taps, 1) << "a tap beside the button is the background's";
}

TEST_F(TouchTest, LongPressFiresAtItsMinimumDurationAndCancelsTheTouches) {
    // display fills the window and handles; strip covers its bottom 60 points (y 784–844) and
    // passes touches up to display.
    auto display = addView("display", Rect(0, 0, 390, 844), root_.get(), true);
    auto strip = addView("strip", Rect(0, 784, 390, 60), display.get(), false);
    std::vector<GestureRecognizerState> states;
    auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) { states.push_back(r.state()); });
    press->setMinimumPressDuration(0.5);
    strip->addGestureRecognizer(press);
    int taps = 0;
    display->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));

    driver_.touchDown({100, 800});
    EXPECT_EQ(log_, (std::vector<std::string>{"strip began", "display began"}));
    // 0.499 plus 0.001 is exactly the 0.5 s minimum: nothing fires before that point, and Began
    // fires at it.
    driver_.advance(0.499);
    EXPECT_TRUE(states.empty()) << "not yet at 0.499 s";
    driver_.advance(0.001);
    ASSERT_EQ(states, std::vector<GestureRecognizerState>{GestureRecognizerState::Began}) << "at exactly 0.5 s";
    // Once the press begins, the touch is cancelled in chain order, strip first, then display.
    EXPECT_EQ(log_, (std::vector<std::string>{"strip began", "display began", "strip cancelled", "display cancelled"}))
            << "the views' touches are cancelled along the chain";
    // After recognition, the move reports Changed and the lift Ended, while the log stays at its
    // four entries.
    driver_.touchMove({120, 805});
    driver_.touchUp({120, 805});
    EXPECT_EQ(states, (std::vector<GestureRecognizerState>{GestureRecognizerState::Began, GestureRecognizerState::Changed,
                                                           GestureRecognizerState::Ended}));
    EXPECT_EQ(log_.size(), 4u) << "the views see nothing more of that touch";
    EXPECT_EQ(taps, 0) << "the tap recogniser failed when the long press won";

    // A shorter press is an ordinary touch for the views (and a tap).
    log_.clear();
    states.clear();
    // 0.3 s is under the 0.5 s minimum, so the long press never begins; the lift lets the
    // display's tap succeed, and advancing 1 s afterwards shows no late firing.
    driver_.touchDown({100, 800});
    driver_.advance(0.3);
    driver_.touchUp({100, 800});
    driver_.advance(1);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"strip began", "display began", "strip cancelled", "display cancelled"}))
            << "the tap took it at the lift";

    // Moving away before the time is up makes it fail.
    log_.clear();
    // A 20-point move before the time is up fails the press, so the 1 s advance fires nothing.
    driver_.touchDown({100, 800});
    driver_.touchMove({100, 820});
    driver_.advance(1);
    driver_.touchUp({100, 820});
    EXPECT_TRUE(states.empty());
}

TEST_F(TouchTest, DriverLongPressUsesTheManualClock) {
    // No minimum duration is set here, yet Began is expected 0.5 s after the start, the
    // recogniser's default.
    auto strip = addView("strip", Rect(0, 784, 390, 60), root_.get(), true);
    double fired_at = -1;
    auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) {
        if (r.state() == GestureRecognizerState::Began) {
            fired_at = clock_->now();
        }
    });
    strip->addGestureRecognizer(press);
    double start = clock_->now();
    std::string error;
    // longPress holds for 0.8 s, past the 0.5 s default, so Began comes mid-hold; fired_at stays
    // -1 if it never does.
    ASSERT_TRUE(driver_.longPress(strip, 0.8, &error)) << error;
    EXPECT_DOUBLE_EQ(fired_at - start, 0.5);
}

TEST_F(TouchTest, TwoFingersEachGoToTheViewTheyHit) {
    auto left = addView("left", Rect(0, 100, 100, 100), root_.get(), true);
    auto right = addView("right", Rect(200, 100, 100, 100), root_.get(), true);
    // The second argument identifies the finger; each finger is hit tested on its own at
    // touch-down.
    driver_.touchDown({50, 150}, 1);
    driver_.touchDown({250, 150}, 2);
    driver_.touchUp({50, 150}, 1);
    driver_.touchUp({250, 150}, 2);
    // The log keeps event order, and each finger's began and ended go only to the view it first
    // hit.
    EXPECT_EQ(log_, (std::vector<std::string>{"left began", "right began", "left ended", "right ended"}));
    // Once both fingers lift, the application tracks no touches.
    EXPECT_FALSE(Application::shared().hasActiveTouches());
}
