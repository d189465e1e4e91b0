#include "AdbViewController.h"

#include "ConnectForm.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "KeyboardAvoidance.h"
#include "KeysViewController.h"
#include "LogManager.h"
#include "LogsViewController.h"
#include "PairViewController.h"
#include "QZCreate.h"
#include "RunAlerts.h"
#include "ScreenCommon.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/AttributedString.h"
#include "UIKit/Image.h"
#include "UIKit/NavigationController.h"
#include "UIKit/NavigationItem.h"
#include "UIKit/Pasteboard.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/ScrollView.h"
#include "UIKit/Window.h"
#include "URLSchemeWriter.h"
#include "VistleClient.h"

using namespace uikit;
using foundation::Log;

const char kVistleHelpPage[] = "https://github.com/vistle-app/vistle";
const char kVistleIssuePage[] = "https://github.com/vistle-app/vistle/issues";

namespace {

// How long the overlay tells that a mirroring run has started.
constexpr double kRunOverlaySeconds = 5;

const char* styleNameOf(long long style) {
    switch (style) {
        case 1: return "Light";
        case 2: return "Dark";
        default: return "System";
    }
}

}  // namespace

::ViewController::~ViewController() {
    foundation::NotificationCenter::defaultCenter().removeObserver(did_show_);
    foundation::NotificationCenter::defaultCenter().removeObserver(will_hide_);
}

void ::ViewController::loadView() {
    loadScrollingRoot(*this);
}

void ::ViewController::viewDidLoad() {
    uikit::ViewController::viewDidLoad();
    LogManager::sharedManager().startHandleLog();
    setupViews();
    setupEvents();
    setupClient();
    startADBServer();
}

void ::ViewController::viewWillAppear(bool animated) {
    uikit::ViewController::viewWillAppear(animated);
    VistleClient::sharedClient().checkStartScheme();
}

void ::ViewController::viewDidLayoutSubviews() {
    uikit::ViewController::viewDidLayoutSubviews();
    fitScrollContentToForm(*this);
}

void ::ViewController::startADBServer() {
    VistleClient::sharedClient().startADBServer();
}

void ::ViewController::setupViews() {
    setTitle(foundation::Bundle::main().displayName());
    view()->setBackgroundColor(screenBackgroundColor());
    configureNavigationBar(*this);
    applySavedInterfaceStyle();

    auto self = std::static_pointer_cast<::ViewController>(sharedController());
    std::weak_ptr<::ViewController> weak = self;
    auto more = BarButtonItem::withImage(Image::named("More"), BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
        if (auto screen = weak.lock()) screen->showMoreMenu();
    });
    more->setTintColor(Color::dynamic(Color::black(), Color::white()));
    navigationItem().setRightBarButtonItem(more);

    const Color label_color = Color::dynamic(Color::black(), Color::white());

    auto field = [&](const std::string& key, const std::string& placeholder, std::weak_ptr<VistleTextField>* out) {
        QZCreate builder = formTextField(placeholder, self, out);
        out->lock()->setOptionKey(key);
        return builder;
    };
    auto switchRow = [&](const std::string& text, const std::string& key, std::weak_ptr<VistleSwitch>* out) {
        auto toggle = QZCreate::create<VistleSwitch>().viewAs<VistleSwitch>();
        toggle->setOptionKey(key);
        *out = toggle;
        return QZCreate(QZStackViewCreate::UIStackView(
                                {QZCreate::UILabel().text(L(text)).fontSize(16).textColor(label_color),
                                 QZCreate::withView(toggle)})
                                .axis(LayoutAxis::Horizontal)
                                .spacing(10));
    };

    QZStackViewCreate::UIStackView(
            {QZCreate::UIView().size(0, 5),
             field("adb-host", "ADB Host (Both IPv4/IPv6 are Supported)", &adb_host_),
             field("adb-port", "ADB Port, Default 5555", &adb_port_),
             field("max-size", "--max-size, Default Unlimited", &max_size_),
             field("video-bit-rate", "--video-bit-rate, Default 4M", &bit_rate_),
             field("video-encoder", "--video-encoder, custom video encoder.", &video_encoder_),
             field("max-fps", "--max-fps, Default 60", &max_fps_),
             switchRow("Turn Screen Off:", "turn-screen-off", &turn_screen_off_),
             switchRow("Stay Awake:", "stay-awake", &stay_awake_),
             switchRow("Force ADB Forward:", "force-adb-forward", &force_adb_forward_),
             switchRow("Turn Off When Closing:", "power-off-on-close", &turn_off_on_close_),
             switchRow("Always Show Navigation Buttons:", "show-nav-buttons", &show_nav_buttons_),
             switchRow("Enable Audio(Android 11+):", "enable-audio", &enable_audio_),
             switchRow("Power Saving Mode(for iPhone):", "power-saving", &enable_power_saving_mode_),
             primaryButton("Connect", QZAction(self, &::ViewController::start)),
             secondaryButton("Copy URL Scheme", QZAction(self, &::ViewController::copyURLScheme)),
             QZCreate::UILabel()
                     .text(L("For more help, please visit") + "\n" + kVistleHelpPage)
                     .fontSize(13)
                     .textColor(Color::gray())
                     .textAlignment(TextAlignment::Center)
                     .customView(labelLines(2))
                     .click(QZAction(self, &::ViewController::openHelpPage)),
             QZCreate::UILabel()
                     .text("Based on vistle v2.4")
                     .fontSize(13)
                     .textColor(Color::gray())
                     .textAlignment(TextAlignment::Center),
             QZCreate::UIView()})
            .axis(LayoutAxis::Vertical)
            .spacing(12)
            .addToView(view())
            .centerXAnchor(view()->centerXAnchor(), 0)
            .topAnchor(view()->topAnchor(), 0)
            .widthAnchor(view()->widthAnchor(), -30);
}

