/*
 * Declares the pairing screen, which is also the text field delegate for its own form. It owns
 * none of its fields: it keeps weak pointers to the three fields it builds and to the one being
 * edited, plus the ids of its two keyboard observers.
 */
#pragma once

#include <memory>
#include <string>

#include "Foundation/NotificationCenter.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"
#include "VistleTextField.h"

// Pairs the app with an Android 11+ device by the address, port and code
// that its wireless-debugging screen shows. Nothing typed here is stored.
class PairViewController : public uikit::ViewController, public uikit::TextFieldDelegate {
  public:
    ~PairViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    void setupViews();
    void setupEvents();
    void stopEditing();
    void startPairing();
    void cancelPairing();
    void showHUDWith(const std::string& message);
    void showAlert(const std::string& message);
    void keyboardDidShow(const foundation::Notification& notification);
    void keyboardWillHide(const foundation::Notification& notification);

    bool textFieldShouldReturn(uikit::TextField& field) override;
    bool textFieldShouldBeginEditing(uikit::TextField& field) override;

  private:
    std::weak_ptr<VistleTextField> pairing_address_;
    std::weak_ptr<VistleTextField> pairing_port_;
    std::weak_ptr<VistleTextField> pairing_code_;
    // Set in textFieldShouldBeginEditing from the delegate's field, so it is typed as a plain
    // View.
    std::weak_ptr<uikit::View> editing_text_;
    // Both ids stay zero until setupEvents registers the observers; the destructor removes them.
    foundation::NotificationCenter::ObserverId did_show_ = 0;
    foundation::NotificationCenter::ObserverId will_hide_ = 0;
};
