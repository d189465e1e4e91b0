#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "UIKit/Button.h"
#include "UIKit/Label.h"
#include "UIKit/ViewController.h"

namespace uikit {

class NavigationController;
class NavigationContainerView;

// The bar's look.
struct NavigationBarAppearance {
    std::optional<Color> backgroundColor;
    bool opaque = false;
    // An opaque background of the system's background colour.
    void configureWithOpaqueBackground() {
        opaque = true;
        backgroundColor = Color::systemBackground();
    }
};

// The bar across the top of a navigation controller: the top controller's
// title in the middle, its left button (else a back button when there is a
// controller below it) and its right button.
class NavigationBar : public View {
  public:
    explicit NavigationBar(NavigationController* owner);

    const std::optional<NavigationBarAppearance>& standardAppearance() const { return standard_; }
    void setStandardAppearance(const NavigationBarAppearance& appearance);
    const std::optional<NavigationBarAppearance>& scrollEdgeAppearance() const { return scroll_edge_; }
    void setScrollEdgeAppearance(const NavigationBarAppearance& appearance) { scroll_edge_ = appearance; }
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> color) { tint_ = std::move(color); }

    Label* titleLabel() const { return title_.get(); }
    Button* leftButton() const { return left_.get(); }
    Button* rightButton() const { return right_.get(); }

    void layoutSubviews() override;

  private:
    friend class NavigationController;
    void rebuild();
    std::shared_ptr<Button> makeButton(const std::shared_ptr<BarButtonItem>& item);

    NavigationController* owner_;
    std::optional<NavigationBarAppearance> standard_;
    std::optional<NavigationBarAppearance> scroll_edge_;
    std::optional<Color> tint_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<Button> left_;
    std::shared_ptr<Button> right_;
    std::shared_ptr<BarButtonItem> back_item_;
    const NavigationItem* shown_item_ = nullptr;
    unsigned shown_version_ = 0;
    size_t shown_depth_ = 0;
};

// A stack of controllers of which the top one shows, under a navigation
// bar; pushing and popping run the appearance calls of the two controllers
// that change places.
class NavigationController : public ViewController {
  public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    ~NavigationController() override;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    std::shared_ptr<ViewController> popViewController(bool animated);
    void popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // The top controller, or what it presents.
    ViewController* visibleViewController() const;

    NavigationBar& navigationBar();
    bool isNavigationBarHidden() const { return bar_hidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);

    void loadView() override;

  protected:
    std::vector<ViewController*> childrenForAppearance() const override;

  private:
    friend class NavigationBar;
    friend class NavigationContainerView;
    void show(const std::shared_ptr<ViewController>& incoming, const std::shared_ptr<ViewController>& outgoing,
              bool animated);
    void layoutContent();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    bool bar_hidden_ = false;
};

}  // namespace uikit
