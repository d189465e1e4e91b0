#pragma once

#include <memory>
#include <string>

#include "UIKit/Touch.h"

namespace uikit {

// An object in the responder chain: views, view controllers, windows and the
// application. Touches a responder does not handle go to its next
// responder: a view's is its view controller when it is one's root view,
// else its superview; a controller's is its view's superview; a window's is
// the application.
class Responder : public std::enable_shared_from_this<Responder> {
  public:
    virtual ~Responder() = default;

    virtual Responder* nextResponder() const { return nullptr; }

    // The defaults pass the touches to the next responder.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);

    // The first responder receives typed text; the keyboard is shown while
    // it is a text input (see Application).
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    virtual bool isTextInput() const { return false; }
    // Typing, for the first responder.
    virtual void insertText(const std::string& text) { (void)text; }
    virtual void deleteBackward() {}

    // The platform's class name: "UILabel" for uikit::Label, the C++ name
    // (without namespaces) for classes outside this library.
    virtual std::string className() const;
};

}  // namespace uikit
