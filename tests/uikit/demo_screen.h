#pragma once

#include <memory>

#include "UIKit/Window.h"

// A small settings screen built with the view builder, as the app's screens
// are: a host field, two switches bound to settings keys, a Save button that
// stores them and confirms with an alert. Tests and the prompt fixture drive it.
std::shared_ptr<uikit::ViewController> makeDemoScreen();

// A key window showing the demo screen inside a navigation controller.
std::shared_ptr<uikit::Window> showDemoScreen();
