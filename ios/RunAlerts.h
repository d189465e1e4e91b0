#pragma once

#include <memory>

#include "UIKit/ViewController.h"

// What a connect or a mirroring run has to tell the person, shown on the
// screen of the mode the app is in: a connect that failed, a device that
// is not authorised, a run that did not start, and a run that ended on its
// own (the device went away). Each shows an alert; all but the unauthorised
// device (whose connect goes on) hide the screen's progress overlay. Replaces what another screen registered before.
void showRunAlertsOn(const std::weak_ptr<uikit::ViewController>& screen);
