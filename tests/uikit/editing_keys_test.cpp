// A desktop keyboard's habits in the live windows: the editing keys over a
// text's caret and selection, and Return and Escape answering an alert. The
// keys are SDL key events as a live window receives them.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/AlertController.h"
#include "UIKit/Application.h"
#include "UIKit/Button.h"
#include "UIKit/Driver.h"
#include "UIKit/LiveInput.h"
#include "UIKit/Pasteboard.h"
#include "UIKit/TextEditing.h"
#include "UIKit/TextField.h"
#include "UIKit/TextView.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

// One step of a sequence: a key with modifiers, or typed text.
struct Step {
    // Ignored when text is set.
    SDL_Keycode key;
    Uint16 mod;
    const char* text;
};

Step key(SDL_Keycode k, Uint16 mod = KMOD_NONE) { return {k, mod, nullptr}; }
// SDLK_UNKNOWN only fills the slot; run looks at text first.
Step type(const char* text) { return {SDLK_UNKNOWN, KMOD_NONE, text}; }

struct EditCase {
    const char* name;
    std::string start;
    std::vector<Step> steps;
    std::string text;   // the text after the steps
    // "caret=N" or "selected=A-B", both in byte offsets.
    std::string caret;  // describeCaret of it
};

const Uint16 CTRL = KMOD_LCTRL;
const Uint16 SHIFT = KMOD_LSHIFT;

const std::vector<EditCase>& editCases() {
    // Built once and shared by the field and view tests. For example, "a\xC3\xA9z" is 4 bytes:
    // Left, Left moves the caret 4→3→1, stepping over é's two bytes; Delete gives "az"; Left moves
    // to 0; Delete leaves "z" with caret=0.
    static const std::vector<EditCase> cases = {
            {"Ctrl+A, Backspace, typing replaces the text",
             "000000",
             {key(SDLK_a, CTRL), key(SDLK_BACKSPACE), type("123456")},
             "123456",
             "caret=6"},
            {"Ctrl+A then typing replaces the text", "000000", {key(SDLK_a, CTRL), type("12")}, "12", "caret=2"},
            {"Ctrl+A selects all", "abc", {key(SDLK_a, CTRL)}, "abc", "selected=0-3"},
            {"typing goes to the caret", "abcd", {key(SDLK_LEFT), key(SDLK_LEFT), type("X")}, "abXcd", "caret=3"},
            {"Home and End", "abc", {key(SDLK_HOME), type("<"), key(SDLK_END), type(">")}, "<abc>", "caret=5"},
            {"Right stops at the end", "ab", {key(SDLK_RIGHT), key(SDLK_RIGHT)}, "ab", "caret=2"},
            {"Left stops at the start", "ab", {key(SDLK_HOME), key(SDLK_LEFT)}, "ab", "caret=0"},
            {"Delete deletes forward", "abc", {key(SDLK_HOME), key(SDLK_DELETE)}, "bc", "caret=0"},
            {"Delete at the end deletes nothing", "abc", {key(SDLK_DELETE)}, "abc", "caret=3"},
            {"Backspace deletes before the caret", "abc", {key(SDLK_LEFT), key(SDLK_BACKSPACE)}, "ac", "caret=1"},
            {"Shift+Left extends the selection", "abcd", {key(SDLK_LEFT, SHIFT), key(SDLK_LEFT, SHIFT)}, "abcd",
             "selected=2-4"},
            {"Shift+Home selects to the start", "abcd", {key(SDLK_LEFT), key(SDLK_HOME, SHIFT)}, "abcd",
             "selected=0-3"},
            {"Shift+End selects to the end", "abcd", {key(SDLK_HOME), key(SDLK_RIGHT), key(SDLK_END, SHIFT)},
             "abcd", "selected=1-4"},
            {"typing replaces the selection", "abcd", {key(SDLK_LEFT, SHIFT), key(SDLK_LEFT, SHIFT), type("Z")},
             "abZ", "caret=3"},
            {"Delete removes the selection", "abcd", {key(SDLK_HOME), key(SDLK_RIGHT, SHIFT), key(SDLK_DELETE)},
             "bcd", "caret=0"},
            {"Left ends a selection at its start", "abcd", {key(SDLK_a, CTRL), key(SDLK_LEFT)}, "abcd", "caret=0"},
            {"Right ends a selection at its end", "abcd", {key(SDLK_HOME), key(SDLK_END, SHIFT), key(SDLK_RIGHT)},
             "abcd", "caret=4"},
            {"Shift back over the anchor", "abcd",
             {key(SDLK_LEFT), key(SDLK_LEFT), key(SDLK_RIGHT, SHIFT), key(SDLK_LEFT, SHIFT), key(SDLK_LEFT, SHIFT)},
             "abcd", "selected=1-2"},
            {"a multi-byte character moves and deletes whole", "a\xC3\xA9z",
             {key(SDLK_LEFT), key(SDLK_LEFT), key(SDLK_DELETE), key(SDLK_LEFT), key(SDLK_DELETE)}, "z", "caret=0"},
            {"A without Ctrl is a letter's key: nothing here", "ab", {key(SDLK_a)}, "ab", "caret=2"},
    };
    return cases;
}

class EditingKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        root_ = std::make_shared<ViewController>();
        window_ = Window::create();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
    }

    void TearDown() override {
        // Any first responder left over is forced to resign, so the next test's input can take
        // focus.
        if (Responder* first = Application::shared().firstResponder()) {
            Application::shared().forceResignFirstResponder(first);
        }
    }

    // A bare SDL_KEYDOWN event with only the key and modifiers set. It returns whether
    // handleKeyDown used the key.
    bool press(SDL_Keycode k, Uint16 mod = KMOD_NONE) {
        SDL_KeyboardEvent event{};
        event.type = SDL_KEYDOWN;
        event.state = SDL_PRESSED;
        event.keysym.sym = k;
        event.keysym.mod = mod;
        return handleKeyDown(event, *window_);
    }

    // Text steps go through handleTextInput as typed text; the rest are key presses whose results
    // are ignored.
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            if (step.text) {
                handleTextInput(step.text);
            } else {
                press(step.key, step.mod);
            }
        }
    }

    template <typename Input>
    std::shared_ptr<Input> focused(const std::string& text) {
        auto input = std::make_shared<Input>();
        input->setFrame(Rect(10, 100, 200, 40));
        input->setText(text);
        root_->view()->addSubview(input);
        EXPECT_TRUE(input->becomeFirstResponder());
        return input;
    }

    std::shared_ptr<ViewController> root_;
    std::shared_ptr<Window> window_;
    Driver driver_;
};

TEST_F(EditingKeysTest, TextFieldsTakeTheEditingKeys) {
    for (const EditCase& c : editCases()) {
        auto field = focused<TextField>(c.start);
        int changes = 0;
        // Counts EditingChanged events. A case that leaves the text unchanged must send none, and
        // a case that changes it must send at least one.
        field->addAction(ControlEvent::EditingChanged, [&](Control&) { ++changes; });
        run(c.steps);
        EXPECT_EQ(field->text(), c.text) << c.name;
        EXPECT_EQ(describeCaret(field->editableText()), c.caret) << c.name;
        EXPECT_EQ(changes > 0, c.text != c.start) << c.name << ": " << changes << " change(s) told";
        // Removed so that the next case's field stands alone.
        field->removeFromSuperview();
    }
}

TEST_F(EditingKeysTest, TextViewsTakeTheEditingKeys) {
    for (const EditCase& c : editCases()) {
        auto view = focused<TextView>(c.start);
        run(c.steps);
        EXPECT_EQ(view->text(), c.text) << c.name;
        EXPECT_EQ(describeCaret(view->editableText()), c.caret) << c.name;
        view->removeFromSuperview();
    }
}

TEST_F(EditingKeysTest, HomeAndEndKeepToTheCaretsLineInATextView) {
    auto view = focused<TextView>("one\ntwo\nthree");
    // From the end (13), six Lefts reach 7, the end of "two". Home then goes to 4, "[" moves the
    // caret to 5, and Shift+End selects bytes 5–8, which is "two".
    run({key(SDLK_LEFT), key(SDLK_LEFT), key(SDLK_LEFT), key(SDLK_LEFT), key(SDLK_LEFT),
         key(SDLK_LEFT)});  // into "two"
    run({key(SDLK_HOME), type("["), key(SDLK_END, SHIFT)});
    EXPECT_EQ(view->editableText().selectedText(), "two");
    EXPECT_EQ(view->text(), "one\n[two\nthree");
}

TEST_F(EditingKeysTest, CutCopyAndPasteTakeTheSelection) {
    auto field = focused<TextField>("hello world");
    Pasteboard::general().setString("before");
    // The pasteboard is set first, so an unchanged "before" shows that copying an empty selection
    // left it alone.
    run({key(SDLK_c, CTRL)});  // nothing selected: nothing copied
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "before");
    // Five Shift+Lefts from the end of "hello world" select 6–11, "world", which Ctrl+X cuts.
    run({key(SDLK_LEFT, SHIFT), key(SDLK_LEFT, SHIFT), key(SDLK_LEFT, SHIFT), key(SDLK_LEFT, SHIFT),
         key(SDLK_LEFT, SHIFT), key(SDLK_x, CTRL)});
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "world");
    EXPECT_EQ(field->text(), "hello ");
    // Pasting at Home and typing a space gives "world hello ".
    run({key(SDLK_HOME), key(SDLK_v, CTRL), type(" ")});
    EXPECT_EQ(field->text(), "world hello ");
    // Pasting over a select-all replaces the whole text.
    run({key(SDLK_a, CTRL), key(SDLK_v, CTRL)});
    EXPECT_EQ(field->text(), "world");

    // A secure field's text is never copied.
    field->setSecureTextEntry(true);
    // Cut on a secure field leaves both the text and the pasteboard unchanged.
    run({key(SDLK_a, CTRL), key(SDLK_c, CTRL), key(SDLK_x, CTRL)});
    EXPECT_EQ(field->text(), "world");
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "world");
}

