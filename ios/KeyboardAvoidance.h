#pragma once

#include <memory>

#include "Foundation/NotificationCenter.h"
#include "UIKit/ScrollView.h"
#include "UIKit/View.h"

// The form screens' keyboard handling: when the keyboard has come up over the
// field being edited, the form scrolls up by exactly the overlap; when it
// goes, the form scrolls back to the top.
void keyboardDidShow(const foundation::Notification& notification, uikit::ScrollView& root,
                     const std::shared_ptr<uikit::View>& editingText);
void keyboardWillHide(uikit::ScrollView& root);
