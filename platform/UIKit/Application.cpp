#include "UIKit/Application.h"

#include <algorithm>
#include <cctype>

#include "Foundation/DesktopOpener.h"
#include "Foundation/Log.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/Screen.h"
#include "UIKit/View.h"
#include "UIKit/Window.h"

namespace uikit {

const char kApplicationDidFinishLaunchingNotification[] = "UIApplicationDidFinishLaunchingNotification";
const char kApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";
const char kApplicationWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";
const char kApplicationDidEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
const char kApplicationWillEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
const char kApplicationWillTerminateNotification[] = "UIApplicationWillTerminateNotification";
const char kKeyboardWillShowNotification[] = "UIKeyboardWillShowNotification";
const char kKeyboardDidShowNotification[] = "UIKeyboardDidShowNotification";
const char kKeyboardWillHideNotification[] = "UIKeyboardWillHideNotification";
const char kKeyboardDidHideNotification[] = "UIKeyboardDidHideNotification";
const char kKeyboardFrameBeginUserInfoKey[] = "UIKeyboardFrameBeginUserInfoKey";
const char kKeyboardFrameEndUserInfoKey[] = "UIKeyboardFrameEndUserInfoKey";
const char kKeyboardAnimationDurationUserInfoKey[] = "UIKeyboardAnimationDurationUserInfoKey";

namespace {

constexpr double kKeyboardAnimationDuration = 0.25;

void post(const char* name, foundation::UserInfo info = {}) {
    foundation::NotificationCenter::defaultCenter().post(name, &Application::shared(), std::move(info));
}

double now() {
    return foundation::RunLoop::main().clock()->now();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

UserInterfaceStyle currentTraitStyle() {
    if (Window* key = Application::shared().keyWindow()) {
        return key->effectiveStyle();
    }
    UserInterfaceStyle system = Application::shared().systemStyle();
    return system == UserInterfaceStyle::Dark ? system : UserInterfaceStyle::Light;
}

Application& Application::shared() {
    // Never destroyed: windows and views may outlive static destruction.
    static Application* app = [] {
        auto* a = new Application();
        // Owned by a shared pointer that is never released, so that
        // weak_from_this works for it like for every other responder.
        static std::shared_ptr<Application> keep(a, [](Application*) {});
        return a;
    }();
    return *app;
}

Application::Application() = default;

// ---- windows

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> live;
    for (const auto& weak : windows_) {
        if (auto w = weak.lock()) {
            live.push_back(std::move(w));
        }
    }
    return live;
}

Window* Application::keyWindow() const {
    return key_window_.lock().get();
}

void Application::registerWindow(const std::shared_ptr<Window>& window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const auto& w) { return w.expired(); }),
                   windows_.end());
    for (const auto& weak : windows_) {
        if (weak.lock() == window) {
            return;
        }
    }
    windows_.push_back(window);
}

void Application::setKeyWindow(Window* window) {
    if (!window) {
        key_window_.reset();
        return;
    }
    auto shared = std::static_pointer_cast<Window>(window->sharedView());
    registerWindow(shared);
    key_window_ = shared;
}

// ---- lifecycle

void Application::launch() {
    if (launched_) {
        return;
    }
    launched_ = true;
    if (delegate_) {
        delegate_->didFinishLaunching(*this);
    }
    post(kApplicationDidFinishLaunchingNotification);
    state_ = ApplicationState::Active;
    if (delegate_) {
        delegate_->didBecomeActive(*this);
    }
    post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
    if (state_ == ApplicationState::Background) {
        return;
    }
    state_ = ApplicationState::Inactive;
    if (delegate_) {
        delegate_->willResignActive(*this);
    }
    post(kApplicationWillResignActiveNotification);
    state_ = ApplicationState::Background;
    if (delegate_) {
        delegate_->didEnterBackground(*this);
    }
    post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ == ApplicationState::Active) {
        return;
    }
    if (state_ == ApplicationState::Background) {
        state_ = ApplicationState::Inactive;
        if (delegate_) {
            delegate_->willEnterForeground(*this);
        }
        post(kApplicationWillEnterForegroundNotification);
    }
    state_ = ApplicationState::Active;
    if (delegate_) {
        delegate_->didBecomeActive(*this);
    }
    post(kApplicationDidBecomeActiveNotification);
}

void Application::run() {
    while (!terminating_) {
        foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 3600, false);
    }
}

void Application::terminate() {
    if (terminating_) {
        return;
    }
    terminating_ = true;
    if (delegate_) {
        delegate_->willTerminate(*this);
    }
    post(kApplicationWillTerminateNotification);
    foundation::RunLoop::main().stop();
}

// ---- background tasks

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                          std::function<void()> expirationHandler) {
    BackgroundTaskIdentifier id = next_task_++;
    BackgroundTask task;
    task.name = name;
    task.expiration = std::move(expirationHandler);
    task.timer = foundation::RunLoop::main().postAfter(task_expiry_, [this, id] { expireBackgroundTask(id); });
    tasks_[id] = std::move(task);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier task) {
    auto it = tasks_.find(task);
    if (it == tasks_.end()) {
        return;
    }
    if (it->second.timer) {
        foundation::RunLoop::main().cancel(it->second.timer);
    }
    tasks_.erase(it);
}

