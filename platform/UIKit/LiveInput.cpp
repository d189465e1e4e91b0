/*
 * Turns SDL key, text and wheel events into calls on the view model. A key goes first to an alert
 * on top (Return, Enter, Escape), then to the window-wide keys (Backspace, Return, Tab), and last
 * to the editing keys of a KeyboardEditable first responder, where Ctrl+C, Ctrl+X and Ctrl+V reach
 * the pasteboard. Tab walks the window's shown text inputs in tree order and wraps at either end.
 * The wheel looks for the deepest shown scroll view under the point, front to back, and moves its
 * offset within its content. Before a call that may act on a view or controller, the code holds a
 * shared pointer to it.
 */
#include "UIKit/LiveInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Pasteboard.h"
#include "UIKit/ScrollView.h"
#include "UIKit/TextField.h"
#include "UIKit/TextView.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// Shown means that neither the view nor any ancestor is hidden or nearly transparent (alpha below
// 0.01). The tab order needs this filter because collectTextInputs prunes hidden subtrees but
// never looks at alpha, nor at ancestors above the view it starts from.
bool shown(const View& view) {
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() < 0.01) {
            return false;
        }
    }
    return true;
}

// Depth-first, with a parent before its children and children in subviews order, so `out` comes
// out in tab order. A hidden view is skipped together with its whole subtree.
void collectTextInputs(View& view, std::vector<View*>& out) {
    if (view.isHidden()) {
        return;
    }
    if (view.isTextInput() && view.canBecomeFirstResponder() && view.isUserInteractionEnabled()) {
        out.push_back(&view);
    }
    // Iterates over a copy of the subviews list, holding each child by a shared pointer while it
    // is visited.
    for (const auto& child : std::vector<std::shared_ptr<View>>(view.subviews())) {
        collectTextInputs(*child, out);
    }
}

// Example: with shown inputs a, b and c and b focused, Tab gives c and Shift+Tab gives a; from c,
// Tab wraps to a. When none of them is first responder, Tab picks the first and Shift+Tab the
// last. Returns false when there is no shown input or becomeFirstResponder refuses.
bool moveFocus(Window& window, bool backwards) {
    std::vector<View*> inputs;
    collectTextInputs(window, inputs);
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [](View* v) { return !shown(*v); }), inputs.end());
    if (inputs.empty()) {
        return false;
    }
    Responder* first = Application::shared().firstResponder();
    auto it = std::find(inputs.begin(), inputs.end(), first);
    size_t n = inputs.size();
    size_t next;
    if (it == inputs.end()) {
        next = backwards ? n - 1 : 0;
    } else {
        size_t at = static_cast<size_t>(it - inputs.begin());
        // Adding n before subtracting keeps the unsigned value from wrapping below zero: for at 0
        // and n 3, (0 + 3 - 1) % 3 is 2, the last input.
        next = backwards ? (at + n - 1) % n : (at + 1) % n;
    }
    std::shared_ptr<View> keep = inputs[next]->sharedView();
    return keep->becomeFirstResponder();
}

bool isSecure(Responder* responder) {
    // Only a TextField can be secure; every other responder counts as not secure.
    auto* field = dynamic_cast<TextField*>(responder);
    return field && field->isSecureTextEntry();
}

// Cut, copy and paste act on the first responder's selection.
bool clipboardKey(SDL_Keycode key, Responder* first, KeyboardEditable* editable) {
    // Returns true for C, X and V even when nothing happens (an empty selection, a secure field,
    // an empty pasteboard), so the key is still used up; false only for other keys.
    std::shared_ptr<Responder> keep = first->shared_from_this();
    switch (key) {
        case SDLK_c:
        case SDLK_x: {
            std::string selected = editable->editableText().selectedText();
            // As the platform does: a secure field's text is not copied.
            if (isSecure(first) || selected.empty()) {
                return true;
            }
            Pasteboard::general().setString(selected);
            if (key == SDLK_x) {
                first->deleteBackward();  // removes the selection
            }
            return true;
        }
        case SDLK_v: {
            std::optional<std::string> pasted = Pasteboard::general().string();
            if (!pasted || pasted->empty()) {
                return true;
            }
            std::string insert = *pasted;
            // One line takes no line breaks: pasting one is not the return key.
            if (dynamic_cast<TextField*>(first)) {
                // Example: "a\r\nb" turns into "a\r b" here, then into "a b" once the carriage
                // return is removed.
                std::replace(insert.begin(), insert.end(), '\n', ' ');
                insert.erase(std::remove(insert.begin(), insert.end(), '\r'), insert.end());
            }
            first->insertText(insert);
            return true;
        }
        default:
            return false;
    }
}

// The controller shown on top of everything in `window`.
ViewController* topController(Window& window) {
    // Follows the chain of presented controllers to its end; null when the window has no root
    // controller.
    ViewController* top = window.rootViewController();
    while (top && top->presentedViewController()) {
        top = top->presentedViewController();
    }
    return top;
}

