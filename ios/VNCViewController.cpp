/*
 * Runs the VNC form screen: viewDidLoad builds the fields and switches, wires the tap and keyboard
 * events, and queues the HTTP server's start. Connect first saves every field and switch through
 * its option key. It then either asks whether to switch to ADB mode (host "adb" or port "5555") or
 * goes straight to finalStartVNCBrowser, which checks host and port and pushes a
 * VNCBrowserViewController with the page URL. The controls are held by weak pointers, so each use
 * locks them and skips any that are gone.
 */
#include "VNCViewController.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/URL.h"
#include "Foundation/UserDefaults.h"
#include "KeyboardAvoidance.h"
#include "QZCreate.h"
#include "RunAlerts.h"
#include "ScreenCommon.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ScrollView.h"
#include "VNCBrowserViewController.h"
#include "VNCPageURL.h"
#include "VNCWebServer.h"

using namespace uikit;
using foundation::Log;

// Shown under the form and opened by tapping that label.
const char kWebsockifyPage[] = "https://github.com/novnc/websockify";

namespace {

// False when the switch is gone as well as when it is off, so a released switch reads as off.
template <class T>
bool isOn(const std::weak_ptr<T>& weak) {
    auto toggle = weak.lock();
    return toggle && toggle->isOn();
}

}  // namespace

VNCViewController::VNCViewController() : http_queue_("vnc-http") {}

VNCViewController::~VNCViewController() {
    foundation::NotificationCenter::defaultCenter().removeObserver(did_show_);
    foundation::NotificationCenter::defaultCenter().removeObserver(will_hide_);
    // A start still waiting on the queue must not bind after the stop.
    http_queue_.waitUntilAllDone();
    // The server is null when viewDidLoad never ran, since only startWebServer creates it.
    if (http_server_) http_server_->stop();
}

void VNCViewController::loadView() {
    // The keyboard handlers cast view() to ScrollView, so the root view installed here has to be
    // one.
    loadScrollingRoot(*this);
}

void VNCViewController::viewDidLoad() {
    uikit::ViewController::viewDidLoad();
    // Order: the form exists before its events are wired, and the server start is queued last.
    setupViews();
    setupEvents();
    startWebServer();
}

void VNCViewController::viewDidAppear(bool animated) {
    uikit::ViewController::viewDidAppear(animated);
    // The browser screen may have hidden it.
    if (NavigationController* navigation = navigationController()) navigation->setNavigationBarHidden(false, true);
}

void VNCViewController::viewDidLayoutSubviews() {
    uikit::ViewController::viewDidLayoutSubviews();
    // Runs on every layout pass, so the scroll content keeps matching the form's current size.
    fitScrollContentToForm(*this);
}

