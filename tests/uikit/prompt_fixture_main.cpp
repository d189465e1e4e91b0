// Shows the demo screen with the terminal prompt, as the app does with
// --prompt: the prompt keeps the terminal while standard output and error go
// to a log file (--log FILE).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Window.h"
#include "UIKit/Prompt.h"
#include "demo_screen.h"

namespace {

class Delegate : public uikit::ApplicationDelegate {
  public:
    // Logs the URL and, a moment later (as after work elsewhere), shows an
    // alert about it.
    bool openURL(uikit::Application&, const foundation::URL& url) override {
        foundation::Log("Demo: opened %s", url.absoluteString().c_str());
        std::string text = url.absoluteString();
        foundation::RunLoop::main().postAfter(0.2, [text] {
            uikit::Window* window = uikit::Application::shared().keyWindow();
            if (!window || !window->rootViewController()) {
                return;
            }
            auto alert = uikit::AlertController::create("Vistle", "Opened " + text, uikit::AlertControllerStyle::Alert);
            alert->addAction(uikit::AlertAction::create("OK", uikit::AlertActionStyle::Cancel));
            window->rootViewController()->present(alert, true);
        });
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--log") == 0) {
            log_path = argv[i + 1];
        }
    }
    std::string error;
    std::unique_ptr<uikit::Prompt> prompt = uikit::Prompt::attach(STDIN_FILENO, STDOUT_FILENO, &error);
    if (!prompt) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!log_path.empty() &&
        (!freopen(log_path.c_str(), "a+", stderr) || !freopen(log_path.c_str(), "a+", stdout))) {
        return 1;
    }
    uikit::Application& app = uikit::Application::shared();
    app.setDelegate(std::make_shared<Delegate>());
    app.setURLSchemes({"vistle2"});
    auto window = showDemoScreen();
    app.launch();
    foundation::Log("Demo: launched");
    prompt->start();
    app.run();
    prompt->stop();
    foundation::Log("Demo: quit");
    return 0;
}
