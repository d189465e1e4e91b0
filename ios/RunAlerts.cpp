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
    // The run's reports come from the client's threads.
    auto onMain = [screen](std::string message) {
        foundation::performOnMain([screen, message] {
            if (auto shown = screen.lock()) tell(*shown, message, Progress::Hide);
        });
    };
    // The connect request's reports come on the main thread, in the task that
    // found the request still standing: they are told at once, so that a
    // cancel can't come in between.
    auto atOnce = [screen](std::string message, Progress progress) {
        onMainAtOnce([screen, message, progress] {
            if (auto shown = screen.lock()) tell(*shown, message, progress);
        });
    };
    VistleClient& client = VistleClient::sharedClient();
    client.setOnADBConnectFailed([atOnce](const std::string&, const std::string& output) {
        atOnce("ADB Connect Failed:\n" + output, Progress::Hide);
    });
    client.setOnADBUnauthorized([atOnce](const std::string& serial) {
        // The connect goes on while the person accepts on the device: its
        // progress (and its cancel) stays.
        atOnce("Device [" + serial + "] connected, but unauthorized. Please accept authorization on your device.",
               Progress::Keep);
    });
    client.setOnOptionRefused([atOnce](const std::string& message) { atOnce(message, Progress::Hide); });
    client.setOnVistleConnectFailed([onMain] { onMain(L("Start Vistle Failed")); });
    client.setOnVistleEnded([onMain](const std::string& reason) { onMain(reason); });
}
