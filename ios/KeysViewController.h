#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AdbKeyPairStore.h"
#include "UIKit/DocumentPicker.h"
#include "UIKit/TextView.h"
#include "UIKit/ViewController.h"

// Shows, edits and saves the adb key pair, generates a new one, imports key
// files and exports both. The adb server reads its keys when it starts, so
// changes take effect after a restart, as the screen says.
class KeysViewController : public uikit::ViewController, public uikit::DocumentPickerDelegate {
  public:
    // The pair in <adb home>/.android.
    explicit KeysViewController(std::string adbHome);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void setupViews();
    const std::shared_ptr<uikit::TextView>& keyTextView();
    const std::shared_ptr<uikit::TextView>& pubkeyTextView();
    std::string adbKeyPath() const { return store_.adbKeyPath(); }
    std::string adbPubKeyPath() const { return store_.adbPubKeyPath(); }
    std::string loadADBKey();
    std::string loadADBPubKey();
    void saveADBKey();
    void generateNewADBKey();
    void importADBKeyFromFiless(const std::vector<foundation::URL>& urls);
    void onSaveADBKeyPair();
    void onGenerateADBKeyPair();
    void cancel();
    void endEditing();
    void onExportADBKey();
    void onImportADBKeyPair();

    void documentPickerDidPickDocumentsAtURLs(uikit::DocumentPickerViewController& picker,
                                              const std::vector<foundation::URL>& urls) override;

  private:
    void showOK(const std::string& message);
    // A key file's load failure: shown at once when the screen is on
    // screen, else once it is (the first loads run while it is being built,
    // before it is in a window, where an alert could not be presented).
    void showLoadFailure(const std::string& message);

    AdbKeyPairStore store_;
    std::shared_ptr<uikit::TextView> key_text_view_;
    std::shared_ptr<uikit::TextView> pubkey_text_view_;
    std::vector<std::string> unshown_load_failures_;
};
