#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/URL.h"
#include "UIKit/Color.h"
#include "UIKit/Delegate.h"
#include "UIKit/Geometry.h"
#include "UIKit/Responder.h"

namespace uikit {

class Application;
class GestureRecognizer;
class View;
class Window;

// Notification names, posted on the default notification center.
extern const char kApplicationDidFinishLaunchingNotification[];
extern const char kApplicationDidBecomeActiveNotification[];
extern const char kApplicationWillResignActiveNotification[];
extern const char kApplicationDidEnterBackgroundNotification[];
extern const char kApplicationWillEnterForegroundNotification[];
extern const char kApplicationWillTerminateNotification[];
// The keyboard's: user info holds the keyboard's frames in screen
// coordinates (uikit::Rect) and the animation duration (double, seconds).
extern const char kKeyboardWillShowNotification[];
extern const char kKeyboardDidShowNotification[];
extern const char kKeyboardWillHideNotification[];
extern const char kKeyboardDidHideNotification[];
extern const char kKeyboardFrameBeginUserInfoKey[];
extern const char kKeyboardFrameEndUserInfoKey[];
extern const char kKeyboardAnimationDurationUserInfoKey[];

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskIdentifier = unsigned long;
constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

// The app's side of the lifecycle and of URLs opened from outside.
class ApplicationDelegate : public virtual Delegate {
  public:
    virtual bool didFinishLaunching(Application& app) { (void)app; return true; }
    virtual void didBecomeActive(Application& app) { (void)app; }
    virtual void willResignActive(Application& app) { (void)app; }
    virtual void didEnterBackground(Application& app) { (void)app; }
    virtual void willEnterForeground(Application& app) { (void)app; }
    virtual void willTerminate(Application& app) { (void)app; }
    // A URL of one of the app's own schemes, opened by the system or by the
    // app itself.
    virtual bool openURL(Application& app, const foundation::URL& url) { (void)app; (void)url; return false; }
};

// The process's application: its windows, its lifecycle (launch, active,
// background, terminate), background tasks, URL opening, touch delivery,
// the first responder and the keyboard. Main thread only.
class Application : public Responder {
  public:
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }

    // ---- windows
    // Live windows, in the order they became known.
    std::vector<std::shared_ptr<Window>> windows() const;
    Window* keyWindow() const;
    void registerWindow(const std::shared_ptr<Window>& window);
    void setKeyWindow(Window* window);
    // The style that views without an override follow (light unless set).
    UserInterfaceStyle systemStyle() const { return system_style_; }
    void setSystemStyle(UserInterfaceStyle style) { system_style_ = style; }

    // ---- lifecycle
    ApplicationState state() const { return state_; }
    // The delegate's didFinishLaunching, then active.
    void launch();
    // Active -> inactive -> background, with the delegate calls and notifications.
    void enterBackground();
    // Background -> inactive -> active.
    void enterForeground();
    // Runs the main run loop until terminate().
    void run();
    // Tells the delegate and ends run(); safe from any main-thread code.
    void terminate();
    bool isTerminating() const { return terminating_; }

    // ---- background tasks
    // A task expires `backgroundTaskExpiry` seconds (main run loop clock)
    // after it began unless ended before: its handler runs on the main
    // thread, and a task the handler leaves running is ended for it.
    BackgroundTaskIdentifier beginBackgroundTask(const std::string& name, std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskIdentifier task);
    size_t backgroundTaskCount() const { return tasks_.size(); }
    double backgroundTaskExpiry() const { return task_expiry_; }
    void setBackgroundTaskExpiry(double seconds) { task_expiry_ = seconds; }

    // ---- URLs
    // The app's own schemes ("vistle2").
    void setURLSchemes(std::set<std::string> schemes) { schemes_ = std::move(schemes); }
    bool canOpenOwnURL(const foundation::URL& url) const;
    // A URL of an own scheme goes to the delegate on a later turn of the
    // main run loop; any other is recorded (and logged) as handed to the
    // system. `completion` (on the main run loop) tells whether it opened.
    void openURL(const foundation::URL& url, std::function<void(bool)> completion = nullptr);
    const std::vector<std::string>& externallyOpenedURLs() const { return external_urls_; }
    // As another app opening one of ours: straight to the delegate.
    bool deliverURL(const foundation::URL& url);

    // ---- touches (window coordinates of the key window, or of `window`)
    void touchDown(int finger, Point location);
    void touchDown(int finger, Point location, Window* window);
    void touchMove(int finger, Point location);
    void touchUp(int finger, Point location);
    void touchCancel(int finger);
    bool hasActiveTouches() const { return !touches_.empty(); }
    // From a recogniser that just recognised: the other recognisers of its
    // touches fail, and the views' touches are cancelled when it asks so.
    void gestureRecognizerDidRecognize(GestureRecognizer* recognizer);

    // ---- first responder and keyboard
    Responder* firstResponder() const;
    bool makeFirstResponder(Responder* responder);
    bool resignFirstResponder(Responder* responder);
    // Resigns `responder` even when it would rather not (endEditing with force).
    void forceResignFirstResponder(Responder* responder);
    bool isForcingResign() const { return forcing_resign_; }
    // Typing goes to the first responder; false when there is none.
    bool typeText(const std::string& text);
    bool typeDeleteBackward();
    bool isKeyboardVisible() const { return keyboard_visible_; }
    // The keyboard's frame in screen coordinates (below the screen when hidden).
    Rect keyboardFrame() const;
    static constexpr double kKeyboardHeight = 300;

    Responder* nextResponder() const override { return nullptr; }

  private:
    Application();
    struct BackgroundTask {
        std::string name;
        std::function<void()> expiration;
        unsigned long timer = 0;
    };

    void dispatch(const std::shared_ptr<Touch>& touch, TouchPhase phase);
    void finishTouch(int finger);
    bool moveTouch(int finger, Point location, TouchPhase phase);
    void updateKeyboard();
    void expireBackgroundTask(BackgroundTaskIdentifier task);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::weak_ptr<Window>> windows_;
    std::weak_ptr<Window> key_window_;
    UserInterfaceStyle system_style_ = UserInterfaceStyle::Light;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool terminating_ = false;
    std::map<BackgroundTaskIdentifier, BackgroundTask> tasks_;
    BackgroundTaskIdentifier next_task_ = 1;
    double task_expiry_ = 30;
    std::set<std::string> schemes_;
    std::vector<std::string> external_urls_;
    std::map<int, std::shared_ptr<Touch>> touches_;
    std::weak_ptr<Responder> first_responder_;
    int responder_changes_ = 0;  // nesting of first-responder changes
    bool forcing_resign_ = false;
    bool keyboard_visible_ = false;
    std::weak_ptr<Responder> keyboard_owner_;
};

}  // namespace uikit
