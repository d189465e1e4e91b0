#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/ViewController.h"

namespace uikit {

enum class AlertControllerStyle : int { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle : int { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction {
  public:
    using Handler = std::function<void(AlertAction& action)>;

    static std::shared_ptr<AlertAction> create(const std::string& title, AlertActionStyle style,
                                               Handler handler = nullptr);

    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void perform() {
        if (handler_) {
            handler_(*this);
        }
    }

  private:
    std::string title_;
    AlertActionStyle style_ = AlertActionStyle::Default;
    Handler handler_;
    bool enabled_ = true;
};

// Where an action sheet points from on a large screen; kept, not drawn.
struct PopoverPresentation {
    std::weak_ptr<View> sourceView;
    Rect sourceRect;
};

// A titled message with buttons, presented modally. It stays until one of
// its actions is tapped, which dismisses it and then runs that action's
// handler: nothing ever answers an alert on its own.
class AlertController : public ViewController {
  public:
    static std::shared_ptr<AlertController> create(const std::string& title, const std::string& message,
                                                   AlertControllerStyle style);
    AlertController(const std::string& title, const std::string& message, AlertControllerStyle style);

    const std::string& message() const { return message_; }
    void setMessage(const std::string& message) { message_ = message; }
    AlertControllerStyle preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    // The action the return key takes (one of the actions).
    void setPreferredAction(std::shared_ptr<AlertAction> action);
    std::shared_ptr<AlertAction> preferredAction() const { return preferred_; }

    // The action drawn emphasised (bold): the preferred action, else the
    // cancel action; null when there is neither.
    std::shared_ptr<AlertAction> emphasisedAction() const;
    // A desktop keyboard's answers. The return key takes the emphasised
    // action, else the only action; Escape takes the cancel action, else
    // the only action. Null when that leaves a choice (or only a disabled
    // action).
    std::shared_ptr<AlertAction> returnKeyAction() const;
    std::shared_ptr<AlertAction> escapeKeyAction() const;
    // Answers with `action` as a tap on its button would; false when it is
    // not enabled or the alert was answered already.
    bool answer(const std::shared_ptr<AlertAction>& action);
    PopoverPresentation& popoverPresentationController() { return popover_; }

    // The button that stands for `action` (for tapping it), once loaded.
    View* buttonForAction(const AlertAction* action);

    void loadView() override;
    void viewWillAppear(bool animated) override;

  private:
    void tapped(const std::shared_ptr<AlertAction>& action);
    void buildContent();

    std::string message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<AlertAction> preferred_;
    PopoverPresentation popover_;
    std::shared_ptr<View> box_;
    std::vector<std::pair<const AlertAction*, std::shared_ptr<View>>> buttons_;
    bool answered_ = false;
};

}  // namespace uikit
