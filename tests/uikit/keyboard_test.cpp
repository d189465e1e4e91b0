// The keyboard: shown while a text input is the first responder, announced
// with its end frame; text fields and their delegates.
#include <gtest/gtest.h>

#include "Foundation/Clock.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Application.h"
#include "UIKit/Driver.h"
#include "UIKit/Screen.h"
#include "UIKit/TextField.h"
#include "UIKit/TextView.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

struct Seen {
    std::string name;
    Rect end;
};

class KeyboardTest : public ::testing::Test, public TextFieldDelegate {
  protected:
    void SetUp() override {
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        auto& center = foundation::NotificationCenter::defaultCenter();
        for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                 kKeyboardWillHideNotification, kKeyboardDidHideNotification}) {
            observers_.push_back(center.addObserver(name, nullptr, [this](const foundation::Notification& n) {
                seen_.push_back({n.name, std::any_cast<Rect>(n.userInfo.at(kKeyboardFrameEndUserInfoKey))});
            }));
        }
        controller_ = std::make_shared<ViewController>();
        window_ = Window::create();
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
        first_ = addField(Rect(10, 100, 200, 40));
        second_ = addField(Rect(10, 600, 200, 40));
    }

    void TearDown() override {
        for (auto id : observers_) {
            foundation::NotificationCenter::defaultCenter().removeObserver(id);
        }
    }

    std::shared_ptr<TextField> addField(const Rect& frame) {
        auto field = std::make_shared<TextField>();
        field->setFrame(frame);
        controller_->view()->addSubview(field);
        return field;
    }

    bool textFieldShouldBeginEditing(TextField& field) override {
        calls_.push_back("begin?");
        editing_ = &field;
        return allow_begin_;
    }
    bool textFieldShouldReturn(TextField&) override {
        calls_.push_back("return");
        return false;
    }

    std::vector<foundation::NotificationCenter::ObserverId> observers_;
    std::vector<Seen> seen_;
    std::vector<std::string> calls_;
    TextField* editing_ = nullptr;
    bool allow_begin_ = true;
    std::shared_ptr<ViewController> controller_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<TextField> first_;
    std::shared_ptr<TextField> second_;
    Driver driver_;
};

}  // namespace

TEST_F(KeyboardTest, ShowAndHideCarryTheEndFrame) {
    Rect screen = Screen::main().bounds();
    Rect shown(0, screen.height() - Application::kKeyboardHeight, screen.width(), Application::kKeyboardHeight);
    Rect hidden(0, screen.height(), screen.width(), Application::kKeyboardHeight);
    std::string error;
    ASSERT_TRUE(driver_.tap(first_, &error)) << error;
    EXPECT_TRUE(first_->isFirstResponder());
    EXPECT_TRUE(first_->isEditing());
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].name, kKeyboardWillShowNotification);
    EXPECT_EQ(seen_[1].name, kKeyboardDidShowNotification) << "did-show follows on the run loop";
    EXPECT_EQ(seen_[1].end, shown);
    EXPECT_EQ(Application::shared().keyboardFrame(), shown);

    seen_.clear();
    ASSERT_TRUE(driver_.tap(second_, &error)) << error;
    ASSERT_EQ(seen_.size(), 2u) << "another field: shown again, not hidden in between";
    EXPECT_EQ(seen_[1].name, kKeyboardDidShowNotification);
    EXPECT_FALSE(first_->isEditing());

    seen_.clear();
    controller_->view()->endEditing(true);
    driver_.settle();
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].name, kKeyboardWillHideNotification);
    EXPECT_EQ(seen_[0].end, hidden);
    EXPECT_EQ(seen_[1].name, kKeyboardDidHideNotification);
    EXPECT_FALSE(Application::shared().isKeyboardVisible());
    EXPECT_EQ(Application::shared().firstResponder(), nullptr);
}

TEST_F(KeyboardTest, DelegateDecidesAboutEditingAndHearsTheReturnKey) {
    // Delegates are held weakly: this one lives as long as the test.
    auto self = std::shared_ptr<TextFieldDelegate>(std::shared_ptr<KeyboardTest>(this, [](auto*) {}));
    first_->setDelegate(self);
    allow_begin_ = false;
    std::string error;
    ASSERT_TRUE(driver_.tap(first_, &error)) << error;
    EXPECT_FALSE(first_->isFirstResponder());
    EXPECT_TRUE(seen_.empty()) << "no keyboard when the delegate says no";
    allow_begin_ = true;
    ASSERT_TRUE(driver_.type(first_, "10.0.0.5\n", &error)) << error;
    EXPECT_EQ(editing_, first_.get());
    EXPECT_EQ(first_->text(), "10.0.0.5");
    EXPECT_EQ(calls_, (std::vector<std::string>{"begin?", "begin?", "return"}));
    EXPECT_TRUE(first_->isFirstResponder()) << "the return key alone ends nothing";
    ASSERT_TRUE(driver_.replaceText(first_, "fe80::1", &error)) << error;
    EXPECT_EQ(first_->text(), "fe80::1");
}

TEST_F(KeyboardTest, SecureTextIsNeverShownInTheDump) {
    first_->setSecureTextEntry(true);
    std::string error;
    ASSERT_TRUE(driver_.type(first_, "s3cret", &error)) << error;
    std::string dump = driver_.dump();
    EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
    EXPECT_NE(dump.find("text=(6 hidden)"), std::string::npos) << dump;
    EXPECT_EQ(first_->displayText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
}

TEST_F(KeyboardTest, EditableTextViewTakesTextReadOnlyDoesNot) {
    auto text = std::make_shared<TextView>();
    text->setFrame(Rect(10, 200, 300, 100));
    controller_->view()->addSubview(text);
    std::string error;
    ASSERT_TRUE(driver_.type(text, "-----BEGIN PRIVATE KEY-----", &error)) << error;
    EXPECT_EQ(text->text(), "-----BEGIN PRIVATE KEY-----");
    EXPECT_TRUE(Application::shared().isKeyboardVisible());
    text->setEditable(false);
    EXPECT_FALSE(Application::shared().isKeyboardVisible());
    EXPECT_FALSE(driver_.type(text, "x", &error));
}
