#include "UIKit/AlertController.h"

#include <algorithm>

#include "Foundation/Log.h"
#include "UIKit/Button.h"
#include "UIKit/Label.h"
#include "UIKit/Screen.h"

namespace uikit {

namespace {

constexpr double kAlertWidth = 270;
constexpr double kPadding = 16;
constexpr double kButtonHeight = 44;

// The dimmed backdrop with the box centred (alert) or at the bottom (sheet).
class AlertView : public View {
  public:
    AlertView(AlertControllerStyle style, std::shared_ptr<View> box) : style_(style), box_(std::move(box)) {}

    void layoutSubviews() override {
        Rect b = bounds();
        double width = style_ == AlertControllerStyle::Alert ? kAlertWidth : std::min(b.width() - 16, 400.0);
        // The box's own subviews sit in a column.
        double y = kPadding;
        for (const auto& child : box_->subviews()) {
            if (auto* label = dynamic_cast<Label*>(child.get())) {
                if (label->text().empty()) {
                    label->setFrame(Rect(kPadding, y, width - 2 * kPadding, 0));
                    continue;
                }
                double h = label->heightForWidth(width - 2 * kPadding);
                label->setFrame(Rect(kPadding, y, width - 2 * kPadding, h));
                y += h + 6;
            } else {
                if (y < kPadding + 1) {
                    y = kPadding;
                }
                child->setFrame(Rect(0, y + 4, width, kButtonHeight));
                y += kButtonHeight + 4;
            }
        }
        double height = y + 8;
        double x = (b.width() - width) / 2;
        double top = style_ == AlertControllerStyle::Alert ? (b.height() - height) / 2 : b.height() - height - 24;
        box_->setFrame(Rect(x, std::max(0.0, top), width, height));
        View::layoutSubviews();
    }

  private:
    AlertControllerStyle style_;
    std::shared_ptr<View> box_;
};

}  // namespace

std::shared_ptr<AlertAction> AlertAction::create(const std::string& title, AlertActionStyle style, Handler handler) {
    auto action = std::make_shared<AlertAction>();
    action->title_ = title;
    action->style_ = style;
    action->handler_ = std::move(handler);
    return action;
}

std::shared_ptr<AlertController> AlertController::create(const std::string& title, const std::string& message,
                                                         AlertControllerStyle style) {
    return std::make_shared<AlertController>(title, message, style);
}

AlertController::AlertController(const std::string& title, const std::string& message, AlertControllerStyle style)
    : message_(message), style_(style) {
    setTitle(title);
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (action) {
        actions_.push_back(std::move(action));
        if (isViewLoaded()) {
            buildContent();
        }
    }
}

void AlertController::setPreferredAction(std::shared_ptr<AlertAction> action) {
    preferred_ = std::move(action);
    if (isViewLoaded()) {
        buildContent();
    }
}

View* AlertController::buttonForAction(const AlertAction* action) {
    view();
    for (auto& [a, button] : buttons_) {
        if (a == action) {
            return button.get();
        }
    }
    return nullptr;
}

void AlertController::loadView() {
    box_ = std::make_shared<View>();
    box_->setBackgroundColor(Color::dynamic(Color::withWhite(0.97, 1), Color::withWhite(0.17, 1)));
    box_->layer().setCornerRadius(13);
    box_->layer().setMasksToBounds(true);
    auto backdrop = std::make_shared<AlertView>(style_, box_);
    backdrop->setFrame(Screen::main().bounds());
    backdrop->setBackgroundColor(Color::withWhite(0, 0.4));
    backdrop->addSubview(box_);
    setView(backdrop);
    buildContent();
}

void AlertController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    buildContent();
}