void ::ViewController::setupEvents() {
    auto self = std::static_pointer_cast<::ViewController>(sharedController());
    std::weak_ptr<::ViewController> weak = self;
    QZCreate::withView(view()).click(QZAction(self, &::ViewController::stopEditing));
    auto& center = foundation::NotificationCenter::defaultCenter();
    did_show_ = center.addObserver(kKeyboardDidShowNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardDidShow(n);
    });
    will_hide_ = center.addObserver(kKeyboardWillHideNotification, nullptr, [weak](const foundation::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardWillHide(n);
    });
}

void ::ViewController::setupClient() {
    std::weak_ptr<::ViewController> weak = std::static_pointer_cast<::ViewController>(sharedController());
    VistleClient& client = VistleClient::sharedClient();
    using foundation::MainHop;
    auto onMain = [weak](std::function<void(::ViewController&)> work, MainHop hop) {
        foundation::performOnMainWith<::ViewController>(weak, std::move(work), hop);
    };
    client.setOnADBConnecting([onMain](const std::string&) {
        onMain([](::ViewController& screen) { screen.showHUDWith("ADB\n🌐 Connecting.."); }, MainHop::AtOnce);
    });
    client.setOnADBConnected([onMain](const std::string&) {
        onMain([](::ViewController& screen) { screen.showHUDWith("ADB\n✅ Connected!"); }, MainHop::AtOnce);
    });
    showRunAlertsOn(weak);
    client.setOnVistleConnected([onMain] {
        onMain([](::ViewController& screen) {
            // The news comes through the main queue: a run that has ended
            // meanwhile is no success to show.
            if (VistleClient::sharedClient().status() != ClientStatusConnected) {
                Log("-> The mirroring run ended before its start could be shown");
                return;
            }
            screen.showRunOverlay();
        }, MainHop::Queued);
    });
    // Also when the run ended within its overlay's time: the overlay would
    // stay over the form and take its clicks.
    client.setOnVistleDisconnected([onMain] {
        onMain([](::ViewController& screen) { screen.hideRunOverlay(); }, MainHop::Queued);
    });
}

void ::ViewController::showRunOverlay() {
    showHUDWith("Vistle\n✅ Connected!");
    run_overlay_ = hud_shown_;
    std::weak_ptr<::ViewController> weak = std::static_pointer_cast<::ViewController>(sharedController());
    foundation::RunLoop::main().postAfter(kRunOverlaySeconds, [weak, shown = run_overlay_] {
        auto screen = weak.lock();
        if (screen && screen->run_overlay_ == shown) screen->hideRunOverlay();
    });
}

void ::ViewController::hideRunOverlay() {
    // Only while the overlay still tells of the run: a connect begun since
    // shows its own progress in it.
    if (run_overlay_ == 0 || run_overlay_ != hud_shown_) return;
    run_overlay_ = 0;
    if (auto hud = ProgressHUD::HUDForView(view().get())) hud->hideAnimated(true);
}

