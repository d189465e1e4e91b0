#pragma once

#include <string>

#include "UIKit/ViewController.h"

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
