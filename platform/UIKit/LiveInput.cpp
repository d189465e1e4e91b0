#include "UIKit/LiveInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/Application.h"
#include "UIKit/Pasteboard.h"
#include "UIKit/ScrollView.h"
#include "UIKit/TextField.h"
#include "UIKit/TextView.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

bool shown(const View& view) {
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() < 0.01) {
            return false;
        }
    }
    return true;
}

void collectTextInputs(View& view, std::vector<View*>& out) {
    if (view.isHidden()) {
        return;
    }
    if (view.isTextInput() && view.canBecomeFirstResponder() && view.isUserInteractionEnabled()) {
        out.push_back(&view);
    }
    for (const auto& child : std::vector<std::shared_ptr<View>>(view.subviews())) {
        collectTextInputs(*child, out);
    }
}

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
        next = backwards ? (at + n - 1) % n : (at + 1) % n;
    }
    std::shared_ptr<View> keep = inputs[next]->sharedView();
    return keep->becomeFirstResponder();
}

// The first responder's whole text, when it is a text input.
bool responderText(Responder* responder, std::string* text, bool* secure) {
    if (auto* field = dynamic_cast<TextField*>(responder)) {
        *text = field->text();
        *secure = field->isSecureTextEntry();
        return true;
    }
    if (auto* view = dynamic_cast<TextView*>(responder)) {
        *text = view->text();
        *secure = false;
        return true;
    }
    return false;
}

bool clipboardKey(SDL_Keycode key) {
    Responder* first = Application::shared().firstResponder();
    std::string text;
    bool secure = false;
    if (!first || !responderText(first, &text, &secure)) {
        return false;
    }
    std::shared_ptr<Responder> keep = first->shared_from_this();
    switch (key) {
        case SDLK_c:
        case SDLK_x:
            // As the platform does: a secure field's text is not copied.
            if (secure || text.empty()) {
                return true;
            }
            Pasteboard::general().setString(text);
            if (key == SDLK_x) {
                for (size_t guard = text.size(); guard > 0 && responderText(first, &text, &secure) && !text.empty();
                     --guard) {
                    first->deleteBackward();
                }
            }
            return true;
        case SDLK_v: {
            std::optional<std::string> pasted = Pasteboard::general().string();
            if (!pasted || pasted->empty()) {
                return true;
            }
            std::string insert = *pasted;
            // One line takes no line breaks: pasting one is not the return key.
            if (dynamic_cast<TextField*>(first)) {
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

}  // namespace

bool handleKeyDown(const SDL_KeyboardEvent& key, Window& window) {
    Application& app = Application::shared();
    const Uint16 mod = key.keysym.mod;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    switch (key.keysym.sym) {
        case SDLK_BACKSPACE:
            return app.typeDeleteBackward();
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return app.typeText("\n");
        case SDLK_TAB:
            return moveFocus(window, (mod & KMOD_SHIFT) != 0);
        case SDLK_c:
        case SDLK_x:
        case SDLK_v:
            return ctrl && clipboardKey(key.keysym.sym);
        default:
            return false;
    }
}

bool handleTextInput(const char* text) {
    if (!text || !*text) {
        return false;
    }
    return Application::shared().typeText(text);
}

namespace {

ScrollView* innermostScrollView(View& view, Point point) {
    if (view.isHidden() || view.alpha() < 0.01) {
        return nullptr;
    }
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
    window.layoutIfNeeded();
    ScrollView* scroll = innermostScrollView(window, point);
    if (!scroll) {
        return false;
    }
    Point offset = scroll->contentOffset();
    double min_y = -scroll->contentInset().top;
    double max_y = std::max(min_y, scroll->contentSize().height + scroll->contentInset().bottom -
                                           scroll->bounds().height());
    double y = std::clamp(offset.y + dy, min_y, max_y);
    if (y == offset.y) {
        return false;
    }
    std::shared_ptr<View> keep = scroll->sharedView();
    scroll->setContentOffset(Point{offset.x, y});
    return true;
}

}  // namespace uikit
