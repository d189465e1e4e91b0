/*
 * Runs the screen for viewing, editing, saving, generating, importing and exporting the adb key
 * pair, with all file work handed to the AdbKeyPairStore built from the adb home. Building the
 * views loads both keys into two lazily created text views; load failures that happen before the
 * screen is in a window are queued and shown as alerts once it appears. Generation runs on a
 * global queue with a copy of the store, then returns to the main thread to reload the texts.
 * Callbacks from bar items, alerts and the pickers hold the screen weakly and do nothing once it
 * is gone.
 */
#include "KeysViewController.h"

#include "Foundation/Bundle.h"
#include "Foundation/GlobalQueue.h"
#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "QZCreate.h"
#include "ScreenCommon.h"
#include "UIKit/AlertController.h"
#include "UIKit/NavigationController.h"
#include "UIKit/NavigationItem.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/ScrollView.h"

using namespace uikit;
using foundation::Log;

namespace {

// Joins the absolute strings in parentheses, separated by ", ": two URLs a and b give "(a, b)",
// and none gives "()".
std::string describeURLs(const std::vector<foundation::URL>& urls) {
    std::string text = "(";
    for (size_t i = 0; i < urls.size(); ++i) text += (i ? ", " : "") + urls[i].absoluteString();
    return text + ")";
}

}  // namespace

// The store owns every key path, so the screen keeps only the adb home it was given.
KeysViewController::KeysViewController(std::string adbHome) : store_(std::move(adbHome)) {}

void KeysViewController::loadView() {
    loadScrollingRoot(*this);
}

void KeysViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setupViews();
}

void KeysViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Swapping the queue empty before showing means each queued failure is shown once, on the
    // first appearance after it was queued, and not again when the screen reappears.
    std::vector<std::string> failures;
    failures.swap(unshown_load_failures_);
    // The second waits for the first to be answered.
    for (const std::string& message : failures) showOK(message);
}

// Created on first use, because setupViews, endEditing, saving and cancel all reach the view
// through here; autocorrection and capitalization are off so key text is not altered while typed.
const std::shared_ptr<TextView>& KeysViewController::keyTextView() {
    if (!key_text_view_) {
        key_text_view_ = std::make_shared<TextView>();
        key_text_view_->setAutocorrectionType(TextAutocorrectionType::No);
        key_text_view_->setAutocapitalizationType(TextAutocapitalizationType::None);
    }
    return key_text_view_;
}

// Same lazy creation and input settings as the private key view.
const std::shared_ptr<TextView>& KeysViewController::pubkeyTextView() {
    if (!pubkey_text_view_) {
        pubkey_text_view_ = std::make_shared<TextView>();
        pubkey_text_view_->setAutocorrectionType(TextAutocorrectionType::No);
        pubkey_text_view_->setAutocapitalizationType(TextAutocapitalizationType::None);
    }
    return pubkey_text_view_;
}

void KeysViewController::showOK(const std::string& message) {
    showOKAlert(*this, message);
}

// Failures arrive during setupViews as well as later reloads, so this method picks between showing
// the alert now and keeping it for viewDidAppear.
void KeysViewController::showLoadFailure(const std::string& message) {
    if (isOnScreen()) {
        showOK(message);
    } else {
        unshown_load_failures_.push_back(message);
    }
}

// The text is returned even when the store reports an alert, so the view shows whatever the store
// loaded.
std::string KeysViewController::loadADBKey() {
    AdbKeyPairStore::Loaded loaded = store_.loadADBKey();
    if (loaded.alert) showLoadFailure(*loaded.alert);
    return loaded.text;
}

std::string KeysViewController::loadADBPubKey() {
    AdbKeyPairStore::Loaded loaded = store_.loadADBPubKey();
    if (loaded.alert) showLoadFailure(*loaded.alert);
    return loaded.text;
}