void Application::expireBackgroundTask(BackgroundTaskIdentifier task) {
    auto it = tasks_.find(task);
    if (it == tasks_.end()) {
        return;
    }
    it->second.timer = 0;
    std::function<void()> handler = it->second.expiration;
    std::string name = it->second.name;
    if (handler) {
        handler();
    }
    if (tasks_.erase(task) > 0) {
        foundation::Log("Background task \"%s\" expired and was not ended by its handler; ended now", name.c_str());
    }
}

// ---- URLs

bool Application::canOpenOwnURL(const foundation::URL& url) const {
    return schemes_.count(lower(url.scheme())) > 0;
}

void Application::openURL(const foundation::URL& url, std::function<void(bool)> completion) {
    if (canOpenOwnURL(url)) {
        foundation::RunLoop::main().post([this, url, completion = std::move(completion)] {
            bool opened = deliverURL(url);
            if (completion) {
                completion(opened);
            }
        });
        return;
    }
    external_urls_.push_back(url.absoluteString());
    foundation::Log("Open URL outside the app: %s", url.absoluteString().c_str());
    std::string why;
    if (!foundation::openURLOnDesktop(url.absoluteString(), &why)) {
        foundation::Log("-> Not opened in a browser: %s", why.c_str());
    }
    if (completion) {
        foundation::RunLoop::main().post([completion = std::move(completion)] { completion(true); });
    }
}

bool Application::deliverURL(const foundation::URL& url) {
    return delegate_ ? delegate_->openURL(*this, url) : false;
}

// ---- touches

void Application::touchDown(int finger, Point location) {
    touchDown(finger, location, keyWindow());
}

void Application::touchDown(int finger, Point location, Window* window) {
    if (touches_.count(finger)) {
        touchCancel(finger);
    }
    if (!window) {
        foundation::Log("Touch ignored: no key window");
        return;
    }
    window->layoutIfNeeded();
    auto touch = std::make_shared<Touch>();
    touch->identifier = finger;
    touch->phase = TouchPhase::Began;
    touch->timestamp = now();
    touch->locationInWindow = touch->previousLocationInWindow = location;
    touch->window = std::static_pointer_cast<Window>(window->sharedView());
    if (View* hit = window->hitTest(location)) {
        touch->view = hit->sharedView();
        for (View* v = hit; v; v = v->superview()) {
            for (const auto& recognizer : v->gestureRecognizers()) {
                if (recognizer->shouldReceiveTouch(hit) &&
                    recognizer->state() != GestureRecognizerState::Failed) {
                    touch->gestureRecognizers.push_back(recognizer);
                }
            }
        }
    }
    touches_[finger] = touch;
    dispatch(touch, TouchPhase::Began);
}

void Application::touchMove(int finger, Point location) {
    moveTouch(finger, location, TouchPhase::Moved);
}

void Application::touchUp(int finger, Point location) {
    if (moveTouch(finger, location, TouchPhase::Ended)) {
        finishTouch(finger);
    }
}

bool Application::moveTouch(int finger, Point location, TouchPhase phase) {
    auto it = touches_.find(finger);
    if (it == touches_.end()) {
        return false;
    }
    std::shared_ptr<Touch> touch = it->second;
    touch->previousLocationInWindow = touch->locationInWindow;
    touch->locationInWindow = location;
    touch->timestamp = now();
    touch->phase = phase;
    dispatch(touch, phase);
    return true;
}

void Application::touchCancel(int finger) {
    auto it = touches_.find(finger);
    if (it == touches_.end()) {
        return;
    }
    std::shared_ptr<Touch> touch = it->second;
    touch->phase = TouchPhase::Cancelled;
    dispatch(touch, TouchPhase::Cancelled);
    finishTouch(finger);
}

void Application::dispatch(const std::shared_ptr<Touch>& touch, TouchPhase phase) {
    Event event;
    event.timestamp = touch->timestamp;
    for (const auto& [id, t] : touches_) {
        event.allTouches.push_back(t);
    }
    TouchSet touches{touch};
    for (const auto& recognizer : std::vector<std::shared_ptr<GestureRecognizer>>(touch->gestureRecognizers)) {
        GestureRecognizerState state = recognizer->state();
        if (state == GestureRecognizerState::Failed || state == GestureRecognizerState::Cancelled ||
            (state == GestureRecognizerState::Ended && phase != TouchPhase::Began)) {
            continue;
        }
        switch (phase) {
            case TouchPhase::Began:
                recognizer->touchesBegan(touches, event);
                break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary:
                recognizer->touchesMoved(touches, event);
                break;
            case TouchPhase::Ended:
                recognizer->touchesEnded(touches, event);
                break;
            case TouchPhase::Cancelled:
                recognizer->touchesCancelled(touches, event);
                break;
        }
    }
    if (!touch->view || !touch->deliveredToView) {
        return;
    }
    std::shared_ptr<View> view = touch->view;
    switch (phase) {
        case TouchPhase::Began:
            view->touchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            view->touchesMoved(touches, event);
            break;
        case TouchPhase::Ended:
            view->touchesEnded(touches, event);
            break;
        case TouchPhase::Cancelled:
            view->touchesCancelled(touches, event);
            break;
    }
}

