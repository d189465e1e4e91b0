#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "Foundation/NotificationCenter.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"
#include "VistleSwitch.h"
#include "VistleTextField.h"

// The root screen of ADB mode: the device's host and port and the mirroring
// options, all kept in the settings; Connect starts the controller's connect
// and mirror workflow, Copy URL Scheme puts the form on the pasteboard as a
// "vistle2" URL, and the More menu leads to pairing, keys and logs.
class ViewController : public uikit::ViewController, public uikit::TextFieldDelegate {
  public:
    ~ViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void startADBServer();
    void setupViews();
    void setupEvents();
    void setupClient();
    void showAlert(const std::string& message);
    void showHUDWith(const std::string& message);
    // The overlay that tells of a mirroring run's start; it goes after a
    // while, or with the run.
    void showRunOverlay();
    void hideRunOverlay();
    void stopEditing();
    void stop();
    void start();
    void finalStart();
    void copyURLScheme();
    void showMoreMenu();
    void switchVNCMode(std::function<void()> continuation);
    void switchInterfaceStyle();
    void keyboardDidShow(const foundation::Notification& notification);
    void keyboardWillHide(const foundation::Notification& notification);
    void openHelpPage();

    bool textFieldShouldReturn(uikit::TextField& field) override;
    bool textFieldShouldBeginEditing(uikit::TextField& field) override;

  private:
    std::weak_ptr<VistleTextField> adb_host_;
    std::weak_ptr<VistleTextField> adb_port_;
    std::weak_ptr<VistleTextField> max_size_;
    std::weak_ptr<VistleTextField> bit_rate_;
    std::weak_ptr<VistleTextField> video_encoder_;
    std::weak_ptr<VistleTextField> max_fps_;
    std::weak_ptr<VistleSwitch> turn_screen_off_;
    std::weak_ptr<VistleSwitch> stay_awake_;
    std::weak_ptr<VistleSwitch> force_adb_forward_;
    std::weak_ptr<VistleSwitch> turn_off_on_close_;
    std::weak_ptr<VistleSwitch> show_nav_buttons_;
    std::weak_ptr<VistleSwitch> enable_audio_;
    std::weak_ptr<VistleSwitch> enable_power_saving_mode_;
    std::weak_ptr<uikit::View> editing_text_;
    foundation::NotificationCenter::ObserverId did_show_ = 0;
    foundation::NotificationCenter::ObserverId will_hide_ = 0;
    // Counts the overlay's texts; run_overlay_ is the count of the run's own
    // text, 0 when it is not shown.
    uint64_t hud_shown_ = 0;
    uint64_t run_overlay_ = 0;
};

// The project's web page and its issue page.
extern const char kVistleHelpPage[];
extern const char kVistleIssuePage[];

namespace uikit {
class Window;
}
// A key window showing the ADB-mode screen inside a navigation controller.
std::shared_ptr<uikit::Window> showADBModeScreen();
