/*
 * Shows an image, sizes itself from it, hugs its content at priority 251 and names the image in
 * its description.
 */
#include "UIKit/ImageView.h"

namespace uikit {

ImageView::ImageView(std::shared_ptr<Image> image) : image_(std::move(image)) {
    setUserInteractionEnabled(false);
    if (image_) {
        // The frame follows the image only here; setImage changes the intrinsic size but not the
        // frame.
        setFrame(Rect(Point{0, 0}, image_->size()));
    }
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    image_ = std::move(image);
    invalidateIntrinsicContentSize();
}

Size ImageView::intrinsicContentSize() const {
    if (!image_) {
        // With no image there is no intrinsic size on either axis.
        return {kNoIntrinsicMetric, kNoIntrinsicMetric};
    }
    return image_->size();
}

double ImageView::contentHuggingPriority(LayoutAxis axis) const {
    (void)axis;
    return 251;
}

void ImageView::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    parts.push_back("image=" + (image_ ? image_->name() : std::string("none")));
    View::describe(parts, style);
}

}  // namespace uikit
