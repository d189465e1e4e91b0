/*
 * Drives the key window on a person's behalf. Finding walks the window's layers from the top-most
 * one down and skips views that are not shown. Acting goes through Application's touch and typing
 * entry points, then calls settle, so queued work and timers have run and layout is current before
 * the next lookup. Alerts are looked for in the key window first, then in other visible windows.
 * dump records a weak reference for each line in dumped_, and resolve reads it back, so an "@N"
 * target refers to the most recent dump.
 */
#include "UIKit/Driver.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Button.h"
#include "UIKit/ImageView.h"
#include "UIKit/Label.h"
#include "UIKit/ScrollView.h"
#include "UIKit/Snapshot.h"
#include "UIKit/TextField.h"
#include "UIKit/TextView.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// A view that is hidden or nearly transparent counts as not shown, and the walk skips its whole
// subtree.
bool isShown(const View& view) {
    return !view.isHidden() && view.alpha() >= 0.01;
}

// The text a view shows, for matching by lines.
std::string shownText(const View& view) {
    // Text fields are left out, so a field's text is never matched line by line.
    if (auto* button = dynamic_cast<const Button*>(&view)) {
        return button->currentTitle();
    }
    if (auto* label = dynamic_cast<const Label*>(&view)) {
        return label->text();
    }
    if (auto* text_view = dynamic_cast<const TextView*>(&view)) {
        return text_view->text();
    }
    return "";
}

