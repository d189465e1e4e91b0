// Steps of a screen test carried out through the UI driver: each fails the
// test, naming its target and the driver's reason, when the driver cannot
// carry it out. Taps and answers let the screen settle afterwards.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "UIKit/Driver.h"

inline void typeIntoOption(uikit::Driver& driver, const std::string& key, const std::string& text) {
    std::string error;
    ASSERT_TRUE(driver.type(driver.findByOptionKey(key), text, &error)) << key << ": " << error;
}

inline void tapAndSettle(uikit::Driver& driver, const std::string& target) {
    std::string error;
    ASSERT_TRUE(driver.tap(target, &error)) << target << ": " << error;
    driver.settle();
}

inline void answerAndSettle(uikit::Driver& driver, const std::string& action) {
    std::string error;
    ASSERT_TRUE(driver.answer(action, &error)) << action << ": " << error;
    driver.settle();
}