void VNCViewController::setupViews() {
    setTitle(foundation::Bundle::main().displayName() + " " + L("VNC Client"));
    configureNavigationBar(*this);
    view()->setBackgroundColor(Color::white());
    // VNC mode's colours are fixed light ones, whatever style the window is
    // given (the ADB screens set the stored one on every window): the bar,
    // the strip above it and every screen pushed here.
    view()->setOverrideUserInterfaceStyle(UserInterfaceStyle::Light);
    if (NavigationController* navigation = navigationController()) {
        navigation->view()->setOverrideUserInterfaceStyle(UserInterfaceStyle::Light);
    }

    auto self = std::static_pointer_cast<VNCViewController>(sharedController());
    // Builds one text field. Setting self as delegate makes textFieldShouldBeginEditing record the
    // field for the keyboard handling, and the option key ties it to the setting that
    // updateOptionValue writes.
    auto field = [&](const std::string& key, const std::string& placeholder, std::weak_ptr<VistleTextField>* out) {
        auto builder = QZCreate::create<VistleTextField>()
                               .size(0, 40)
                               .fontSize(16)
                               .border(Color::withWhite(0, 0.3), 2)
                               .cornerRadius(5)
                               .delegate(self);
        auto text_field = builder.viewAs<VistleTextField>();
        text_field->setPlaceholder(L(placeholder));
        text_field->setAutocorrectionType(TextAutocorrectionType::No);
        text_field->setAutocapitalizationType(TextAutocapitalizationType::None);
        // The screen's colours are fixed light ones.
        text_field->setOverrideUserInterfaceStyle(UserInterfaceStyle::Light);
        text_field->setOptionKey(key);
        *out = text_field;
        return builder;
    };
    // A horizontal row of the label and a switch bound to its option key, with the switch handed
    // back through out.
    auto switchRow = [&](const std::string& text, const std::string& key, std::weak_ptr<VistleSwitch>* out) {
        auto toggle = QZCreate::create<VistleSwitch>().viewAs<VistleSwitch>();
        toggle->setOptionKey(key);
        *out = toggle;
        return QZCreate(QZStackViewCreate::UIStackView({QZCreate::UILabel().text(L(text)).fontSize(16).textColor(
                                                                Color::black()),
                                                        QZCreate::withView(toggle)})
                                .axis(LayoutAxis::Horizontal)
                                .spacing(10));
    };

    // The password field is built apart from the others so it can be masked before joining the
    // stack.
    QZCreate password = field("vnc-password", "VNC Password, Optional", &vnc_password_);
    password.secureTextEntry(true);
    // Empty views open and close the vertical stack around the controls; the stack is centred, 30
    // narrower than the screen and 20 below its top.
    QZStackViewCreate::UIStackView(
            {QZCreate::UIView(),
             field("vnc-host", "VNC Host or ADB Host", &vnc_host_),
             field("vnc-port", "VNC Port or ADB Port", &vnc_port_),
             password,
             switchRow("Auto Connect:", "vnc-auto-connect", &auto_connect_),
             switchRow("View Only:", "vnc-view-only", &view_only_),
             switchRow("Full Screen:", "vnc-full-screen", &full_screen_),
             QZCreate::UIButton()
                     .text(L("Connect"))
                     .textColor(Color::white())
                     .backgroundColor(Color::black())
                     .cornerRadius(5)
                     .size(180, 40)
                     .click(QZAction(self, &VNCViewController::startVNCBrowser)),
             QZCreate::UILabel()
                     .text(L("This app supports only VNC servers reachable over WebSocket. A WebSocket port can "
                             "be set up with websockify, a WebSocket-to-TCP bridge:") +
                           "\n" + kWebsockifyPage)
                     .textColor(Color::gray())
                     .fontSize(15)
                     .textAlignment(TextAlignment::Center)
                     .customView(labelLines(5))
                     .click(QZAction(self, &VNCViewController::openWebsockify)),
             QZCreate::UIView()})
            .axis(LayoutAxis::Vertical)
            .distribution(StackViewDistribution::Fill)
            .spacing(15)
            .addToView(view())
            .widthAnchor(view()->widthAnchor(), -30)
            .centerXAnchor(view()->centerXAnchor(), 0)
            .topAnchor(view()->topAnchor(), 20);
}

void VNCViewController::setupEvents() {
    auto self = std::static_pointer_cast<VNCViewController>(sharedController());
    std::weak_ptr<VNCViewController> weak = self;
    // A connect URL opened in this mode reports here, as on the ADB screen.
    showRunAlertsOn(weak);
    // A tap anywhere on the form ends editing in the three text fields.
    QZCreate::withView(view()).click(QZAction(self, &VNCViewController::stopEditing));
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The blocks capture only a weak pointer, so the notification center never keeps the screen
    // alive; the destructor removes both ids.
    did_show_ = center.addObserver(kKeyboardDidShowNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardDidShow(n);
    });
    will_hide_ = center.addObserver(kKeyboardWillHideNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardWillHide(n);
    });
}

void VNCViewController::startWebServer() {
    http_server_ = std::make_shared<httpserver::HTTPServer>();
    bool on_network = foundation::UserDefaults::standard().boolForKey(kVNCServeOnNetworkKey);
    configureVNCHTTPServer(*http_server_, foundation::Bundle::main().resourcePath(), on_network);
    Log("-> Starting HTTP Server on port %u%s", kVNCHTTPPort, on_network ? ", on every interface" : "");
    // The operation holds the server, never the screen.
    http_queue_.add([server = http_server_] {
        std::string error;
        // A failed start is only logged; no alert tells the user.
        if (!server->start(&error)) Log("Error starting HTTP Server: %s", error.c_str());
    });
}

void VNCViewController::showAlert(const std::string& message) {
    // Titled with the app's name, with a single OK that dismisses it.
    auto alert = AlertController::create(foundation::Bundle::main().displayName(), message, AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Cancel));
    presentLight(alert);
}

