/*
 * Builds a settings screen whose root is a scroll view holding a vertical stack: a heading, a host
 * text field, two labelled switches, a Save button and a note. viewDidLoad builds the whole tree
 * with the chaining builder. The controller acts as the text field's delegate and as the target of
 * both the button and a tap on the background; the return key and a background tap each end
 * editing. Save asks each keyed control to update its option value, then presents an alert naming
 * the host. showDemoScreen wraps the screen in a navigation controller inside a new visible
 * window.
 */
#include "demo_screen.h"

#include "Foundation/Log.h"
#include "QZCreate.h"
#include "UIKit/AlertController.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ScrollView.h"
#include "UIKit/TextField.h"
#include "VistleSwitch.h"
#include "VistleTextField.h"

using namespace uikit;

namespace {

class DemoScreen : public ViewController, public TextFieldDelegate {
  public:
    // Replaces the default view with a scroll view that bounces vertically even when its content
    // fits.
    void loadView() override {
        auto scroll = std::make_shared<ScrollView>();
        scroll->setAlwaysBounceVertical(true);
        setView(scroll);
    }

    void viewDidLoad() override {
        setTitle("Demo");
        // Dynamic colours pick the light or dark variant by interface style.
        Color background = Color::dynamic(Color::white(), Color::withRGBA(0.1, 0.1, 0.1, 1));
        view()->setBackgroundColor(background);
        // sharedController needs the controller to be owned by a shared_ptr, as makeDemoScreen
        // arranges. The result serves as the delegate and as the target of both actions.
        auto self = std::static_pointer_cast<DemoScreen>(sharedController());
        Color label_color = Color::dynamic(Color::black(), Color::white());

        // size(0, 40) pins only the height; the width comes from the stack.
        host_ = QZCreate::create<VistleTextField>()
                        .fontSize(16)
                        .border(Color::withWhite(0, 0.3), 2)
                        .cornerRadius(5)
                        .size(0, 40)
                        .delegate(self)
                        .viewAs<VistleTextField>();
        host_->setPlaceholder("ADB Host");
        host_->setOptionKey("adb-host");

        // Stores the new switch through out so save can reach it later. It captures by reference
        // and is used only within viewDidLoad.
        auto switchRow = [&](const std::string& text, const std::string& key, std::shared_ptr<VistleSwitch>* out) {
            auto toggle = QZCreate::create<VistleSwitch>().viewAs<VistleSwitch>();
            toggle->setOptionKey(key);
            *out = toggle;
            return QZCreate(QZStackViewCreate::UIStackView({QZCreate::UILabel().text(text).fontSize(16).textColor(
                                                                    label_color),
                                                            QZCreate::withView(toggle)})
                                    .spacing(10));
        };

        // The first item is a 5-point spacer. The stack is centred horizontally, pinned to the
        // top, and 30 points narrower than the view, which leaves 15 on each side.
        auto stack = QZStackViewCreate::UIStackView(
                {QZCreate::UIView().size(0, 5),
                 QZCreate::UILabel().text("Demo Settings").boldFontSize(18).textColor(label_color),
                 QZCreate::withView(host_), switchRow("Stay Awake:", "stay-awake", &stayAwake_),
                 switchRow("Turn Screen Off:", "turn-screen-off", &screenOff_),
                 QZCreate::UIButton()
                         .text("Save")
                         .boldFontSize(16)
                         .textColor(Color::white())
                         .backgroundColor(Color::black())
                         .cornerRadius(6)
                         .size(0, 45)
                         .click(QZAction(self, &DemoScreen::save)),
                 QZCreate::UILabel().text("Saved settings come back after a restart.").fontSize(13).textColor(
                         Color::gray())})
                             .axis(LayoutAxis::Vertical)
                             .spacing(12)
                             .addToView(view())
                             .centerXAnchor(view()->centerXAnchor(), 0)
                             .topAnchor(view()->topAnchor(), 0)
                             .widthAnchor(view()->widthAnchor(), -30);
        (void)stack;
        // A tap anywhere on the background ends editing.
        QZCreate::withView(view()).click(QZAction(self, &DemoScreen::stopEditing));
    }

    // Ends editing on return and answers false.
    bool textFieldShouldReturn(TextField&) override {
        stopEditing();
        return false;
    }

    void stopEditing() { host_->endEditing(true); }

    // Editing ends first so the field's final text is what gets stored and shown.
    void save() {
        stopEditing();
        host_->updateOptionValue();
        stayAwake_->updateOptionValue();
        screenOff_->updateOptionValue();
        foundation::Log("Demo: saved");
        auto alert = AlertController::create("Vistle", "Saved " + host_->text(), AlertControllerStyle::Alert);
        alert->addAction(AlertAction::create("OK", AlertActionStyle::Cancel));
        present(alert, true);
    }

  private:
    std::shared_ptr<VistleTextField> host_;
    std::shared_ptr<VistleSwitch> stayAwake_;
    std::shared_ptr<VistleSwitch> screenOff_;
};

}  // namespace

// Created through make_shared, which viewDidLoad needs for sharedController.
std::shared_ptr<ViewController> makeDemoScreen() {
    return std::make_shared<DemoScreen>();
}

// The caller must keep the returned window alive.
std::shared_ptr<Window> showDemoScreen() {
    auto window = Window::create();
    auto nav = std::make_shared<NavigationController>(makeDemoScreen());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    return window;
}