void ::ViewController::showAlert(const std::string& message) {
    showOKAlert(*this, message);
}

void ::ViewController::showHUDWith(const std::string& message) {
    ++hud_shown_;
    std::shared_ptr<ProgressHUD> hud = ProgressHUD::HUDForView(view().get());
    if (!hud) {
        hud = ProgressHUD::showHUDAddedTo(view().get(), true);
        hud->setMinSize({130, 130});
        auto self = std::static_pointer_cast<::ViewController>(sharedController());
        QZCreate::withView(hud->label()).click(QZAction(self, &::ViewController::stop));
    }
    hud->label()->setFont(Font::boldSystemFont(15));
    hud->label()->setNumberOfLines(3);
    hud->label()->setUserInteractionEnabled(true);
    AttributedString text;
    text.string = message + "\n[Click to Cancel]";
    text.paragraphStyle = ParagraphStyle{5, TextAlignment::Center};
    hud->label()->setAttributedText(text);
}

void ::ViewController::stopEditing() {
    for (const auto& weak : {adb_port_, adb_host_, max_size_, bit_rate_, video_encoder_, max_fps_}) {
        if (auto field = weak.lock()) field->endEditing(true);
    }
}

void ::ViewController::stop() {
    Log("User cacncelled connect.");
    if (auto hud = ProgressHUD::HUDForView(view().get())) hud->hideAnimated(true);
    VistleClient::sharedClient().stopVistle();
}

void ::ViewController::start() {
    stopEditing();
    if (asksToSwitchToVNCMode(textOf(adb_host_), textOf(adb_port_))) {
        std::weak_ptr<::ViewController> weak = std::static_pointer_cast<::ViewController>(sharedController());
        switchVNCMode([weak] {
            if (auto screen = weak.lock()) screen->finalStart();
        });
        return;
    }
    finalStart();
}

void ::ViewController::finalStart() {
    auto host = adb_host_.lock();
    auto port = adb_port_.lock();
    if (!host || !port) return;
    if (host->text().empty()) {
        showAlert(L("ADB Host is required"));
        return;
    }
    host->updateOptionValue();
    port->updateOptionValue();
    ConnectFormValues form{host->text(), port->text(), {}, {}};
    for (const auto& weak : {max_size_, bit_rate_, video_encoder_, max_fps_}) {
        if (auto field = weak.lock()) {
            field->updateOptionValue();
            form.textOptions.emplace_back(field->optionKey(), field->text());
        }
    }
    for (const auto& weak : {turn_screen_off_, stay_awake_, force_adb_forward_, turn_off_on_close_, show_nav_buttons_,
                             enable_audio_, enable_power_saving_mode_}) {
        if (auto toggle = weak.lock()) {
            toggle->updateOptionValue();
            form.switches.emplace_back(toggle->optionKey(), toggle->isOn());
        }
    }
    std::vector<RefusedOption> refused;
    ClientOptionList options = connectOptionList(form, &refused);
    VistleClient& client = VistleClient::sharedClient();
    auto nav = show_nav_buttons_.lock();
    auto saving = enable_power_saving_mode_.lock();
    client.setShouldAlwaysShowNavButtons(nav && nav->isOn());
    client.setEnablePowerSavingMode(saving && saving->isOn());
    showHUDWith("Starting..");
    client.startWith(host->text(), port->text(), options, refused);
}

void ::ViewController::copyURLScheme() {
    stopEditing();
    ConnectFormValues form{textOf(adb_host_), textOf(adb_port_), {}, {}};
    for (const auto& weak : {max_size_, bit_rate_, video_encoder_, max_fps_}) {
        if (auto field = weak.lock()) form.textOptions.emplace_back(field->optionKey(), field->text());
    }
    for (const auto& weak : {turn_screen_off_, stay_awake_, force_adb_forward_, turn_off_on_close_, show_nav_buttons_,
                             enable_audio_, enable_power_saving_mode_}) {
        if (auto toggle = weak.lock()) form.switches.emplace_back(toggle->optionKey(), toggle->isOn());
    }
    std::optional<std::string> text = urlSchemeString(urlSchemeFormOf(form));
    std::optional<foundation::URL> url = text ? foundation::URL::parse(*text) : std::nullopt;
    if (!url) {
        Log("URL: none for host [%s] and port [%s]", form.host.c_str(), form.port.c_str());
        showAlert(L("Cannot build a URL Scheme from this ADB Host and Port."));
        return;
    }
    Log("URL: %s", url->absoluteString().c_str());
    Pasteboard::general().setURL(*url);
    showAlert("Copied URL:\n" + url->absoluteString());
}

