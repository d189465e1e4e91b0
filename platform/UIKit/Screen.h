#pragma once

#include "UIKit/Geometry.h"

namespace uikit {

// The device's screen: a phone-sized portrait screen at scale 1 unless told
// otherwise. A window's default frame is the screen's bounds.
class Screen {
  public:
    static Screen& main();

    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds) { bounds_ = bounds; }
    double scale() const { return scale_; }
    double nativeScale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }
    // The strip at the top that the status bar covers.
    double statusBarHeight() const { return 20; }

  private:
    Rect bounds_{0, 0, 390, 844};
    double scale_ = 1;
};

enum class UserInterfaceIdiom : int { Unspecified = -1, Phone = 0, Pad = 1 };

// The device: a phone, unless VISTLE_IDIOM=pad or setIdiom says otherwise.
class Device {
  public:
    static Device& current();
    UserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom) { idiom_ = idiom; }

  private:
    Device();
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
};

}  // namespace uikit