// Compares each "\n"-separated piece of the shown text with `line`: "A\nB" matches "B" on its
// second piece. An empty `line` never matches.
bool showsLine(const View& view, const std::string& line) {
    std::string text = shownText(view);
    size_t start = 0;
    while (start <= text.size() && !line.empty()) {
        size_t end = text.find('\n', start);
        if (text.compare(start, end == std::string::npos ? std::string::npos : end - start, line) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

bool shows(const View& view, const std::string& text) {
    if (auto* button = dynamic_cast<const Button*>(&view)) {
        return button->currentTitle() == text || (button->currentImage() && button->currentImage()->name() == text);
    }
    if (auto* label = dynamic_cast<const Label*>(&view)) {
        return label->text() == text;
    }
    if (auto* field = dynamic_cast<const TextField*>(&view)) {
        // A secure field can match only by its placeholder, never by what was typed into it.
        return (!field->isSecureTextEntry() && field->text() == text) || field->placeholder() == text;
    }
    if (auto* text_view = dynamic_cast<const TextView*>(&view)) {
        return text_view->text() == text;
    }
    if (auto* image = dynamic_cast<const ImageView*>(&view)) {
        return image->image() && image->image()->name() == text;
    }
    return false;
}

// The window's layers (root view, presented views), the top-most first,
// each walked in tree order.
void visitTopMostFirst(Window& window, const std::function<bool(const std::shared_ptr<View>&)>& visit) {
    // Returning true ends the whole traversal, either because the visitor found its view or
    // because a deeper walk did.
    std::function<bool(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& view) {
        if (!isShown(*view)) {
            return false;
        }
        if (visit(view)) {
            return true;
        }
        // Iterates over a copy of the subview list, so a visitor that changes the tree does not
        // disturb the loop.
        for (const auto& child : std::vector<std::shared_ptr<View>>(view->subviews())) {
            if (walk(child)) {
                return true;
            }
        }
        return false;
    };
    // Layers are walked last subview first, so a presented view's controls come before those of
    // the root view beneath it.
    const auto layers = window.subviews();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (walk(*it)) {
            return;
        }
    }
}

// Null when the main run loop uses a clock other than a ManualClock; advance, longPress and
// runUntil branch on this.
foundation::ManualClock* manualClock() {
    return dynamic_cast<foundation::ManualClock*>(foundation::RunLoop::main().clock().get());
}

std::string frameText(const Rect& r) {
    char text[96];
    // Comparing with zero turns a negative zero into 0.0, so "%g" never prints "-0".
    snprintf(text, sizeof(text), "(%g,%g %gx%g)", r.minX() == 0 ? 0.0 : r.minX(), r.minY() == 0 ? 0.0 : r.minY(),
             r.width(), r.height());
    return text;
}

}  // namespace

Window* Driver::window() const {
    return Application::shared().keyWindow();
}

void Driver::layout() const {
    if (Window* w = window()) {
        w->layoutIfNeeded();
    }
}

// ---- finding

std::vector<std::shared_ptr<View>> Driver::findAll(const std::string& text) const {
    std::vector<std::shared_ptr<View>> found;
    std::vector<std::shared_ptr<View>> by_line;
    if (Window* w = window()) {
        layout();
        // The visitor always returns false, so every shown view is checked. Exact matches win, and
        // views that match on one line are used only when there is no exact match.
        visitTopMostFirst(*w, [&](const std::shared_ptr<View>& v) {
            if (shows(*v, text)) {
                found.push_back(v);
            } else if (showsLine(*v, text)) {
                by_line.push_back(v);
            }
            return false;
        });
    }
    return found.empty() ? by_line : found;
}

std::shared_ptr<View> Driver::find(const std::string& text) const {
    std::vector<std::shared_ptr<View>> all = findAll(text);
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<View> Driver::findByOptionKey(const std::string& key) const {
    std::shared_ptr<View> found;
    if (Window* w = window()) {
        layout();
        visitTopMostFirst(*w, [&](const std::shared_ptr<View>& v) {
            // An empty key matches nothing, even a view whose identifier is empty.
            if (!key.empty() && v->accessibilityIdentifier() == key) {
                found = v;
                return true;
            }
            return false;
        });
    }
    return found;
}

std::shared_ptr<View> Driver::resolve(const std::string& target, std::string* error) const {
    std::shared_ptr<View> view;
    if (target.rfind("key:", 0) == 0) {
        view = findByOptionKey(target.substr(4));
    } else if (target.size() > 1 && target[0] == '@' && target.find_first_not_of("0123456789", 1) == std::string::npos) {
        size_t index = std::stoul(target.substr(1));
        if (index < dumped_.size()) {
            view = dumped_[index].lock();
        }
    } else {
        view = find(target);
    }
    // `error` is written only on failure, and it must point to a string.
    if (!view) {
        *error = "nothing shows \"" + target + "\"";
    }
    return view;
}

// ---- acting

bool Driver::ensureTappable(const std::shared_ptr<View>& view, Point* point, std::string* error) {
    Window* w = window();
    // The view must belong to the current key window, not just any window.
    if (!w || !view || view->window() != w) {
        *error = "that is not on the screen";
        return false;
    }
    layout();
    // Scroll it into view, nearest scroll view first, as a person would.
    for (View* v = view->superview(); v; v = v->superview()) {
        if (auto* scroll = dynamic_cast<ScrollView*>(v)) {
            scroll->scrollRectToVisible(view->convertRect(view->bounds(), scroll), false);
        }
    }
    Rect b = view->bounds();
    *point = view->convertPoint(Point{b.midX(), b.midY()}, nullptr);
    if (!w->bounds().contains(*point)) {
        *error = view->className() + " is outside the screen at " + toString(*point);
        return false;
    }
    // The hit at the centre must be the view, one of its descendants (such as a button's inner
    // label) or one of its ancestors. Anything else means something covers it.
    View* hit = w->hitTest(*point);
    if (!hit || !(hit == view.get() || hit->isDescendantOf(view.get()) || view->isDescendantOf(hit))) {
        *error = view->className() + " is covered by " + (hit ? hit->className() : std::string("nothing that takes touches"));
        return false;
    }
    return true;
}

bool Driver::tap(const std::shared_ptr<View>& view, std::string* error) {
    Point p;
    if (!ensureTappable(view, &p, error)) {
        return false;
    }
    touchDown(p);
    touchUp(p);
    settle();
    return true;
}

bool Driver::tap(const std::string& target, std::string* error) {
    std::shared_ptr<View> view = resolve(target, error);
    return view && tap(view, error);
}

bool Driver::type(const std::shared_ptr<View>& view, const std::string& text, std::string* error) {
    if (!view) {
        *error = "nothing to type into";
        return false;
    }
    // Taps only when the view is not already first responder. A tap that still leaves it without
    // focus is reported as a view that takes no text.
    if (!view->isFirstResponder() && !tap(view, error)) {
        return false;
    }
    if (!view->isFirstResponder()) {
        *error = view->className() + " does not take text";
        return false;
    }
    Application::shared().typeText(text);
    settle();
    return true;
}

bool Driver::replaceText(const std::shared_ptr<View>& view, const std::string& text, std::string* error) {
    // Typing "" only gives the view focus.
    if (!type(view, "", error)) {
        return false;
    }
    if (auto* settable = dynamic_cast<TextSettable*>(view.get())) {
        // Sends one backward delete per character of the current text, counted as UTF-8
        // characters: "café" takes four.
        for (size_t n = characterCount(settable->text()); n > 0; --n) {
            Application::shared().typeDeleteBackward();
        }
    }
    return type(view, text, error);
}

bool Driver::longPress(const std::shared_ptr<View>& view, double seconds, std::string* error) {
    Point p;
    if (!ensureTappable(view, &p, error)) {
        return false;
    }
    touchDown(p);
    // On the real clock, the run loop runs for that many seconds while the finger stays down.
    if (!advance(seconds)) {
        foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, seconds, false);
    }
    touchUp(p);
    settle();
    return true;
}

void Driver::touchDown(Point point, int finger) {
    Application::shared().touchDown(finger, point);
}

void Driver::touchMove(Point point, int finger) {
    Application::shared().touchMove(finger, point);
}

void Driver::touchUp(Point point, int finger) {
    Application::shared().touchUp(finger, point);
}

// ---- alerts

namespace {

// Returns the top-most layer whose view controller is an AlertController.
AlertController* alertIn(Window& w) {
    const auto layers = w.subviews();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (auto* alert = dynamic_cast<AlertController*>((*it)->viewController())) {
            return alert;
        }
    }
    return nullptr;
}

}  // namespace

