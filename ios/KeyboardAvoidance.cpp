/*
 * Scrolls the form so the field being edited sits above the keyboard, then returns to the top when
 * the keyboard goes.
 */
#include "KeyboardAvoidance.h"

#include <any>

#include "Foundation/Log.h"
#include "UIKit/Application.h"
#include "UIKit/Geometry.h"

using namespace uikit;
using foundation::Log;

void keyboardDidShow(const foundation::Notification& notification, ScrollView& root,
                     const std::shared_ptr<View>& editingText) {
    Rect keyboard;
    auto found = notification.userInfo.find(kKeyboardFrameEndUserInfoKey);
    if (found != notification.userInfo.end()) {
        // The pointer form of any_cast gives null for a value that is not a Rect, which leaves the
        // default Rect.
        if (const Rect* rect = std::any_cast<Rect>(&found->second)) keyboard = *rect;
    }
    Log("Keyboard Rect: %s", toString(keyboard).c_str());
    Rect text;
    if (editingText && editingText->superview()) {
        // The field's frame is in its superview's coordinates and must be converted into the
        // scroll view's.
        text = editingText->superview()->convertRect(editingText->frame(), &root);
    }
    Log("Text Rect: %s", toString(text).c_str());
    // A field ending at y 600 over a keyboard starting at 450 gives an offset of 150; zero or
    // below means the field is already visible.
    double offset = editingText ? text.maxY() - keyboard.minY() : 0;
    Log("Text Offset: %g", offset);
    if (offset > 0) root.setContentOffset({0, offset}, false);
}

void keyboardWillHide(ScrollView& root) {
    root.scrollRectToVisible(Rect(0, 0, 1, 1), true);
}
