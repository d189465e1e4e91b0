#pragma once

#include <string>

#include <functional>
#include <memory>

#include "QZCreate.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"
#include "VistleTextField.h"

// What every ADB-mode screen does the same way.

// A text the screens show, looked up with the English text as the key.
std::string L(const std::string& english);

// Reads "savedUserInterfaceStyle", logs it and makes it the override
// interface style of every window.
void applySavedInterfaceStyle();

// The navigation bar of the controller's navigation controller: one opaque
// appearance on the system's gray-6 colour, standard and at the scroll edge.
void configureNavigationBar(uikit::ViewController& controller);

// An alert titled with the app's display name, the message and one "OK"
// action of cancel style, presented animated.
void showOKAlert(uikit::ViewController& controller, const std::string& message);

// The screens' background: grey 0.1 in dark style, white otherwise.
uikit::Color screenBackgroundColor();

// The form screens' root: a scroll view that always bounces vertically.
void loadScrollingRoot(uikit::ViewController& controller);
// The scroll view's content size becomes its first subview's (the form's).
void fitScrollContentToForm(uikit::ViewController& controller);

// A form field: height 40, font 16, a bordered rounded box, the placeholder
// in its colour, no autocorrection or capitalisation, `delegate` as its
// delegate; stored in `out`.
QZCreate formTextField(const std::string& placeholder, const std::shared_ptr<uikit::TextFieldDelegate>& delegate,
                       std::weak_ptr<VistleTextField>* out);

// The screens' buttons, height 45: white on black with a border that is
// gray in dark style and black otherwise (the main action), or black on
// white with a dark gray border.
QZCreate primaryButton(const std::string& title, std::function<void()> action);
QZCreate secondaryButton(const std::string& title, std::function<void()> action);

// Opens a URL as the app opens pages: its own scheme comes back to the app,
// any other goes to the system. Text that is no URL is ignored.
void openPage(const std::string& text);

// The text of a field that may be gone (empty then).
template <class T>
std::string textOf(const std::weak_ptr<T>& weak) {
    auto field = weak.lock();
    return field ? field->text() : std::string();
}

// Lets a label show `lines` lines (for the builder's customView).
std::function<void(uikit::View&)> labelLines(int lines);