void AlertController::buildContent() {
    for (const auto& child : std::vector<std::shared_ptr<View>>(box_->subviews())) {
        child->removeFromSuperview();
    }
    buttons_.clear();
    auto title = std::make_shared<Label>();
    title->setText(this->title());
    title->setFont(Font::boldSystemFont(17));
    title->setTextAlignment(TextAlignment::Center);
    title->setNumberOfLines(0);
    box_->addSubview(title);
    auto message = std::make_shared<Label>();
    message->setText(message_);
    message->setFont(Font::systemFont(13));
    message->setTextAlignment(TextAlignment::Center);
    message->setNumberOfLines(0);
    box_->addSubview(message);
    // Cancel goes last, as the platform shows it.
    std::vector<std::shared_ptr<AlertAction>> ordered = actions_;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const auto& a) { return a->style() != AlertActionStyle::Cancel; });
    std::weak_ptr<ViewController> weak_self = sharedController();
    std::shared_ptr<AlertAction> emphasised = emphasisedAction();
    for (const auto& action : ordered) {
        auto button = Button::buttonWithType(ButtonType::System);
        button->setTitle(action->title(), ControlState::Normal);
        if (action->style() == AlertActionStyle::Destructive) {
            button->setTitleColor(Color::withRGBA(1, 59 / 255.0, 48 / 255.0, 1), ControlState::Normal);
        }
        if (action == emphasised) {
            button->titleLabel()->setFont(Font::boldSystemFont(17));
        }
        button->setEnabled(action->isEnabled());
        std::weak_ptr<AlertAction> weak_action = action;
        button->addAction(ControlEvent::TouchUpInside, [weak_self, weak_action](Control&) {
            auto self = std::static_pointer_cast<AlertController>(weak_self.lock());
            auto a = weak_action.lock();
            if (self && a) {
                self->tapped(a);
            }
        });
        box_->addSubview(button);
        buttons_.emplace_back(action.get(), button);
    }
}

namespace {

// The one action that `wanted` picks out; null when none or several.
template <typename Wanted>
std::shared_ptr<AlertAction> onlyAction(const std::vector<std::shared_ptr<AlertAction>>& actions, Wanted wanted) {
    std::shared_ptr<AlertAction> found;
    for (const auto& action : actions) {
        if (!wanted(*action)) {
            continue;
        }
        if (found) {
            return nullptr;
        }
        found = action;
    }
    return found;
}

bool isCancel(const AlertAction& action) {
    return action.style() == AlertActionStyle::Cancel;
}

std::shared_ptr<AlertAction> ifEnabled(const std::shared_ptr<AlertAction>& action) {
    return action && action->isEnabled() ? action : nullptr;
}

}  // namespace

std::shared_ptr<AlertAction> AlertController::emphasisedAction() const {
    if (preferred_ && std::find(actions_.begin(), actions_.end(), preferred_) != actions_.end()) {
        return preferred_;
    }
    return onlyAction(actions_, isCancel);
}

std::shared_ptr<AlertAction> AlertController::returnKeyAction() const {
    if (auto action = emphasisedAction()) {
        return ifEnabled(action);
    }
    return ifEnabled(onlyAction(actions_, [](const AlertAction&) { return true; }));
}

std::shared_ptr<AlertAction> AlertController::escapeKeyAction() const {
    if (auto action = onlyAction(actions_, isCancel)) {
        return ifEnabled(action);
    }
    return ifEnabled(onlyAction(actions_, [](const AlertAction&) { return true; }));
}

bool AlertController::answer(const std::shared_ptr<AlertAction>& action) {
    if (!action || !action->isEnabled() || answered_ ||
        std::find(actions_.begin(), actions_.end(), action) == actions_.end()) {
        return false;
    }
    tapped(action);
    return true;
}

void AlertController::tapped(const std::shared_ptr<AlertAction>& action) {
    if (answered_) {
        return;
    }
    answered_ = true;
    std::shared_ptr<ViewController> keep = sharedController();
    std::shared_ptr<AlertAction> keep_action = action;
    dismiss(true);
    action->perform();
}

}  // namespace uikit
