/*
 * Builds the wireless pairing form inside a scrolling root, keeps it clear of the keyboard, and
 * runs an ADB "pair" command with the typed address, port and code. viewDidLoad builds the stacked
 * form first and then registers the tap and keyboard observers. Pairing validates the input and
 * shows a progress HUD. It then runs the command on a global queue and returns to the main queue
 * to hide the HUD and show the output. The fields and this controller are held weakly by every
 * callback, so a dismissed screen ignores late results.
 */
#include "PairViewController.h"

#include "Foundation/GlobalQueue.h"
#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "KeyboardAvoidance.h"
#include "PairingInput.h"
#include "QZCreate.h"
#include "ScreenCommon.h"
#include "UIKit/Application.h"
#include "UIKit/AttributedString.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/ScrollView.h"
#include "VistleClient.h"

using namespace uikit;
using foundation::Log;

// Removes the two keyboard observers by the ids that setupEvents saved.
PairViewController::~PairViewController() {
    foundation::NotificationCenter::defaultCenter().removeObserver(did_show_);
    foundation::NotificationCenter::defaultCenter().removeObserver(will_hide_);
}

void PairViewController::loadView() {
    loadScrollingRoot(*this);
}

void PairViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setupViews();
    setupEvents();
}

void PairViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    fitScrollContentToForm(*this);
}

void PairViewController::setupViews() {
    setTitle(L("ADB Pair With Android"));
    view()->setBackgroundColor(screenBackgroundColor());
    configureNavigationBar(*this);
    applySavedInterfaceStyle();

    // This shared pointer is the target of the button actions and is passed to formTextField;
    // QZAction keeps it only weakly.
    auto self = std::static_pointer_cast<PairViewController>(sharedController());
    const Color label_color = Color::dynamic(Color::darkGray(), Color::white());

    // formTextField gets the address of the weak member to fill; startPairing and stopEditing lock
    // that member later.
    auto field = [&](const std::string& placeholder, std::weak_ptr<VistleTextField>* out) {
        return formTextField(placeholder, self, out);
    };

    // The empty UIView entries are spacers: the first is fixed at 5 points high and the rest have
    // no size. The stack is pinned to the top and centred, with width = root width - 30, which
    // leaves 15 points on each side.
    QZStackViewCreate::UIStackView(
            {QZCreate::UIView().size(0, 5),
             QZCreate::UILabel().text(L("How To Pair With Android Devices:")).boldFontSize(15).textColor(label_color),
             QZCreate::UILabel()
                     .text(L("1. Go to Settings -> System -> Developer Options\n2. Enable Wireless Debugging\n3. "
                             "Pair device with pairing code"))
                     .fontSize(15)
                     .textColor(label_color)
                     .customView(labelLines(10)),
             QZCreate::UILabel()
                     .text(L("Note: This feature only available on Android 11 and above!"))
                     .boldFontSize(15)
                     .textColor(label_color)
                     .customView(labelLines(2)),
             field("ADB Pairing IP Address", &pairing_address_), field("ADB Pairing Port", &pairing_port_),
             field("ADB Pairing Code", &pairing_code_), QZCreate::UIView(),
             primaryButton("Start Pairing", QZAction(self, &PairViewController::startPairing)),
             secondaryButton("Cancel", QZAction(self, &PairViewController::cancelPairing)),
             QZCreate::UIView()})
            .axis(LayoutAxis::Vertical)
            .spacing(15)
            .addToView(view())
            .centerXAnchor(view()->centerXAnchor(), 0)
            .topAnchor(view()->topAnchor(), 0)
            .widthAnchor(view()->widthAnchor(), -30);
}