void Application::finishTouch(int finger) {
    auto it = touches_.find(finger);
    if (it == touches_.end()) {
        return;
    }
    std::shared_ptr<Touch> touch = it->second;
    touches_.erase(it);
    for (const auto& recognizer : touch->gestureRecognizers) {
        bool still_down = false;
        for (const auto& t : recognizer->trackedTouches()) {
            auto found = touches_.find(t->identifier);
            still_down = still_down || (found != touches_.end() && found->second == t);
        }
        if (!still_down) {
            recognizer->reset();
        }
    }
}

void Application::gestureRecognizerDidRecognize(GestureRecognizer* recognizer) {
    for (const auto& touch : TouchSet(recognizer->trackedTouches())) {
        for (const auto& other : touch->gestureRecognizers) {
            if (other.get() != recognizer) {
                other->failBecauseOtherRecognized();
            }
        }
        if (recognizer->cancelsTouchesInView() && touch->deliveredToView && touch->view) {
            touch->deliveredToView = false;
            Event event;
            event.timestamp = now();
            for (const auto& [id, t] : touches_) {
                event.allTouches.push_back(t);
            }
            std::shared_ptr<View> view = touch->view;
            view->touchesCancelled(TouchSet{touch}, event);
        }
    }
}

// ---- first responder and keyboard

Responder* Application::firstResponder() const {
    return first_responder_.lock().get();
}

bool Application::makeFirstResponder(Responder* responder) {
    if (!responder || responder == firstResponder()) {
        return responder != nullptr;
    }
    std::weak_ptr<Responder> weak = responder->weak_from_this();
    if (weak.expired()) {
        foundation::Log("A responder that is not shared cannot become the first responder");
        return false;
    }
    ++responder_changes_;
    std::shared_ptr<Responder> current = first_responder_.lock();
    bool resigned = !current || current->resignFirstResponder();
    if (resigned) {
        first_responder_ = weak;
    }
    --responder_changes_;
    if (responder_changes_ == 0) {
        updateKeyboard();
    }
    return resigned;
}

bool Application::resignFirstResponder(Responder* responder) {
    if (responder && responder == firstResponder()) {
        first_responder_.reset();
        if (responder_changes_ == 0) {
            updateKeyboard();
        }
    }
    return true;
}

void Application::forceResignFirstResponder(Responder* responder) {
    if (!responder || responder != firstResponder()) {
        return;
    }
    forcing_resign_ = true;
    bool resigned = responder->resignFirstResponder();
    forcing_resign_ = false;
    if (!resigned && responder == firstResponder()) {
        first_responder_.reset();
        updateKeyboard();
    }
}

bool Application::typeText(const std::string& text) {
    std::shared_ptr<Responder> first = first_responder_.lock();
    if (!first) {
        return false;
    }
    first->insertText(text);
    return true;
}

bool Application::typeDeleteBackward() {
    std::shared_ptr<Responder> first = first_responder_.lock();
    if (!first) {
        return false;
    }
    first->deleteBackward();
    return true;
}

Rect Application::keyboardFrame() const {
    Rect screen = Screen::main().bounds();
    double y = keyboard_visible_ ? screen.height() - keyboard_height_ : screen.height();
    return Rect(0, y, screen.width(), keyboard_height_);
}

void Application::updateKeyboard() {
    std::shared_ptr<Responder> first = first_responder_.lock();
    bool wanted = first && first->isTextInput();
    Rect begin = keyboardFrame();
    const char* will = nullptr;
    const char* did = nullptr;
    if (wanted && (!keyboard_visible_ || keyboard_owner_.lock() != first)) {
        // Shown, or moved to another field: observers get the show pair
        // again, with the frame the keyboard ends at.
        keyboard_visible_ = true;
        keyboard_owner_ = first;
        will = kKeyboardWillShowNotification;
        did = kKeyboardDidShowNotification;
    } else if (!wanted && keyboard_visible_) {
        keyboard_visible_ = false;
        keyboard_owner_.reset();
        will = kKeyboardWillHideNotification;
        did = kKeyboardDidHideNotification;
    } else {
        return;
    }
    foundation::UserInfo info{{kKeyboardFrameBeginUserInfoKey, begin},
                              {kKeyboardFrameEndUserInfoKey, keyboardFrame()},
                              {kKeyboardAnimationDurationUserInfoKey, kKeyboardAnimationDuration}};
    post(will, info);
    // The "did" one after the animation: on a later turn of the run loop.
    foundation::RunLoop::main().post([did, info] { post(did, info); });
}

}  // namespace uikit
