/*
 * Default responder behaviour: each touch handler forwards to the next responder, so an unhandled
 * touch climbs the chain until an override takes it or the chain ends with null. First-responder
 * state lives in the shared Application, and these methods only ask it.
 */
#include "UIKit/Responder.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "UIKit/Application.h"

namespace uikit {

void Responder::touchesBegan(const TouchSet& touches, const Event& event) {
    if (Responder* next = nextResponder()) {
        next->touchesBegan(touches, event);
    }
}

void Responder::touchesMoved(const TouchSet& touches, const Event& event) {
    if (Responder* next = nextResponder()) {
        next->touchesMoved(touches, event);
    }
}

void Responder::touchesEnded(const TouchSet& touches, const Event& event) {
    if (Responder* next = nextResponder()) {
        next->touchesEnded(touches, event);
    }
}

void Responder::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (Responder* next = nextResponder()) {
        next->touchesCancelled(touches, event);
    }
}

bool Responder::becomeFirstResponder() {
    return Application::shared().makeFirstResponder(this);
}

bool Responder::resignFirstResponder() {
    return Application::shared().resignFirstResponder(this);
}

bool Responder::isFirstResponder() const {
    return Application::shared().firstResponder() == this;
}

// Demangles the dynamic type's name and falls back to the mangled one when that fails.
// "uikit::Label" becomes "UILabel", "app::Menu" becomes "Menu", and a name without "::" is kept
// whole.
std::string Responder::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    free(demangled);
    static const std::string kOwn = "uikit::";
    if (name.compare(0, kOwn.size(), kOwn) == 0) {
        return "UI" + name.substr(kOwn.size());
    }
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace uikit
