#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/NavigationItem.h"
#include "UIKit/Responder.h"
#include "UIKit/View.h"

namespace uikit {

class NavigationController;

enum class ModalPresentationStyle : int {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
    Automatic = -2,
};

enum class ModalTransitionStyle : int { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

// Owns one screen's root view and runs its lifecycle: loadView and
// viewDidLoad on first use of view(); viewWillAppear, the layout calls and
// viewDidAppear when it comes on screen (as a window's root, pushed,
// presented); viewWillDisappear and viewDidDisappear when it goes. A
// container (navigation controller) passes the calls to the child it shows.
// Create controllers with std::make_shared. Main thread only.
class ViewController : public Responder {
  public:
    ViewController();
    ~ViewController() override;

    std::shared_ptr<ViewController> sharedController() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }

    // ---- view
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);
    // Makes the root view: a plain view the size of the screen by default.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    bool isOnScreen() const { return appearance_ == Appearance::Appeared; }

    // ---- title and navigation
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    NavigationItem& navigationItem() { return *navigation_item_; }
    // The nearest navigation controller among the parents.
    NavigationController* navigationController() const;
    ViewController* parentViewController() const { return parent_.lock().get(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeFromParentViewController();

    // ---- presentation
    // Shows `controller` over the whole window. The presenter is the
    // outermost container of this controller; it presents one controller at
    // a time: a second request while one is shown is refused and logged, as
    // is one from a controller that is not on screen. `completion` runs on
    // the main run loop afterwards.
    void present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion = nullptr);
    // Dismisses what this controller (or its container) presents, else this
    // controller itself (or its container) from its presenter.
    void dismiss(bool animated, std::function<void()> completion = nullptr);
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return presentation_style_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { presentation_style_ = style; }
    ModalTransitionStyle modalTransitionStyle() const { return transition_style_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transition_style_ = style; }

    // The interface style of the view (its own override, its window's, else
    // the system's).
    UserInterfaceStyle traitStyle() const;

    Responder* nextResponder() const override;

    // ---- appearance transitions, run by windows, containers and presentation
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

  protected:
    // The children that appear and disappear with this controller.
    virtual std::vector<ViewController*> childrenForAppearance() const;
    void setChildParent(const std::shared_ptr<ViewController>& child);

  private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    ViewController* presentationContext();
    static void dismissPresented(ViewController* presenter, bool animated, std::function<void()> completion);

    std::shared_ptr<View> view_;
    bool loading_ = false;
    std::string title_;
    std::unique_ptr<NavigationItem> navigation_item_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    ModalPresentationStyle presentation_style_ = ModalPresentationStyle::Automatic;
    ModalTransitionStyle transition_style_ = ModalTransitionStyle::CoverVertical;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearance_animated_ = false;
};

}  // namespace uikit