void KeysViewController::setupViews() {
    setTitle(L("Import/Export ADB Keys"));
    view()->setBackgroundColor(screenBackgroundColor());
    configureNavigationBar(*this);
    applySavedInterfaceStyle();

    // Only the weak pointer goes into the bar item's handler, so the item does not keep the screen
    // alive.
    auto self = std::static_pointer_cast<KeysViewController>(sharedController());
    std::weak_ptr<KeysViewController> weak = self;
    auto export_item = BarButtonItem::withTitle(L("Export"), BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
        if (auto screen = weak.lock()) screen->onExportADBKey();
    });
    export_item->setTintColor(Color::dynamic(Color::black(), Color::white()));
    navigationItem().setRightBarButtonItem(export_item);

    const Color text_color = Color::dynamic(Color::darkGray(), Color::white());
    const Color text_background = Color::dynamic(Color::white(), Color::darkGray());
    const Color pub_border = Color::dynamic(Color::withWhite(0, 0.3), Color::white());
    // Captures the colors by reference; this is safe only because the lambda is called inside the
    // stack expression below, while they still exist.
    auto keyView = [&](const std::shared_ptr<TextView>& text_view, const std::string& text, const Color& border) {
        return QZCreate(QZCreate::withView(text_view)
                                .text(text)
                                .fontSize(15)
                                .size(0, 200)
                                .cornerRadius(5)
                                .backgroundColor(text_background)
                                .textColor(text_color)
                                .border(border, 1));
    };
    // Binds the button's tap to a member function of this screen through QZAction.
    auto whiteButton = [&](const std::string& title, void (KeysViewController::*action)()) {
        return secondaryButton(title, QZAction(self, action));
    };
    // The stack fills the root from top to bottom, and a width 30 less than the root, centered,
    // leaves 15 points at each side; the loads inside run here, while the screen is still being
    // built.
    QZStackViewCreate::UIStackView(
            {QZCreate::UIView().size(0, 5),
             QZCreate::UILabel().text(L("ADB Private Key(adbkey):")).boldFontSize(15).textColor(text_color),
             keyView(keyTextView(), loadADBKey(), Color::lightGray()), QZCreate::UIView().size(0, 1),
             QZCreate::UILabel().text(L("ADB Public Key(adbkey.pub):")).boldFontSize(15).textColor(text_color),
             keyView(pubkeyTextView(), loadADBPubKey(), pub_border),
             primaryButton("Save Privatekey & Pubkey", QZAction(self, &KeysViewController::onSaveADBKeyPair)),
             whiteButton("Import ADB Key Pair From File", &KeysViewController::onImportADBKeyPair),
             whiteButton("Generate New ADB Key Pair", &KeysViewController::onGenerateADBKeyPair),
             whiteButton("Cancel", &KeysViewController::cancel)})
            .axis(LayoutAxis::Vertical)
            .spacing(15)
            .addToView(view())
            .topAnchor(view()->topAnchor(), 0)
            .bottomAnchor(view()->bottomAnchor(), 0)
            .widthAnchor(view()->widthAnchor(), -30)
            .centerXAnchor(view()->centerXAnchor(), 0);
    // A tap anywhere on the root ends editing in both key views, which hides the keyboard.
    QZCreate::withView(view()).click(QZAction(self, &KeysViewController::endEditing));
}

void KeysViewController::endEditing() {
    keyTextView()->endEditing(true);
    pubkeyTextView()->endEditing(true);
}

void KeysViewController::saveADBKey() {
    endEditing();
    // Editing ends first so the texts passed to the store are the final ones; whatever message the
    // store returns is localized and shown.
    showOK(L(store_.saveADBKey(keyTextView()->text(), pubkeyTextView()->text())));
}

void KeysViewController::onSaveADBKeyPair() {
    Log("Saving ADB Key");
    saveADBKey();
}

void KeysViewController::onGenerateADBKeyPair() {
    Log("Generating New ADB Key");
    // The alert only asks for confirmation; generation starts from the "Yes, Continue" action, and
    // the cancel action does nothing.
    std::weak_ptr<KeysViewController> weak = std::static_pointer_cast<KeysViewController>(sharedController());
    auto alert = AlertController::create(foundation::Bundle::main().displayName(),
                                         L("Please note that after regenerating the ADB key pair, you may need to "
                                           "RE-AUTHORIZE on your remote phone."),
                                         AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create(L("Yes, Continue"), AlertActionStyle::Default, [weak](AlertAction&) {
        if (auto screen = weak.lock()) screen->generateNewADBKey();
    }));
    alert->addAction(AlertAction::create(L("No, Stop Generate"), AlertActionStyle::Cancel));
    present(alert, true);
}

void KeysViewController::generateNewADBKey() {
    ProgressHUD::showHUDAddedTo(view().get(), true);
    std::weak_ptr<KeysViewController> weak = std::static_pointer_cast<KeysViewController>(sharedController());
    // A copy of the store is used on the background queue, so the work never touches this screen's
    // members and can finish after the screen is gone.
    AdbKeyPairStore store = store_;
    foundation::GlobalQueue::async([weak, store] {
        std::string message;
        bool generated = store.generateNewADBKey(&message);
        foundation::performOnMain([weak, generated, message] {
            // Back on the main thread the screen may already be closed; then the HUD and message
            // are skipped.
            auto screen = weak.lock();
            if (!screen) return;
            if (auto hud = ProgressHUD::HUDForView(screen->view().get())) hud->hideAnimated(true);
            // A failed generation replaced nothing: the texts shown still hold.
            if (generated) {
                screen->keyTextView()->setText(screen->loadADBKey());
                screen->pubkeyTextView()->setText(screen->loadADBPubKey());
            }
            // The store's message is shown whether generation succeeded or failed.
            screen->showOK(L(message));
        });
    });
}

