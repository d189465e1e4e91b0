#pragma once

#include <memory>
#include <optional>

#include "UIKit/Color.h"
#include "UIKit/Image.h"
#include "UIKit/View.h"

namespace uikit {

enum class ContentMode : int {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
};

// Shows an image; its intrinsic size is the image's. Takes no touches unless
// told to.
class ImageView : public View {
  public:
    explicit ImageView(std::shared_ptr<Image> image = nullptr);

    const std::shared_ptr<Image>& image() const { return image_; }
    void setImage(std::shared_ptr<Image> image);
    ContentMode contentMode() const { return content_mode_; }
    void setContentMode(ContentMode mode) { content_mode_ = mode; }
    // The colour a one-colour (symbolic) image is drawn in; none: dark gray.
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint) { tint_ = std::move(tint); }

    Size intrinsicContentSize() const override;
    double contentHuggingPriority(LayoutAxis axis) const override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  private:
    std::shared_ptr<Image> image_;
    ContentMode content_mode_ = ContentMode::ScaleToFill;
    std::optional<Color> tint_;
};

}  // namespace uikit
