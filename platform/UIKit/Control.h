#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "UIKit/View.h"

namespace uikit {

enum class ControlState : unsigned { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };

enum class ControlEvent : unsigned {
    TouchDown = 1u << 0,
    TouchUpInside = 1u << 6,
    TouchCancel = 1u << 8,
    ValueChanged = 1u << 12,
    EditingDidBegin = 1u << 16,
    EditingChanged = 1u << 17,
    EditingDidEnd = 1u << 18,
    EditingDidEndOnExit = 1u << 19,
};

// A view that turns touches into actions (target-action). It handles the
// touches it gets and passes none on along the responder chain.
class Control : public View {
  public:
    using Action = std::function<void(Control& sender)>;

    void addAction(ControlEvent event, Action action);
    bool hasActions(ControlEvent event) const;
    // Runs the actions of `event` in the order they were added.
    void sendActions(ControlEvent event);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

  protected:
    // A touch lifted inside: a button's press, a switch's toggle.
    virtual void touchUpInside() { sendActions(ControlEvent::TouchUpInside); }

  private:
    bool insideTracking(const TouchSet& touches) const;

    std::vector<std::pair<ControlEvent, Action>> actions_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool tracking_ = false;
};

}  // namespace uikit
