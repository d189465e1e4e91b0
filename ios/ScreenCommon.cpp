/*
 * Screen helpers shared by the ADB-mode screens: localised text, the saved light or dark style,
 * bar and alert setup, and background colours. It also builds the form widgets through the
 * QZCreate builder and opens URLs.
 */
#include "ScreenCommon.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/AttributedString.h"
#include "UIKit/Label.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ScrollView.h"
#include "UIKit/Window.h"

using namespace uikit;

// The English text itself is the lookup key in the main bundle's strings.
std::string L(const std::string& english) {
    return foundation::Bundle::main().localizedString(english);
}

void applySavedInterfaceStyle() {
    long long saved = foundation::UserDefaults::standard().integerForKey("savedUserInterfaceStyle");
    foundation::Log("Current saved UserInterfaceStyle: %lld", saved);
    // Values outside 0–2 fall back to 0 before the cast to UserInterfaceStyle. For example, a
    // stored 5 becomes 0.
    if (saved < 0 || saved > 2) saved = 0;
    // Only windows that exist at this moment get the override; a window created later does not.
    for (const auto& window : Application::shared().windows()) {
        window->setOverrideUserInterfaceStyle(static_cast<UserInterfaceStyle>(saved));
    }
}

void configureNavigationBar(ViewController& controller) {
    NavigationController* navigation = controller.navigationController();
    // Does nothing for a controller that is not inside a navigation controller.
    if (!navigation) return;
    NavigationBarAppearance appearance;
    appearance.configureWithOpaqueBackground();
    appearance.backgroundColor = Color::systemGray6();
    navigation->navigationBar().setStandardAppearance(appearance);
    // The same appearance is used at the scroll edge, so the bar does not change look when content
    // is scrolled to the top.
    navigation->navigationBar().setScrollEdgeAppearance(appearance);
}

void showOKAlert(ViewController& controller, const std::string& message) {
    auto alert = AlertController::create(foundation::Bundle::main().displayName(), message, AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Cancel));
    controller.present(alert, true);
}

Color screenBackgroundColor() {
    return Color::dynamic(Color::white(), Color::withRGBA(0.1, 0.1, 0.1, 1));
}

// Replaces the controller's root view with the scroll view. fitScrollContentToForm relies on that
// view being a ScrollView.
void loadScrollingRoot(ViewController& controller) {
    auto scroll = std::make_shared<ScrollView>();
    scroll->setAlwaysBounceVertical(true);
    controller.setView(scroll);
}

void fitScrollContentToForm(ViewController& controller) {
    // The static_cast assumes the root was set by loadScrollingRoot. With no subviews the content
    // size is left alone. It uses the form's current frame, so it belongs after layout has sized
    // the form.
    auto* scroll = static_cast<ScrollView*>(controller.view().get());
    if (!scroll->subviews().empty()) scroll->setContentSize(scroll->subviews().front()->frame().size);
}

QZCreate formTextField(const std::string& placeholder, const std::shared_ptr<TextFieldDelegate>& delegate,
                       std::weak_ptr<VistleTextField>* out) {
    auto builder = QZCreate::create<VistleTextField>()
                           .size(0, 40)
                           .fontSize(16)
                           .border(Color::dynamic(Color::withWhite(0, 0.3), Color::white()), 2)
                           .cornerRadius(5)
                           .delegate(delegate);
    // The field is taken from the builder, so the settings below apply to the same view the
    // builder will add.
    auto text_field = builder.viewAs<VistleTextField>();
    AttributedString attributed;
    attributed.string = L(placeholder);
    attributed.foregroundColor = Color::dynamic(Color::gray(), Color::lightGray());
    text_field->setAttributedPlaceholder(attributed);
    text_field->setAutocorrectionType(TextAutocorrectionType::No);
    text_field->setAutocapitalizationType(TextAutocapitalizationType::None);
    *out = text_field;
    return builder;
}

QZCreate primaryButton(const std::string& title, std::function<void()> action) {
    // The title is localised through L before it is set.
    return QZCreate::UIButton()
            .text(L(title))
            .boldFontSize(16)
            .size(0, 45)
            .textColor(Color::white())
            .backgroundColor(Color::black())
            .border(Color::dynamic(Color::black(), Color::gray()), 2)
            .cornerRadius(6)
            .click(std::move(action));
}

QZCreate secondaryButton(const std::string& title, std::function<void()> action) {
    return QZCreate::UIButton()
            .text(L(title))
            .boldFontSize(16)
            .size(0, 45)
            .textColor(Color::black())
            .backgroundColor(Color::white())
            .border(Color::darkGray(), 2)
            .cornerRadius(6)
            .click(std::move(action));
}

void openPage(const std::string& text) {
    // Text that does not parse as a URL is ignored without any message.
    if (std::optional<foundation::URL> url = foundation::URL::parse(text)) Application::shared().openURL(*url);
}

std::function<void(View&)> labelLines(int lines) {
    return [lines](View& view) {
        // A view that is not a Label is left as it is, because dynamic_cast yields null for it.
        if (auto* label = dynamic_cast<Label*>(&view)) label->setNumberOfLines(lines);
    };
}
