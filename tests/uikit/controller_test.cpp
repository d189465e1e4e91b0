// View controllers (lifecycle order, navigation, modal presentation), alerts,
// and the application's lifecycle, background tasks and URLs.
#include <gtest/gtest.h>

#include "Foundation/Clock.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "Foundation/URL.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

// Appends "name call" to a log the fixture owns. The pointer is not owned, so the log must outlive
// the controller.
class Lifecycle : public ViewController {
  public:
    Lifecycle(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void loadView() override {
        log_->push_back(name_ + " loadView");
        // Calls the base implementation so a view still exists after the call is logged.
        ViewController::loadView();
    }
    void viewDidLoad() override { log_->push_back(name_ + " viewDidLoad"); }
    void viewWillAppear(bool) override { log_->push_back(name_ + " viewWillAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + " viewDidAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + " viewWillDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + " viewDidDisappear"); }
    void viewWillLayoutSubviews() override { note("viewWillLayoutSubviews"); }
    void viewDidLayoutSubviews() override { note("viewDidLayoutSubviews"); }

  private:
    // Layout runs in passes; one entry per kind in a row is enough here.
    void note(const std::string& what) {
        std::string entry = name_ + " " + what;
        // Skips an entry equal to the last or the second-to-last one. Alternating will/did layout
        // pairs from repeated passes then log once: after "A will, A did", another "A will"
        // matches the second-to-last and is dropped.
        if (log_->empty() || (log_->back() != entry && !(log_->size() >= 2 && (*log_)[log_->size() - 2] == entry))) {
            log_->push_back(entry);
        }
    }
    std::string name_;
    std::vector<std::string>* log_;
};

class ViewControllerTest : public ::testing::Test {
  protected:
    // Installs a manual clock on the main run loop so timers move only when the driver advances
    // time. Each test gets a new window.
    void SetUp() override {
        clock_ = std::make_shared<foundation::ManualClock>();
        foundation::RunLoop::main().setClock(clock_);
        window_ = Window::create();
    }

    std::shared_ptr<foundation::ManualClock> clock_;
    std::shared_ptr<Window> window_;
    std::vector<std::string> log_;
    // Turns the run loop, advances time, taps by label and answers alerts for the tests.
    Driver driver_;
};

}  // namespace

TEST_F(ViewControllerTest, LifecycleCallsComeInTheirOrder) {
    auto screen = std::make_shared<Lifecycle>("A", &log_);
    window_->setRootViewController(screen);
    // Setting the root controller loads its view at once (loadView, then viewDidLoad). Appearance
    // calls wait for makeKeyAndVisible.
    EXPECT_EQ(log_, (std::vector<std::string>{"A loadView", "A viewDidLoad"})) << "loaded, not yet on screen";
    log_.clear();
    window_->makeKeyAndVisible();
    EXPECT_EQ(log_, (std::vector<std::string>{"A viewWillAppear", "A viewWillLayoutSubviews", "A viewDidLayoutSubviews",
                                              "A viewDidAppear"}));
    EXPECT_TRUE(screen->isOnScreen());
}

TEST_F(ViewControllerTest, PushAndPopRunTheAppearanceCallsOfBothControllers) {
    auto a = std::make_shared<Lifecycle>("A", &log_);
    auto nav = std::make_shared<NavigationController>(a);
    window_->setRootViewController(nav);
    window_->makeKeyAndVisible();
    EXPECT_EQ(a->navigationController(), nav.get());
    log_.clear();
    auto b = std::make_shared<Lifecycle>("B", &log_);
    b->setTitle("Second");
    nav->pushViewController(b, true);
    // On a push, the new controller loads first. The two sets of appearance calls then interleave,
    // with A's did-disappear landing before B's did-appear.
    EXPECT_EQ(log_, (std::vector<std::string>{"B loadView", "B viewDidLoad", "A viewWillDisappear",
                                              "B viewWillAppear", "B viewWillLayoutSubviews",
                                              "B viewDidLayoutSubviews", "A viewDidDisappear", "B viewDidAppear"}));
    // Runs the pending turns so the bar title and frames reflect the push.
    driver_.settle();
    EXPECT_EQ(nav->navigationBar().titleLabel()->text(), "Second");
    EXPECT_EQ(b->view()->frame().minY(), 64) << "below the status bar and the navigation bar";
    log_.clear();
    std::string error;
    // Tapping "Back" pops B, which is detached: its parent becomes null.
    ASSERT_TRUE(driver_.tap("Back", &error)) << error;
    EXPECT_EQ(nav->topViewController(), a.get());
    EXPECT_EQ(log_.front(), "B viewWillDisappear");
    EXPECT_EQ(log_.back(), "A viewDidAppear");
    EXPECT_EQ(b->parentViewController(), nullptr);
    nav->setNavigationBarHidden(true, true);
    driver_.settle();
    EXPECT_EQ(a->view()->frame().minY(), 0);
}

TEST_F(ViewControllerTest, RightBarButtonItemIsAButtonOnTheBar) {
    auto a = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(a);
    window_->setRootViewController(nav);
    window_->makeKeyAndVisible();
    int pressed = 0;
    // The bar button is found by its image name, so tap("More") reaches it.
    a->navigationItem().setRightBarButtonItem(
            BarButtonItem::withImage(Image::named("More"), BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++pressed; }));
    std::string error;
    ASSERT_TRUE(driver_.tap("More", &error)) << error;
    EXPECT_EQ(pressed, 1);
}

TEST_F(ViewControllerTest, OnePresentationPerPresenterAndDismissFromInside) {
    auto root = std::make_shared<Lifecycle>("root", &log_);
    auto nav = std::make_shared<NavigationController>(root);
    window_->setRootViewController(nav);
    window_->makeKeyAndVisible();
    log_.clear();
    auto sheet_root = std::make_shared<Lifecycle>("sheet", &log_);
    auto sheet = std::make_shared<NavigationController>(sheet_root);
    bool completed = false;
    root->present(sheet, true, [&] { completed = true; });
    // The completion runs on a later turn, so it has not run right after present returns.
    EXPECT_FALSE(completed) << "completion runs on a later turn";
    driver_.settle();
    EXPECT_TRUE(completed);
    // Presenting from a child goes through the outermost container. Both root and nav report the
    // sheet, and the sheet's root sees nav as its presenter.
    EXPECT_EQ(root->presentedViewController(), sheet.get()) << "presented by the outermost container";
    EXPECT_EQ(nav->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet_root->presentingViewController(), nav.get());
    EXPECT_EQ(log_.front(), "sheet loadView");
    EXPECT_EQ(log_.back(), "sheet viewDidAppear");
    // The presenter receives no disappear calls while the sheet is up.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "root viewWillDisappear"), 0)
            << "the presenter stays (the sheet does not cover it for good)";

    auto second = std::make_shared<ViewController>();
    // While a presentation is up, another one is ignored and the second controller's view is never
    // loaded.
    root->present(second, true);
    EXPECT_EQ(nav->presentedViewController(), sheet.get()) << "a second presentation is refused";
    EXPECT_FALSE(second->isViewLoaded());

    auto detached = std::make_shared<ViewController>();
    auto other = std::make_shared<ViewController>();
    // A controller that is not in a window cannot present.
    detached->present(other, false);
    EXPECT_EQ(detached->presentedViewController(), nullptr) << "not in a window: refused";

    log_.clear();
    // Dismissing from the contained controller removes its whole container. Only the sheet logs
    // disappear calls, and the container's view leaves the hierarchy.
    sheet_root->dismiss(true);  // from inside: the container goes
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(log_, (std::vector<std::string>{"sheet viewWillDisappear", "sheet viewDidDisappear"}));
    EXPECT_EQ(sheet->view()->superview(), nullptr);
}

TEST_F(ViewControllerTest, AlertsWaitForAnAnswerAndRunTheHandlerAfterDismissal) {
    auto root = std::make_shared<ViewController>();
    window_->setRootViewController(root);
    window_->makeKeyAndVisible();
    std::vector<std::string> answers;
    auto alert = AlertController::create("Vistle", "Switching to VNC Mode?", AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("Yes, Switch VNC Mode", AlertActionStyle::Default, [&](AlertAction& a) {
        answers.push_back(a.title() + (root->presentedViewController() ? " (still shown)" : ""));
    }));
    alert->addAction(AlertAction::create("No, Continue ADB Mode", AlertActionStyle::Cancel,
                                         [&](AlertAction& a) { answers.push_back(a.title()); }));
    root->present(alert, true);
    // Time passes, the loop turns, touches land beside it: it stays.
    driver_.advance(3600);
    driver_.touchDown({5, 5});
    driver_.touchUp({5, 5});
    driver_.settle();
    EXPECT_EQ(driver_.alert(), alert.get());
    EXPECT_TRUE(answers.empty());
    // The alert reads as title | message | actions in brackets, in the order they were added.
    EXPECT_EQ(driver_.alertText(), "Vistle | Switching to VNC Mode? | [Yes, Switch VNC Mode] [No, Continue ADB Mode]");

    std::string error;
    EXPECT_FALSE(driver_.answer("Maybe", &error));
    // An unknown answer fails, and the error lists the titles on offer.
    EXPECT_EQ(error, "the alert has no \"Maybe\"; it offers: [Yes, Switch VNC Mode] [No, Continue ADB Mode]");
    ASSERT_TRUE(driver_.answer("Yes, Switch VNC Mode", &error)) << error;
    // The handler saw no presented controller, so there is no " (still shown)" suffix: dismissal
    // came before the handler ran.
    EXPECT_EQ(answers, std::vector<std::string>{"Yes, Switch VNC Mode"}) << "dismissed before the handler ran";
    EXPECT_EQ(driver_.alert(), nullptr);
    EXPECT_FALSE(driver_.answer("OK", &error));
    EXPECT_EQ(error, "no alert is shown");
}

TEST_F(ViewControllerTest, BackgroundTasksExpireOnTheRunLoopClock) {
    // The application is a shared instance, so any state set here carries into later tests.
    Application& app = Application::shared();
    app.setBackgroundTaskExpiry(30);
    int expired = 0;
    BackgroundTaskIdentifier first = kInvalidBackgroundTask;
    // The handler ends its own task. first is captured by reference, so the handler reads the
    // identifier assigned after beginBackgroundTask returns.
    first = app.beginBackgroundTask("org.vistle.app.task", [&] {
        ++expired;
        app.endBackgroundTask(first);
    });
    EXPECT_NE(first, kInvalidBackgroundTask);
    // 29.9 s plus 0.1 s makes exactly 30 s, the moment the task expires.
    driver_.advance(29.9);
    EXPECT_EQ(expired, 0);
    driver_.advance(0.1);
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    BackgroundTaskIdentifier ended = app.beginBackgroundTask("b", [&] { ++expired; });
    app.endBackgroundTask(ended);
    driver_.advance(60);
    EXPECT_EQ(expired, 1) << "an ended task never expires";
    // A task with no handler that is still running at expiry is ended, bringing the count back to
    // 0.
    app.beginBackgroundTask("left running", nullptr);
    driver_.advance(30);
    EXPECT_EQ(app.backgroundTaskCount(), 0u) << "a task the handler leaves running is ended for it";
}

TEST_F(ViewControllerTest, LifecycleNotificationsAndDelegateCalls) {
    struct Delegate : ApplicationDelegate {
        std::vector<std::string> calls;
        bool didFinishLaunching(Application&) override { calls.push_back("launch"); return true; }
        void didBecomeActive(Application&) override { calls.push_back("active"); }
        void willResignActive(Application&) override { calls.push_back("resign"); }
        void didEnterBackground(Application&) override { calls.push_back("background"); }
        void willEnterForeground(Application&) override { calls.push_back("foreground"); }
        bool openURL(Application&, const foundation::URL& url) override {
            calls.push_back("open " + url.absoluteString());
            return true;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    Application& app = Application::shared();
    app.setDelegate(delegate);
    app.setURLSchemes({"vistle2"});
    int became_active = 0;
    // Counts did-become-active notifications; launch and the return to the foreground make two.
    foundation::NotificationCenter::defaultCenter().addObserver(kApplicationDidBecomeActiveNotification, nullptr,
                                                                [&](const foundation::Notification&) { ++became_active; });
    app.launch();
    app.enterBackground();
    EXPECT_EQ(app.state(), ApplicationState::Background);
    app.enterForeground();
    EXPECT_EQ(became_active, 2);
    // A URL with a registered scheme reaches the delegate on a later turn. Any other scheme never
    // reaches the delegate and is recorded as opened externally.
    app.openURL(*foundation::URL::parse("vistle2://adb"));
    app.openURL(*foundation::URL::parse("https://example.org/help"));
    EXPECT_EQ(delegate->calls.back(), "active") << "an own URL arrives on a later turn";
    driver_.settle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                                         "active", "open vistle2://adb"}));
    EXPECT_EQ(app.externallyOpenedURLs(), std::vector<std::string>{"https://example.org/help"});
}