// Return and Escape answer an alert on top; other keys mean nothing to it.
bool alertKey(SDL_Keycode key, Window& window, bool* handled) {
    // True means the key belongs to the alert, and `handled` then carries what answer returned.
    // False lets the key fall through to normal handling, whether because no alert is on top or
    // because the key means nothing to it.
    auto* alert = dynamic_cast<AlertController*>(topController(window));
    if (!alert) {
        return false;
    }
    // Keeps the alert alive while answer runs.
    std::shared_ptr<ViewController> keep = alert->sharedController();
    switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            *handled = alert->answer(alert->returnKeyAction());
            return true;
        case SDLK_ESCAPE:
            *handled = alert->answer(alert->escapeKeyAction());
            return true;
        default:
            return false;
    }
}

// The editing keys of the first responder's text.
bool editingKey(SDL_Keycode key, Uint16 mod, Responder* first, KeyboardEditable* editable) {
    // The arrows, Home, End and Delete work without Ctrl. A, C, X and V count only with Ctrl;
    // plain letters return false because they arrive as text input.
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool shift = (mod & KMOD_SHIFT) != 0;
    std::shared_ptr<Responder> keep = first->shared_from_this();
    switch (key) {
        case SDLK_LEFT:
            editable->moveCaret(CaretMove::Left, shift);
            return true;
        case SDLK_RIGHT:
            editable->moveCaret(CaretMove::Right, shift);
            return true;
        case SDLK_HOME:
            editable->moveCaret(CaretMove::Home, shift);
            return true;
        case SDLK_END:
            editable->moveCaret(CaretMove::End, shift);
            return true;
        case SDLK_DELETE:
            editable->deleteForward();
            return true;
        case SDLK_a:
            if (!ctrl) {
                return false;
            }
            editable->selectAll();
            return true;
        case SDLK_c:
        case SDLK_x:
        case SDLK_v:
            // Without Ctrl this is false at once, and clipboardKey is not called.
            return ctrl && clipboardKey(key, first, editable);
        default:
            return false;
    }
}

}  // namespace

// The alert is asked first, so Return answers it rather than typing a line break into a field
// beneath. Backspace and Return go through Application whether or not the first responder is
// KeyboardEditable.
bool handleKeyDown(const SDL_KeyboardEvent& key, Window& window) {
    Application& app = Application::shared();
    const Uint16 mod = key.keysym.mod;
    bool handled = false;
    if (alertKey(key.keysym.sym, window, &handled)) {
        return handled;
    }
    switch (key.keysym.sym) {
        case SDLK_BACKSPACE:
            return app.typeDeleteBackward();
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return app.typeText("\n");
        case SDLK_TAB:
            return moveFocus(window, (mod & KMOD_SHIFT) != 0);
        default:
            break;
    }
    Responder* first = app.firstResponder();
    auto* editable = dynamic_cast<KeyboardEditable*>(first);
    // A first responder that is not KeyboardEditable takes none of the remaining keys.
    return editable && editingKey(key.keysym.sym, mod, first, editable);
}

bool handleTextInput(const char* text) {
    // Null or empty text is not passed on.
    if (!text || !*text) {
        return false;
    }
    return Application::shared().typeText(text);
}

namespace {

// Children are searched in reverse order, the last subview being on top, and the deepest match
// wins over the view itself. A view that clips and does not contain the point cuts off its
// subtree. A non-clipping view is searched even when the point lies outside it, because its
// children may reach beyond its bounds, but the view itself is returned only when it contains the
// point.
ScrollView* innermostScrollView(View& view, Point point) {
    if (view.isHidden() || view.alpha() < 0.01) {
        return nullptr;
    }
    // The bounds in window coordinates, the same space as `point`.
    Rect r = view.convertRect(view.bounds(), nullptr);
    bool inside = r.contains(point);
    if (!inside && view.clipsToBounds()) {
        return nullptr;
    }
    const auto& children = view.subviews();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (ScrollView* found = innermostScrollView(**it, point)) {
            return found;
        }
    }
    auto* scroll = dynamic_cast<ScrollView*>(&view);
    return inside ? scroll : nullptr;
}

}  // namespace

bool scrollAt(Window& window, Point point, double dy) {
    // Frames have to be current before hit testing against them.
    window.layoutIfNeeded();
    ScrollView* scroll = innermostScrollView(window, point);
    if (!scroll) {
        return false;
    }
    Point offset = scroll->contentOffset();
    // Example: inset top 10 and bottom 0, content height 1000, bounds height 400 give a range of
    // -10 to 600. At 590, dy 40 clamps to 600; at 600 the scroll view is already at its end, so
    // the result is false. Content shorter than the view keeps max_y at min_y.
    double min_y = -scroll->contentInset().top;
    double max_y = std::max(min_y, scroll->contentSize().height + scroll->contentInset().bottom -
                                           scroll->bounds().height());
    double y = std::clamp(offset.y + dy, min_y, max_y);
    if (y == offset.y) {
        return false;
    }
    // Keeps the scroll view alive while setContentOffset runs.
    std::shared_ptr<View> keep = scroll->sharedView();
    scroll->setContentOffset(Point{offset.x, y});
    return true;
}

}  // namespace uikit
