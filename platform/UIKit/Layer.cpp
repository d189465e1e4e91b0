/*
 * Resolves the layer's stored border colour against an interface style and keeps the sublayer tree
 * consistent. Adding a layer first detaches it from any earlier superlayer, so a layer sits in at
 * most one sublayers list, and its superlayer pointer names the owner of that list.
 */
#include "UIKit/Layer.h"

#include <algorithm>

namespace uikit {

std::optional<RGBA> Layer::borderColor() const {
    return borderColor(currentTraitStyle());
}

std::optional<RGBA> Layer::borderColor(UserInterfaceStyle style) const {
    if (!border_color_) {
        return std::nullopt;
    }
    return border_color_->resolved(style);
}

// A fixed RGBA is stored as a Color, so both setters share one path through resolved().
void Layer::setBorderColor(std::optional<RGBA> color) {
    if (color) {
        border_color_ = Color::withRGBA(color->red, color->green, color->blue, color->alpha);
    } else {
        border_color_.reset();
    }
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    if (!layer || layer.get() == this) {
        return;
    }
    std::shared_ptr<Layer> keep = layer;
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(std::move(layer));
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) {
        return;
    }
    superlayer_ = nullptr;
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; }), list.end());
}

}  // namespace uikit