void PairViewController::setupEvents() {
    auto self = std::static_pointer_cast<PairViewController>(sharedController());
    std::weak_ptr<PairViewController> weak = self;
    // A tap anywhere on the root view ends editing in every field.
    QZCreate::withView(view()).click(QZAction(self, &PairViewController::stopEditing));
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The blocks capture only a weak pointer so the notification center doesn't keep the screen
    // alive; a notification after destruction finds nothing to lock.
    did_show_ = center.addObserver(kKeyboardDidShowNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardDidShow(n);
    });
    will_hide_ = center.addObserver(kKeyboardWillHideNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardWillHide(n);
    });
}

// The cast relies on loadView having installed a scroll view as root; the edited field is passed
// only if it still exists.
void PairViewController::keyboardDidShow(const foundation::Notification& notification) {
    ::keyboardDidShow(notification, static_cast<ScrollView&>(*view()), editing_text_.lock());
}

void PairViewController::keyboardWillHide(const foundation::Notification&) {
    ::keyboardWillHide(static_cast<ScrollView&>(*view()));
}

void PairViewController::stopEditing() {
    if (auto field = editing_text_.lock()) field->endEditing(true);
    // Every form field is ended as well, because editing_text_ tracks only the last field that
    // began editing and may already have expired.
    for (const auto& weak : {pairing_address_, pairing_port_, pairing_code_}) {
        if (auto field = weak.lock()) field->endEditing(true);
    }
}

void PairViewController::startPairing() {
    stopEditing();
    auto address_field = pairing_address_.lock();
    auto port_field = pairing_port_.lock();
    auto code_field = pairing_code_.lock();
    // If any field was released, pairing does nothing and shows no alert.
    if (!address_field || !port_field || !code_field) return;
    const std::string address = address_field->text();
    const std::string port = port_field->text();
    const std::string code = code_field->text();
    if (std::optional<std::string> error = pairingInputError(address, port, code)) {
        showAlert(L(*error));
        return;
    }
    showHUDWith(L("Pairing.."));
    std::weak_ptr<PairViewController> weak = std::static_pointer_cast<PairViewController>(sharedController());
    // The target is built here on the main thread and copied into the block along with the code,
    // so the background work never touches the fields. For example, an address "host" with port
    // "37000" gives "host:37000".
    foundation::GlobalQueue::async([weak, target = pairingTarget(address, port), code] {
        std::string output;
        bool success = VistleClient::sharedClient().adbExecute({"pair", target, code}, &output);
        Log("Result: %s, %s", success ? "YES" : "NO", output.c_str());
        // The output is copied into the main-thread block, and the screen is locked again there
        // because it may have been dismissed while the command ran.
        foundation::performOnMain([weak, output] {
            auto screen = weak.lock();
            if (!screen) return;
            // The HUD is hidden and the output shown whether or not the command succeeded; success
            // is only logged.
            if (auto hud = ProgressHUD::HUDForView(screen->view().get())) hud->hideAnimated(true);
            screen->showAlert("ADB Pairing\n" + output);
        });
    });
}

void PairViewController::cancelPairing() {
    // Inside a navigation controller, the container is dismissed rather than this screen alone.
    if (ViewController* container = navigationController()) {
        container->dismiss(true);
    } else {
        dismiss(true);
    }
}

void PairViewController::showHUDWith(const std::string& message) {
    std::shared_ptr<ProgressHUD> hud = ProgressHUD::HUDForView(view().get());
    // An existing HUD on the view is reused and only its text changes, so repeated calls add no
    // second HUD.
    if (!hud) {
        hud = ProgressHUD::showHUDAddedTo(view().get(), true);
        hud->setMinSize({130, 130});
    }
    hud->label()->setText(message);
    hud->label()->setNumberOfLines(2);
}

void PairViewController::showAlert(const std::string& message) {
    showOKAlert(*this, message);
}

bool PairViewController::textFieldShouldReturn(TextField&) {
    stopEditing();
    return false;
}

bool PairViewController::textFieldShouldBeginEditing(TextField& field) {
    // Remembers the field about to be edited so keyboardDidShow and stopEditing can reach it;
    // returning true lets editing begin.
    editing_text_ = field.sharedView();
    return true;
}
