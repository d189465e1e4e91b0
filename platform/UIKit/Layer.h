#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UIKit/Color.h"
#include "UIKit/Geometry.h"

namespace uikit {

// A view's backing layer: corner, mask and border settings, plus sublayers
// that others add (such as a video display layer). The background is a fixed
// value; the border colour may be dynamic: it is resolved against the style
// of the view it borders when drawn, so that a border set while the screen
// was being built still follows a later change of the interface style.
class Layer : public std::enable_shared_from_this<Layer> {
  public:
    virtual ~Layer() = default;
    virtual std::string className() const { return "CALayer"; }

    double cornerRadius() const { return corner_radius_; }
    void setCornerRadius(double radius) { corner_radius_ = radius; }
    bool masksToBounds() const { return masks_to_bounds_; }
    void setMasksToBounds(bool masks) { masks_to_bounds_ = masks; }
    // The border colour as it resolves now (see currentTraitStyle), or in
    // `style`.
    std::optional<RGBA> borderColor() const;
    std::optional<RGBA> borderColor(UserInterfaceStyle style) const;
    void setBorderColor(std::optional<RGBA> color);
    void setBorderColor(const Color& color) { border_color_ = color; }
    double borderWidth() const { return border_width_; }
    void setBorderWidth(double width) { border_width_ = width; }
    std::optional<RGBA> backgroundColor() const { return background_color_; }
    void setBackgroundColor(std::optional<RGBA> color) { background_color_ = color; }

    // For sublayers: the frame in the superlayer's coordinates.
    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame) { frame_ = frame; }

    void addSublayer(std::shared_ptr<Layer> layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }

  private:
    double corner_radius_ = 0;
    bool masks_to_bounds_ = false;
    std::optional<Color> border_color_;
    double border_width_ = 0;
    std::optional<RGBA> background_color_;
    Rect frame_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
};

}  // namespace uikit
