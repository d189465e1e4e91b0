#include "ScreenCommon.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"

using namespace uikit;

std::string L(const std::string& english) {
    return foundation::Bundle::main().localizedString(english);
}

void applySavedInterfaceStyle() {
    long long saved = foundation::UserDefaults::standard().integerForKey("savedUserInterfaceStyle");
    foundation::Log("Current saved UserInterfaceStyle: %lld", saved);
    if (saved < 0 || saved > 2) saved = 0;
    for (const auto& window : Application::shared().windows()) {
        window->setOverrideUserInterfaceStyle(static_cast<UserInterfaceStyle>(saved));
    }
}

void configureNavigationBar(ViewController& controller) {
    NavigationController* navigation = controller.navigationController();
    if (!navigation) return;
    NavigationBarAppearance appearance;
    appearance.configureWithOpaqueBackground();
    appearance.backgroundColor = Color::systemGray6();
    navigation->navigationBar().setStandardAppearance(appearance);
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