AlertController* Driver::alert() const {
    // The key window's first; an alert may also stand in another visible
    // window, such as the main window while a mirror window is in front.
    if (Window* w = window()) {
        if (AlertController* found = alertIn(*w)) {
            return found;
        }
    }
    for (const auto& w : Application::shared().windows()) {
        // Skips the key window, already searched, and any window that is not visible.
        if (w.get() != window() && w->isVisible()) {
            if (AlertController* found = alertIn(*w)) {
                return found;
            }
        }
    }
    return nullptr;
}

std::string Driver::alertText() const {
    AlertController* a = alert();
    if (!a) {
        return "";
    }
    // For example "Quit? | Unsaved changes | [Cancel] [Quit]".
    std::string text = a->title() + " | " + a->message() + " |";
    for (const auto& action : a->actions()) {
        text += " [" + action->title() + "]";
    }
    return text;
}

bool Driver::answer(const std::string& actionTitle, std::string* error) {
    AlertController* a = alert();
    if (!a) {
        *error = "no alert is shown";
        return false;
    }
    for (const auto& action : a->actions()) {
        if (action->title() == actionTitle) {
            View* button = a->buttonForAction(action.get());
            if (!button) {
                return false;
            }
            // An alert in a window behind: a person clicks into that window,
            // answers, and goes back to the window that was in front.
            Window* alert_window = button->window();
            Window* front = window();
            // Remembers the front window so that, after tapping in a window behind it, focus can
            // go back to it.
            std::shared_ptr<View> keep_front = front ? front->sharedView() : nullptr;
            if (alert_window && alert_window != front) {
                alert_window->makeKeyWindow();
            }
            bool tapped = tap(button->sharedView(), error);
            // Restores focus only when the tap changed the key window and the old front window is
            // still visible.
            if (keep_front && Application::shared().keyWindow() != front &&
                static_cast<Window*>(keep_front.get())->isVisible()) {
                static_cast<Window*>(keep_front.get())->makeKeyWindow();
            }
            return tapped;
        }
    }
    *error = "the alert has no \"" + actionTitle + "\"; it offers:";
    // The error lists the titles the alert does offer, in the same bracketed form as alertText.
    for (const auto& action : a->actions()) {
        *error += " [" + action->title() + "]";
    }
    return false;
}