void KeysViewController::cancel() {
    Log("Cancel and Exit ADB Key Page");
    // When the screen sits in a navigation controller, that controller is dismissed so the whole
    // stack leaves.
    ViewController* leaving = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    // Only the private key's text is compared, and against a fresh load from the store directly,
    // so this check queues no load-failure alert.
    if (keyTextView()->text() == store_.loadADBKey().text) {
        leaving->dismiss(true);
        return;
    }
    std::weak_ptr<KeysViewController> weak = std::static_pointer_cast<KeysViewController>(sharedController());
    auto alert = AlertController::create(foundation::Bundle::main().displayName(),
                                         L("ADB Key has been MODIFIED but not saved, do you confirm to exit?"),
                                         AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [weak](AlertAction&) {
        auto screen = weak.lock();
        if (!screen) return;
        // Looked up again at tap time, from the screen that is still alive.
        ViewController* target = screen->navigationController()
                                         ? static_cast<ViewController*>(screen->navigationController())
                                         : screen.get();
        target->dismiss(true);
    }));
    alert->addAction(AlertAction::create("Cancel", AlertActionStyle::Cancel));
    present(alert, true);
}

// Paths that uikit::fileURL cannot turn into a URL are left out, so the picker may get one file or
// none.
void KeysViewController::onExportADBKey() {
    std::vector<foundation::URL> urls;
    for (const std::string& path : {adbKeyPath(), adbPubKeyPath()}) {
        if (std::optional<foundation::URL> url = uikit::fileURL(path)) urls.push_back(*url);
    }
    auto picker = DocumentPickerViewController::forExporting(urls);
    picker->setDelegate(std::static_pointer_cast<KeysViewController>(sharedController()));
    present(picker, true);
}

void KeysViewController::onImportADBKeyPair() {
    Log("Importing ADB Key Pair");
    // "public.item" lets the person pick files of any type, and several at once, for the private
    // and public key files together.
    auto picker = DocumentPickerViewController::forImporting({"public.item"}, DocumentPickerMode::Import);
    picker->setAllowsMultipleSelection(true);
    picker->setDelegate(std::static_pointer_cast<KeysViewController>(sharedController()));
    present(picker, true);
}

void KeysViewController::documentPickerDidPickDocumentsAtURLs(DocumentPickerViewController& picker,
                                                              const std::vector<foundation::URL>& urls) {
    Log("Picked URLs: %s", describeURLs(urls).c_str());
    // Export shows a text-only HUD for 3 seconds, import passes the URLs on, and any other picker
    // mode is ignored.
    if (picker.documentPickerMode() == DocumentPickerMode::ExportToService) {
        auto hud = ProgressHUD::showHUDAddedTo(view().get(), true);
        hud->setMode(ProgressHUDMode::Text);
        hud->label()->setText(L("ADB Key Pair Exported"));
        std::weak_ptr<ProgressHUD> weak_hud = hud;
        // The weak pointer lets the delayed hide do nothing if the HUD is already gone.
        foundation::RunLoop::main().postAfter(3, [weak_hud] {
            if (auto shown = weak_hud.lock()) shown->hideAnimated(true);
        });
    } else if (picker.documentPickerMode() == DocumentPickerMode::Import) {
        importADBKeyFromFiless(urls);
    }
}

void KeysViewController::importADBKeyFromFiless(const std::vector<foundation::URL>& urls) {
    std::vector<std::string> paths;
    for (const foundation::URL& url : urls) paths.push_back(uikit::filePath(url));
    // The store gets the current texts and may replace them, so any text it does not change stays
    // as it was in the view.
    std::string key_text = keyTextView()->text();
    std::string pub_text = pubkeyTextView()->text();
    std::string message = store_.importADBKeyFromFiles(paths, &key_text, &pub_text);
    keyTextView()->setText(key_text);
    pubkeyTextView()->setText(pub_text);
    // An empty message means there is nothing to report, and no alert is shown.
    if (!message.empty()) showOK(L(message));
}
