#pragma once

#include <memory>
#include <string>

#include "UIKit/Geometry.h"

namespace uikit {

// An image asset by name. The bundle's "<name>.png" gives the size; an
// asset the bundle lacks stands as a 30x30 placeholder of that name, so that
// screens still show (and tests still find) their icons.
class Image {
  public:
    static std::shared_ptr<Image> named(const std::string& name);
    Image(std::string name, Size size, std::string path);

    const std::string& name() const { return name_; }
    Size size() const { return size_; }
    // The PNG file behind the image; empty for a placeholder.
    const std::string& path() const { return path_; }

  private:
    std::string name_;
    Size size_;
    std::string path_;
};

}  // namespace uikit