void ::ViewController::showMoreMenu() {
    Log("Show More Menu");
    std::weak_ptr<::ViewController> weak = std::static_pointer_cast<::ViewController>(sharedController());
    auto sheet = AlertController::create("", "", AlertControllerStyle::ActionSheet);
    long long saved = foundation::UserDefaults::standard().integerForKey("savedUserInterfaceStyle");
    auto present_in_navigation = [weak](std::shared_ptr<uikit::ViewController> screen) {
        if (auto self = weak.lock()) self->present(std::make_shared<NavigationController>(screen), true);
    };
    sheet->addAction(AlertAction::create(
            std::string("Switch Interface Mode(") + styleNameOf(saved) + ")",
            AlertActionStyle::Default, [weak](AlertAction&) {
                if (auto self = weak.lock()) self->switchInterfaceStyle();
            }));
    sheet->addAction(AlertAction::create(L("Pair with [Pairing Code]"), AlertActionStyle::Default,
                                         [present_in_navigation](AlertAction&) {
                                             Log("Start pair device controller");
                                             present_in_navigation(std::make_shared<PairViewController>());
                                         }));
    sheet->addAction(AlertAction::create(L("Import/Export ADB keys"), AlertActionStyle::Default,
                                         [present_in_navigation](AlertAction&) {
                                             Log("Import/Export ADB keys");
                                             present_in_navigation(std::make_shared<KeysViewController>(
                                                     VistleClient::sharedClient().adbHomePath()));
                                         }));
    sheet->addAction(AlertAction::create(L("Show detailed vistle logs"), AlertActionStyle::Default,
                                         [present_in_navigation](AlertAction&) {
                                             present_in_navigation(std::make_shared<LogsViewController>());
                                         }));
    sheet->addAction(AlertAction::create(L("Report an issue"), AlertActionStyle::Default, [](AlertAction&) {
        Log("Report an issue");
        openPage(kVistleIssuePage);
    }));
    sheet->addAction(AlertAction::create(L("Cancel"), AlertActionStyle::Cancel, [](AlertAction&) { Log("Cancel"); }));
    present(sheet, true);
}

void ::ViewController::switchInterfaceStyle() {
    Window* window = view()->window();
    long long current = window ? static_cast<long long>(window->overrideUserInterfaceStyle()) : 0;
    long long next = current < 2 ? current + 1 : 0;
    Log("Start switching Dark/Light mode: from %lld to %lld", current, next);
    if (window) window->setOverrideUserInterfaceStyle(static_cast<UserInterfaceStyle>(next));
    foundation::UserDefaults::standard().setInteger(next, "savedUserInterfaceStyle");
    foundation::UserDefaults::standard().synchronize();
    showAlert(std::string("Switched interface to [") + styleNameOf(next) + "] mode");
}

void ::ViewController::switchVNCMode(std::function<void()> continuation) {
    auto alert = AlertController::create(L("Switch Mode"), L("Switching to VNC Mode?"), AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create(L("Yes, Switch VNC Mode"), AlertActionStyle::Default,
                                         [](AlertAction&) { openPage("vistle2://vnc"); }));
    alert->addAction(AlertAction::create(L("No, Continue ADB Mode"), AlertActionStyle::Cancel,
                                         [continuation](AlertAction&) {
                                             if (continuation) continuation();
                                         }));
    present(alert, true);
}

void ::ViewController::keyboardDidShow(const foundation::Notification& notification) {
    ::keyboardDidShow(notification, static_cast<ScrollView&>(*view()), editing_text_.lock());
}

void ::ViewController::keyboardWillHide(const foundation::Notification&) {
    ::keyboardWillHide(static_cast<ScrollView&>(*view()));
}

void ::ViewController::openHelpPage() {
    openPage(kVistleHelpPage);
}

bool ::ViewController::textFieldShouldReturn(TextField&) {
    stopEditing();
    return false;
}

bool ::ViewController::textFieldShouldBeginEditing(TextField& field) {
    editing_text_ = field.sharedView();
    return true;
}

std::shared_ptr<Window> showADBModeScreen() {
    auto window = Window::create();
    window->setRootViewController(std::make_shared<NavigationController>(std::make_shared<::ViewController>()));
    window->makeKeyAndVisible();
    return window;
}
