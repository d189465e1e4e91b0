#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/Geometry.h"

namespace uikit {

class AlertController;
class View;
class Window;

// Drives the app's key window as a person would: finds controls by what
// they show, taps, types, presses long, answers alerts, lets time pass, and
// shows the screen as text (dump) or as a picture (snapshot). Used by tests
// and by the terminal prompt. Main thread only.
class Driver {
  public:
    Window* window() const;
    // Runs the pending layout of the key window.
    void layout() const;

    // ---- finding (visible views; the top-most presentation first)
    // A view that shows `text` exactly: a label's text, a button's title or
    // image name, a text field's text or placeholder, an image view's image
    // name, a text view's text. Without such a view: one that shows `text`
    // as one of its lines ("[Click to Cancel]" of a three-line label).
    std::shared_ptr<View> find(const std::string& text) const;
    std::vector<std::shared_ptr<View>> findAll(const std::string& text) const;
    // The widget bound to a settings key (its accessibility identifier).
    std::shared_ptr<View> findByOptionKey(const std::string& key) const;
    // A target as the prompt names one: "key:NAME" (option key), "@N" (line
    // N of the last dump) or the shown text.
    std::shared_ptr<View> resolve(const std::string& target, std::string* error) const;

    // ---- acting
    // Touches the view's centre and lifts (scrolling it into view first);
    // fails when something else is on top there.
    bool tap(const std::shared_ptr<View>& view, std::string* error);
    bool tap(const std::string& target, std::string* error);
    // Makes the view the first responder (by a tap when needed) and types
    // `text` at the end; "\n" is the return key.
    bool type(const std::shared_ptr<View>& view, const std::string& text, std::string* error);
    // As `type`, after deleting what the field held.
    bool replaceText(const std::shared_ptr<View>& view, const std::string& text, std::string* error);
    // Holds a finger on the view for `seconds` of the run loop's clock (by
    // advancing a manual clock, or by waiting on the real one), then lifts.
    bool longPress(const std::shared_ptr<View>& view, double seconds, std::string* error);
    // Fingers at window points.
    void touchDown(Point point, int finger = 1);
    void touchMove(Point point, int finger = 1);
    void touchUp(Point point, int finger = 1);

    // ---- alerts
    // The alert on top, if one is shown.
    AlertController* alert() const;
    // "title | message | [action] [action]" of the alert on top; empty when none.
    std::string alertText() const;
    // Taps the action of that title on the alert on top.
    bool answer(const std::string& actionTitle, std::string* error);

    // ---- time
    // Moves a manual run-loop clock on, stopping at each timer that falls due
    // on the way to run it at its own time; false (and nothing happens) when
    // the main run loop runs on the real clock.
    bool advance(double seconds);
    // Runs the main run loop until nothing is queued or due now.
    void settle();
    // Runs the main run loop until `condition` holds, for at most
    // `realTimeoutSeconds` of real time.
    bool runUntil(const std::function<bool()>& condition, double realTimeoutSeconds = 10);

    // ---- showing
    // The view tree as text, one line per view: "@N Class (x,y wxh) ...".
    std::string dump() const;
    // Draws the screen into a PNG file at `scale` pixels per point.
    bool snapshot(const std::string& path, std::string* error, double scale = 2) const;

  private:
    bool ensureTappable(const std::shared_ptr<View>& view, Point* point, std::string* error);

    mutable std::vector<std::weak_ptr<View>> dumped_;
};

}  // namespace uikit