struct AlertCase {
    const char* name;
    std::vector<std::pair<std::string, AlertActionStyle>> actions;
    int preferred;         // index of the preferred action, -1 for none
    int disabled;          // index of a disabled action, -1 for none
    std::string bold;      // the action drawn emphasised ("" for none)
    // The Escape column uses the same "" for none.
    std::string onReturn;  // the action Return takes ("" for none)
    std::string onEscape;
};

// Return takes the action drawn bold, whatever its style: a question whose
// bold answer is "No" is not answered "Yes" by the return key.
TEST_F(EditingKeysTest, ReturnAndEscapeAnswerAnAlert) {
    const auto D = AlertActionStyle::Default;
    const auto C = AlertActionStyle::Cancel;
    const auto X = AlertActionStyle::Destructive;
    // For example, "the preferred action disabled": Save is still drawn bold, Return answers
    // nothing and the alert stays, and Escape takes Cancel.
    const AlertCase cases[] = {
            {"a choice with a cancel action", {{"Yes", D}, {"No", C}}, -1, -1, "No", "No", "No"},
            {"the preferred action", {{"Delete", X}, {"Keep", D}, {"Cancel", C}}, 1, -1, "Keep", "Keep", "Cancel"},
            {"the cancel action preferred", {{"Yes", D}, {"No", C}}, 1, -1, "No", "No", "No"},
            {"one action of any style", {{"OK", C}}, -1, -1, "OK", "OK", "OK"},
            {"one default action", {{"OK", D}}, -1, -1, "", "OK", "OK"},
            {"two choices and no cancel action", {{"A", D}, {"B", D}}, -1, -1, "", "", ""},
            {"two choices besides cancel", {{"A", D}, {"B", D}, {"Cancel", C}}, -1, -1, "Cancel", "Cancel", "Cancel"},
            {"the preferred action disabled", {{"Save", D}, {"Cancel", C}}, 0, 0, "Save", "", "Cancel"},
            {"the cancel action disabled", {{"Save", D}, {"Cancel", C}}, -1, 1, "Cancel", "", ""},
    };
    for (const AlertCase& c : cases) {
        // Each key gets a fresh alert built from the case.
        for (SDL_Keycode k : {SDLK_RETURN, SDLK_KP_ENTER, SDLK_ESCAPE}) {
            std::string answered;
            auto alert = AlertController::create("Title", "Message", AlertControllerStyle::Alert);
            std::vector<std::shared_ptr<AlertAction>> actions;
            for (const auto& [title, style] : c.actions) {
                // Each action's handler records its title in answered, which is captured by
                // reference.
                actions.push_back(AlertAction::create(title, style, [&answered](AlertAction& a) { answered = a.title(); }));
                alert->addAction(actions.back());
            }
            if (c.preferred >= 0) alert->setPreferredAction(actions[static_cast<size_t>(c.preferred)]);
            if (c.disabled >= 0) actions[static_cast<size_t>(c.disabled)]->setEnabled(false);
            root_->present(alert, false);
            driver_.settle();
            ASSERT_EQ(driver_.alert(), alert.get()) << c.name;
            for (const auto& action : actions) {
                // The bold title must be exactly the case's bold action; "" means every title is
                // drawn plain.
                auto* button = dynamic_cast<Button*>(alert->buttonForAction(action.get()));
                ASSERT_NE(button, nullptr) << c.name;
                EXPECT_EQ(button->titleLabel()->font().bold, action->title() == c.bold)
                        << c.name << ": " << action->title();
            }

            std::string expected = k == SDLK_ESCAPE ? c.onEscape : c.onReturn;
            std::string label = std::string(c.name) + ", " + SDL_GetKeyName(k);
            // A key is reported as handled only when it answers an action.
            EXPECT_EQ(press(k), !expected.empty()) << label;
            driver_.settle();
            EXPECT_EQ(answered, expected) << label;
            EXPECT_EQ(driver_.alert() == nullptr, !expected.empty()) << label << ": the alert is gone once answered";
            // An alert left unanswered is dismissed, so the next round presents on a bare root.
            if (driver_.alert()) {
                root_->dismiss(false);
                driver_.settle();
            }
        }
    }
}

TEST_F(EditingKeysTest, ReturnOnAnAlertIsNotAlsoTheFieldsReturnKey) {
    auto field = focused<TextField>("typed");
    bool returned = false;
    struct Returns : TextFieldDelegate {
        bool* seen;
        // Returns true and records the call in the same assignment.
        bool textFieldShouldReturn(TextField&) override { return *seen = true; }
    };
    auto delegate = std::make_shared<Returns>();
    delegate->seen = &returned;
    field->setDelegate(delegate);
    auto alert = AlertController::create("Title", "Message", AlertControllerStyle::Alert);
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Default));
    root_->present(alert, false);
    driver_.settle();
    // The alert's single default action takes Return, and the key is not also passed to the
    // focused field's delegate.
    EXPECT_TRUE(press(SDLK_RETURN));
    driver_.settle();
    EXPECT_EQ(driver_.alert(), nullptr);
    EXPECT_FALSE(returned);
}

}  // namespace