void VNCViewController::presentLight(const std::shared_ptr<AlertController>& alert) {
    alert->view()->setOverrideUserInterfaceStyle(UserInterfaceStyle::Light);
    present(alert, true);
}

void VNCViewController::startVNCBrowser() {
    // Ending editing first lets the field being edited finish before its value is saved.
    stopEditing();
    for (const auto& weak : {vnc_host_, vnc_port_, vnc_password_}) {
        if (auto field = weak.lock()) field->updateOptionValue();
    }
    for (const auto& weak : {auto_connect_, view_only_, full_screen_}) {
        if (auto toggle = weak.lock()) toggle->updateOptionValue();
    }
    // Either match, for example port "5555" with any host, offers ADB mode instead of connecting
    // right away.
    if (textOf(vnc_host_) == "adb" || textOf(vnc_port_) == "5555") {
        std::weak_ptr<VNCViewController> weak = std::static_pointer_cast<VNCViewController>(sharedController());
        // The continuation holds a weak pointer, so a screen gone while the alert is up starts
        // nothing.
        switchADBMode([weak] {
            if (auto screen = weak.lock()) screen->finalStartVNCBrowser();
        });
        return;
    }
    finalStartVNCBrowser();
}

void VNCViewController::finalStartVNCBrowser() {
    VNCPageOptions options;
    options.host = textOf(vnc_host_);
    options.port = textOf(vnc_port_);
    // Host is checked before port, so with both empty only the host alert shows; the port text
    // gets no further check.
    if (options.host.empty()) {
        showAlert(L("VNC Host is Required"));
        return;
    }
    if (options.port.empty()) {
        showAlert(L("VNC Port is Required"));
        return;
    }
    options.password = textOf(vnc_password_);
    options.autoConnect = isOn(auto_connect_);
    options.viewOnly = isOn(view_only_);

    // Every Connect pushes a new browser screen. Its URL, full-screen choice and title are set
    // before it loads, which its viewDidLoad needs.
    auto browser = std::make_shared<VNCBrowserViewController>();
    browser->showsFullscreen = isOn(full_screen_);
    browser->vncURL = VNCPageURL(options);
    browser->setTitle("Remote(" + options.host + ")");
    if (NavigationController* navigation = navigationController()) navigation->pushViewController(browser, true);
}

void VNCViewController::switchADBMode(std::function<void()> continuation) {
    auto alert =
            AlertController::create(L("Switch ADB Mode"), L("Switching to ADB Mode?"), AlertControllerStyle::Alert);
    // Choosing ADB opens the app's own ADB URL and drops the continuation, so no VNC page opens.
    alert->addAction(AlertAction::create(L("Yes, Switch ADB Mode"), AlertActionStyle::Default,
                                         [](AlertAction&) { openPage("vistle2://adb"); }));
    alert->addAction(AlertAction::create(L("No, Continue VNC Mode"), AlertActionStyle::Cancel,
                                         [continuation](AlertAction&) {
                                             // An empty continuation is allowed and only dismisses
                                             // the alert.
                                             if (continuation) continuation();
                                         }));
    presentLight(alert);
}

void VNCViewController::openWebsockify() {
    openPage(kWebsockifyPage);
}

// The field being edited may be gone; the lock then passes null.
void VNCViewController::keyboardDidShow(const foundation::Notification& notification) {
    ::keyboardDidShow(notification, static_cast<ScrollView&>(*view()), editing_text_.lock());
}

void VNCViewController::keyboardWillHide(const foundation::Notification&) {
    ::keyboardWillHide(static_cast<ScrollView&>(*view()));
}

void VNCViewController::stopEditing() {
    for (const auto& weak : {vnc_host_, vnc_port_, vnc_password_}) {
        if (auto field = weak.lock()) field->endEditing(true);
    }
}

bool VNCViewController::textFieldShouldReturn(TextField&) {
    stopEditing();
    // Return ends editing in all three fields; the field's own return handling is declined.
    return false;
}

bool VNCViewController::textFieldShouldBeginEditing(TextField& field) {
    // Recorded so keyboardDidShow knows which field is being edited; editing is always allowed.
    editing_text_ = field.sharedView();
    return true;
}
