#pragma once

#include <string>

#include "UIKit/Switch.h"

// A switch bound to a settings key. Binding loads the stored state (a
// switch with nothing stored keeps its state); the state is stored only when
// updateOptionValue is called, at the moment a screen uses the value.
class VistleSwitch : public uikit::Switch {
  public:
    const std::string& optionKey() const { return option_key_; }
    // Stores the key, then loads its value from the settings store.
    void setOptionKey(const std::string& key);
    // Saves the on state under the key, as a boolean.
    void updateOptionValue();

  private:
    std::string option_key_;
};
