#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Foundation/NotificationCenter.h"
#include "Foundation/SerialQueue.h"
#include "HTTPServer/HTTPServer.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"
#include "VistleSwitch.h"
#include "VistleTextField.h"

namespace uikit {
class AlertController;
}

// The root screen of VNC mode: the VNC host, port and password and three
// switches, all kept in the settings; Connect opens the web VNC client page
// on the browser screen. The screen owns the HTTP server that serves that
// page: started from its own queue when the screen loads, stopped when the
// screen goes, so that the next VNC screen can bind the port again.
class VNCViewController : public uikit::ViewController, public uikit::TextFieldDelegate {
  public:
    VNCViewController();
    ~VNCViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void setupViews();
    void setupEvents();
    void startWebServer();
    void showAlert(const std::string& message);
    void startVNCBrowser();
    void finalStartVNCBrowser();
    void switchADBMode(std::function<void()> continuation);
    void openWebsockify();
    void keyboardDidShow(const foundation::Notification& notification);
    void keyboardWillHide(const foundation::Notification& notification);
    void stopEditing();

    bool textFieldShouldReturn(uikit::TextField& field) override;
    bool textFieldShouldBeginEditing(uikit::TextField& field) override;

    const std::shared_ptr<httpserver::HTTPServer>& httpServer() const { return http_server_; }
    foundation::SerialQueue& httpQueue() { return http_queue_; }

  private:
    // Alerts of VNC mode keep its light colours too.
    void presentLight(const std::shared_ptr<uikit::AlertController>& alert);

    foundation::SerialQueue http_queue_;
    std::shared_ptr<httpserver::HTTPServer> http_server_;
    std::weak_ptr<VistleTextField> vnc_host_;
    std::weak_ptr<VistleTextField> vnc_port_;
    std::weak_ptr<VistleTextField> vnc_password_;
    std::weak_ptr<VistleSwitch> auto_connect_;
    std::weak_ptr<VistleSwitch> view_only_;
    std::weak_ptr<VistleSwitch> full_screen_;
    std::weak_ptr<uikit::View> editing_text_;
    foundation::NotificationCenter::ObserverId did_show_ = 0;
    foundation::NotificationCenter::ObserverId will_hide_ = 0;
};

// The web page of the WebSocket-to-TCP bridge project.
extern const char kWebsockifyPage[];