// ---- time

bool Driver::advance(double seconds) {
    foundation::ManualClock* clock = manualClock();
    if (!clock) {
        return false;
    }
    // Step from one due timer to the next, so that each fires at its own
    // time (a long press at its minimum duration, not at the end).
    settle();
    // A negative duration counts as zero.
    const double target = clock->now() + std::max(0.0, seconds);
    while (true) {
        std::optional<double> next = foundation::RunLoop::main().nextTimerDeadline();
        // For example, with now at 0, a target of 1 and a timer due at 0.4, the clock steps to
        // 0.4, settles, and then moves on to 1. An overdue deadline is clamped to now, so the
        // clock never runs backwards.
        double to = next && *next <= target ? std::max(*next, clock->now()) : target;
        clock->advance(to - clock->now());
        settle();
        if (to >= target) {
            return true;
        }
    }
}

void Driver::settle() {
    int quiet = 0;
    // Stops after two runs in a row that handle no source. The cap of 10000 runs still returns if
    // the loop never goes quiet.
    for (int i = 0; i < 10000 && quiet < 2; ++i) {
        foundation::RunLoopResult result =
                foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0, true);
        quiet = result == foundation::RunLoopResult::HandledSource ? 0 : quiet + 1;
    }
    layout();
}

bool Driver::runUntil(const std::function<bool()>& condition, double realTimeoutSeconds) {
    // The timeout is measured in real time, whichever clock the run loop uses.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realTimeoutSeconds);
    while (true) {
        settle();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A manual clock is not moved on by waiting, so the loop only sleeps. On the real clock it
        // waits in the run loop for up to 5 ms instead.
        if (manualClock()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0.005, true);
        }
    }
}

// ---- showing

std::string Driver::dump() const {
    // Cleared on every dump, so each "@N" printed below is the index of its entry in dumped_.
    dumped_.clear();
    Window* w = window();
    if (!w) {
        return "(no key window)\n";
    }
    layout();
    std::string out;
    std::function<void(const std::shared_ptr<View>&, int)> visit = [&](const std::shared_ptr<View>& view, int depth) {
        char index[16];
        // The index is left-aligned in three columns, so the tree's indentation lines up until
        // there are 1000 lines.
        snprintf(index, sizeof(index), "@%-3zu ", dumped_.size());
        dumped_.push_back(view);
        std::string line = index + std::string(static_cast<size_t>(depth) * 2, ' ') + view->className() + " " +
                           frameText(view->frame());
        if (ViewController* controller = view->viewController()) {
            line += " vc=" + controller->className();
            if (!controller->title().empty()) {
                line += " title=" + quoted(controller->title());
            }
        }
        std::vector<std::string> parts;
        view->describe(parts, view->effectiveStyle());
        for (const auto& part : parts) {
            line += " " + part;
        }
        out += line + "\n";
        // A hidden view gets its own line, but its subviews are neither printed nor indexed.
        if (view->isHidden()) {
            return;
        }
        for (const auto& child : std::vector<std::shared_ptr<View>>(view->subviews())) {
            visit(child, depth + 1);
        }
    };
    visit(w->sharedView(), 0);
    return out;
}

bool Driver::snapshot(const std::string& path, std::string* error, double scale) const {
    Window* w = window();
    if (!w) {
        *error = "no key window";
        return false;
    }
    layout();
    // Layout runs first, so the picture matches what dump and find would report.
    return snapshotWindow(*w, path, scale, error);
}

}  // namespace uikit
