#include "RunAlerts.h"

#include <functional>
#include <string>

#include "Foundation/RunLoop.h"
#include "ScreenCommon.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ProgressHUD.h"
#include "VistleClient.h"

using uikit::ViewController;

namespace {

enum class Progress { Hide, Keep };

// Shows `message` where the person looks: on the screen, or over what its
// navigation shows on top of it (an alert presented from a screen out of the
// window would be dropped).
void tell(ViewController& screen, const std::string& message, Progress progress) {
    if (progress == Progress::Hide) {
        if (auto hud = uikit::ProgressHUD::HUDForView(screen.view().get())) hud->hideAnimated(true);
    }
    uikit::NavigationController* navigation = screen.navigationController();
    bool shown = screen.isViewLoaded() && screen.view()->window();
    showOKAlert(shown || !navigation ? screen : static_cast<ViewController&>(*navigation), message);
}

}  // namespace

void showRunAlertsOn(const std::weak_ptr<ViewController>& screen) {
    // The run's reports come from the client's threads and hop to the main
    // queue; the connect request's come on the main thread, in the task that
    // found the request still standing, and are told at once, so that a
    // cancel can't come in between.
    auto tellOnMain = [screen](std::string message, Progress progress, foundation::MainHop hop) {
        foundation::performOnMainWith<ViewController>(
                screen, [message, progress](ViewController& shown) { tell(shown, message, progress); }, hop);
    };
    VistleClient& client = VistleClient::sharedClient();
    client.setOnADBConnectFailed([tellOnMain](const std::string&, const std::string& output) {
        tellOnMain("ADB Connect Failed:\n" + output, Progress::Hide, foundation::MainHop::AtOnce);
    });
    client.setOnADBUnauthorized([tellOnMain](const std::string& serial) {
        // The connect goes on while the person accepts on the device: its
        // progress (and its cancel) stays.
        tellOnMain("Device [" + serial + "] connected, but unauthorized. Please accept authorization on your device.",
                   Progress::Keep, foundation::MainHop::AtOnce);
    });
    client.setOnVistleConnectFailed(
            [tellOnMain] { tellOnMain(L("Start Vistle Failed"), Progress::Hide, foundation::MainHop::Queued); });
    client.setOnVistleEnded([tellOnMain](const std::string& reason) {
        tellOnMain(reason, Progress::Hide, foundation::MainHop::Queued);
    });
    client.setOnOptionRefused([tellOnMain](const std::string& message) {
        tellOnMain(message, Progress::Hide, foundation::MainHop::AtOnce);
    });
}
