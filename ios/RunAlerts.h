#pragma once

#include <memory>

#include "UIKit/ViewController.h"

// Makes `screen` the one that tells the person what a connect or a
// mirroring run has to say, in an alert: a failed connect, a device that is
// not authorised, an option a run could not use, a run that did not start,
// a run that ended on its own (the device went away). Every alert but the unauthorised device's also hides
// the screen's progress overlay (that connect goes on). Replaces the screen
// that was registered before.
void showRunAlertsOn(const std::weak_ptr<uikit::ViewController>& screen);
