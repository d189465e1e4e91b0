// The chaining view builder: what each setting does on each kind of view, and
// the edge cases the screens rely on.
#include <gtest/gtest.h>

#include <functional>

#include "QZCreate.h"
#include "UIKit/Button.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/ImageView.h"
#include "UIKit/Label.h"
#include "UIKit/ScrollView.h"
#include "UIKit/Switch.h"
#include "UIKit/TextField.h"
#include "UIKit/TextView.h"
#include "VistleSwitch.h"
#include "VistleTextField.h"

using namespace uikit;

namespace {

const Color kRed = Color::withRGBA(1, 0, 0, 1);

// Walks the view's own constraints and returns the constant of the first active one whose first
// attribute matches, or nullopt when none does. Inactive constraints are skipped, so a deactivated
// size does not count.
std::optional<double> constant(const View& view, LayoutAttribute attribute) {
    for (const auto& c : view.constraints()) {
        if (c->isActive() && c->firstAttribute() == attribute) {
            return c->constant();
        }
    }
    return std::nullopt;
}

// Pairs the class name a view must report through className() with a factory that makes a fresh
// builder, so each check starts from an untouched view.
struct Kind {
    const char* name;
    std::function<QZCreate()> make;
};

// Built once as a function-local static. The order is part of the contract: every vector in the
// expected table is indexed by position here, from UIView at 0 to UIStackView at 8.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
            {"UIView", [] { return QZCreate::UIView(); }},
            {"UILabel", [] { return QZCreate::UILabel(); }},
            {"UIButton", [] { return QZCreate::UIButton(); }},
            {"UITextField", [] { return QZCreate::create<TextField>(); }},
            {"UITextView", [] { return QZCreate::UITextView(); }},
            {"UISwitch", [] { return QZCreate::create<Switch>(); }},
            {"UIImageView", [] { return QZCreate::UIImageView(Image::named("TouchIcon")); }},
            {"UIScrollView", [] { return QZCreate::create<ScrollView>(); }},
            {"UIStackView", [] { return QZCreate(QZCreate::UIStackView({})); }},
    };
    return all;
}

// One setting: applies it and reports what it changed, as text.
struct Setting {
    // Key into the expected table and label in failure messages; it must match a table key
    // exactly, because expected.at throws on an unknown name.
    const char* name;
    // Must hand back the reference it was given; the test compares addresses to prove the setting
    // chains.
    std::function<QZCreate&(QZCreate&)> apply;
    // Returns "" when the setting left no visible trace on that kind of view.
    std::function<std::string(View&)> observe;
};

// The Button check comes first, so a button is reported by its normal-state title with a "title:"
// prefix. Any other view that takes text reports it with "text:". A button without a normal title
// still yields "title:" through value_or.
std::string textOf(View& v) {
    if (auto* b = dynamic_cast<Button*>(&v)) {
        return "title:" + b->titleForState(ControlState::Normal).value_or("");
    }
    if (auto* t = dynamic_cast<TextSettable*>(&v)) {
        return "text:" + t->text();
    }
    return "";
}

// Colours are resolved in the light style so dynamic colours compare as one hex string. A button
// reports its normal and highlighted title colours joined by "/". For kRed that is
// "#ff0000ff/#ff000080". A button with no normal title colour reports "".
std::string colorOf(View& v) {
    UserInterfaceStyle light = UserInterfaceStyle::Light;
    if (auto* b = dynamic_cast<Button*>(&v)) {
        auto normal = b->titleColorForState(ControlState::Normal);
        auto high = b->titleColorForState(ControlState::Highlighted);
        return normal ? "title:" + normal->resolved(light).hex() + "/" + high->resolved(light).hex() : "";
    }
    if (auto* l = dynamic_cast<Label*>(&v)) {
        return "text:" + l->textColor().resolved(light).hex();
    }
    if (auto* f = dynamic_cast<TextField*>(&v)) {
        return "text:" + f->textColor().resolved(light).hex();
    }
    if (auto* t = dynamic_cast<TextView*>(&v)) {
        return "text:" + t->textColor().resolved(light).hex();
    }
    return "";
}

// A button is read through its title label with a "title:" prefix. Other views that take a font
// report its description as it stands, which the table expects as "13" or "bold 15".
std::string fontOf(View& v) {
    if (auto* b = dynamic_cast<Button*>(&v)) {
        return "title:" + b->titleLabel()->font().description();
    }
    if (auto* f = dynamic_cast<FontSettable*>(&v)) {
        return f->font().description();
    }
    return "";
}

// Reports the enum as an integer; Center reads as "1" in the table. There is no Button branch, so
// alignment on a button shows as "".
std::string alignmentOf(View& v) {
    if (auto* l = dynamic_cast<Label*>(&v)) {
        return std::to_string(static_cast<int>(l->textAlignment()));
    }
    if (auto* f = dynamic_cast<TextField*>(&v)) {
        return std::to_string(static_cast<int>(f->textAlignment()));
    }
    if (auto* t = dynamic_cast<TextView*>(&v)) {
        return std::to_string(static_cast<int>(t->textAlignment()));
    }
    return "";
}

}  // namespace

// Rows: settings; columns: kinds of view. "" means the setting did nothing.
TEST(BuilderCapabilityTest, EachSettingAppliesWhereTheViewTakesItAndIsANoOpElsewhere) {
    // Each apply lambda names QZCreate& as its return type so that a reference, not a copy, comes
    // back for the address check.
    const std::vector<Setting> settings = {
            {"text", [](QZCreate& b) -> QZCreate& { return b.text("Connect"); }, textOf},
            {"textColor", [](QZCreate& b) -> QZCreate& { return b.textColor(kRed); }, colorOf},
            {"textAlignment", [](QZCreate& b) -> QZCreate& { return b.textAlignment(TextAlignment::Center); },
             alignmentOf},
            {"fontSize", [](QZCreate& b) -> QZCreate& { return b.fontSize(13); }, fontOf},
            {"boldFontSize", [](QZCreate& b) -> QZCreate& { return b.boldFontSize(15); }, fontOf},
            {"editable", [](QZCreate& b) -> QZCreate& { return b.editable(false); },
             [](View& v) {
                 // Only a text view shows a change, and only when it ended up read-only.
                 auto* t = dynamic_cast<TextView*>(&v);
                 return t && !t->isEditable() ? std::string("read-only") : std::string();
             }},
            {"contentInset", [](QZCreate& b) -> QZCreate& { return b.contentInset(1, 2, 3, 4); },
             [](View& v) {
                 auto* s = dynamic_cast<ScrollView*>(&v);
                 // All four insets must match exactly. The table expects this on the text view as
                 // well as the scroll view, so the text view has to pass this ScrollView cast.
                 return s && s->contentInset() == EdgeInsets{1, 2, 3, 4} ? std::string("inset") : std::string();
             }},
            {"secureTextEntry", [](QZCreate& b) -> QZCreate& { return b.secureTextEntry(true); },
             [](View& v) {
                 auto* f = dynamic_cast<TextField*>(&v);
                 return f && f->isSecureTextEntry() ? std::string("secure") : std::string();
             }},
            {"delegate",
             [](QZCreate& b) -> QZCreate& {
                 // A screen adopts the protocols of all its views.
                 struct Screen : TextFieldDelegate, TextViewDelegate {};
                 // Static, so the delegate outlives every builder made across the loop. It is
                 // handed over only as a TextFieldDelegate. Even so, the table expects the text
                 // view and the scroll view to end up with a delegate too.
                 static auto screen = std::make_shared<Screen>();
                 return b.delegate(std::static_pointer_cast<TextFieldDelegate>(screen));
             },
             [](View& v) {
                 // The text field is checked first. Both the text view and the scroll view report
                 // "scroll" through the ScrollView cast.
                 if (auto* f = dynamic_cast<TextField*>(&v)) {
                     return f->delegate() ? std::string("field") : std::string();
                 }
                 if (auto* s = dynamic_cast<ScrollView*>(&v)) {
                     return s->delegate() ? std::string("scroll") : std::string();
                 }
                 return std::string();
             }},
    };
    // Expected effect per setting, per kind, in the order of kinds().
    const std::map<std::string, std::vector<std::string>> expected = {
            {"text", {"", "text:Connect", "title:Connect", "text:Connect", "text:Connect", "", "", "", ""}},
            {"textColor",
             {"", "text:#ff0000ff", "title:#ff0000ff/#ff000080", "text:#ff0000ff", "text:#ff0000ff", "", "", "", ""}},
            {"textAlignment", {"", "1", "", "1", "1", "", "", "", ""}},
            {"fontSize", {"", "13", "title:13", "13", "13", "", "", "", ""}},
            {"boldFontSize", {"", "bold 15", "title:bold 15", "bold 15", "bold 15", "", "", "", ""}},
            {"editable", {"", "", "", "", "read-only", "", "", "", ""}},
            {"contentInset", {"", "", "", "", "inset", "", "", "inset", ""}},
            {"secureTextEntry", {"", "", "", "secure", "", "", "", "", ""}},
            {"delegate", {"", "", "", "field", "scroll", "", "", "scroll", ""}},
    };
    // Nine settings times nine kinds gives 81 fresh builders. A new builder for each pair keeps
    // settings from stacking on one view.
    for (const Setting& setting : settings) {
        for (size_t k = 0; k < kinds().size(); ++k) {
            QZCreate builder = kinds()[k].make();
            QZCreate& returned = setting.apply(builder);
            // Chaining must hold even where the setting is a no-op on that kind.
            EXPECT_EQ(&returned, &builder) << setting.name << " on " << kinds()[k].name << " returns the builder";
            EXPECT_EQ(setting.observe(*builder.view()), expected.at(setting.name)[k])
                    << setting.name << " on " << kinds()[k].name;
        }
    }
}

// These settings take effect on every kind. cornerRadius also turns on masksToBounds. The border
// colour withWhite(0, 0.3) resolves to "#0000004d", since 0.3 × 255 ≈ 77 = 0x4d. className must
// equal the kind's name.
TEST(BuilderCapabilityTest, SettingsEveryViewTakes) {
    for (const Kind& kind : kinds()) {
        QZCreate b = kind.make();
        b.cornerRadius(6).backgroundColor(kRed).border(Color::withWhite(0, 0.3), 2);
        View& v = *b.view();
        EXPECT_EQ(v.layer().cornerRadius(), 6) << kind.name;
        EXPECT_TRUE(v.layer().masksToBounds()) << kind.name;
        EXPECT_EQ(v.backgroundColor(), kRed) << kind.name;
        EXPECT_EQ(v.layer().borderColor()->hex(), "#0000004d") << kind.name;
        EXPECT_EQ(v.layer().borderWidth(), 2) << kind.name;
        EXPECT_EQ(v.className(), kind.name);
    }
}

// On a button, text sets the normal-state title, and currentTitle then follows it. On a plain
// view, text changes nothing but still returns the same builder.
TEST(BuilderEdgeCaseTest, TextOnAButtonIsItsNormalTitleAndOnAPlainViewNothing) {
    auto button = QZCreate::UIButton().text("Connect").viewAs<Button>();
    EXPECT_EQ(button->titleForState(ControlState::Normal), std::optional<std::string>("Connect"));
    EXPECT_EQ(button->currentTitle(), "Connect");
    QZCreate plain = QZCreate::UIView();
    EXPECT_EQ(&plain.text("ignored"), &plain);
}

// The highlighted title colour is the same colour at alpha 0.5: black becomes {0, 0, 0, 0.5}.
TEST(BuilderEdgeCaseTest, ButtonTextColourIsHalfAlphaWhenHighlighted) {
    auto button = QZCreate::UIButton().text("Copy URL Scheme").textColor(Color::black()).viewAs<Button>();
    EXPECT_EQ(button->titleColorForState(ControlState::Normal)->resolved(UserInterfaceStyle::Light),
              (RGBA{0, 0, 0, 1}));
    EXPECT_EQ(button->titleColorForState(ControlState::Highlighted)->resolved(UserInterfaceStyle::Light),
              (RGBA{0, 0, 0, 0.5}));
}

// A zero side adds no constraint, so only the height is pinned. Sizing still turns off
// autoresizing-mask translation.
TEST(BuilderEdgeCaseTest, SizeWithZeroWidthAddsOnlyAHeight) {
    QZCreate b = QZCreate::UIView().size(0, 44);
    EXPECT_FALSE(b.view()->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(b.view()->constraints().size(), 1u);
    EXPECT_EQ(constant(*b.view(), LayoutAttribute::Height), std::optional<double>(44));
    EXPECT_EQ(constant(*b.view(), LayoutAttribute::Width), std::nullopt);
}

// With no anchor, the width becomes a constant with no second item.
TEST(BuilderEdgeCaseTest, WidthAnchorWithoutAnAnchorIsAConstantWidth) {
    QZCreate b = QZCreate::UIView().widthAnchor(std::nullopt, 200);
    ASSERT_EQ(b.view()->constraints().size(), 1u);
    EXPECT_FALSE(b.view()->constraints()[0]->hasSecondItem());
    EXPECT_EQ(constant(*b.view(), LayoutAttribute::Width), std::optional<double>(200));
}

// addToView makes the parent the superview. leading, trailing and top each tie to the same anchor
// of the other view, with -10 pulling the trailing edge inward. bottom with nullptr adds nothing,
// which leaves three constraints.
TEST(BuilderEdgeCaseTest, EdgesAndAnchorsTieToTheOtherViewAndNeedIt) {
    auto parent = std::make_shared<View>(Rect(0, 0, 300, 300));
    QZCreate b = QZCreate::UIView().addToView(parent).leading(parent, 10).trailing(parent, -10).top(parent, 5).bottom(
            nullptr, 0);
    EXPECT_EQ(b.view()->superview(), parent.get());
    EXPECT_EQ(b.view()->constraints().size(), 3u) << "bottom without another view does nothing";
    for (const auto& c : b.view()->constraints()) {
        EXPECT_EQ(c->secondItem(), parent);
        EXPECT_EQ(c->secondAttribute(), c->firstAttribute()) << "the same anchor of the other view";
    }
    // The anchor forms tie to whichever anchor is passed. Constraints keep call order, so at(1) is
    // the top-to-bottom one.
    QZCreate c = QZCreate::UIView().centerXAnchor(parent->centerXAnchor(), 0).topAnchor(parent->bottomAnchor(), -60);
    EXPECT_EQ(c.view()->constraints().at(1)->secondAttribute(), LayoutAttribute::Bottom);
    EXPECT_EQ(c.view()->constraints().at(1)->constant(), -60);
}

// On a control, click becomes a TouchUpInside action that passes the sender, and no gesture
// recognizer is added. On a label it enables user interaction and adds a single tap recognizer;
// here the parameterless overload is used.
TEST(BuilderEdgeCaseTest, ClickWiresControlsAndGivesOtherViewsATap) {
    int clicks = 0;
    View* sender = nullptr;
    auto button = QZCreate::UIButton().click([&](View& s) { ++clicks; sender = &s; }).viewAs<Button>();
    button->sendActions(ControlEvent::TouchUpInside);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, button.get());
    EXPECT_TRUE(button->gestureRecognizers().empty());

    auto label = QZCreate::UILabel().click([&] { ++clicks; }).viewAs<Label>();
    EXPECT_TRUE(label->isUserInteractionEnabled());
    ASSERT_EQ(label->gestureRecognizers().size(), 1u);
    EXPECT_NE(dynamic_cast<TapGestureRecognizer*>(label->gestureRecognizers()[0].get()), nullptr);
}

// A stack takes builders, including a nested stack builder with its own spacing of 10. Arranged
// subviews keep the given order, and the outer settings apply to the outer stack only.
TEST(BuilderEdgeCaseTest, StackOfBuildersInOrderWithItsOwnSettings) {
    auto first = QZCreate::UILabel().text("a");
    auto inner = QZStackViewCreate::UIStackView({QZCreate::UILabel().text("b")}).spacing(10);
    auto stack = QZCreate::UIStackView({first, inner, QZCreate::UIView()})
                         .axis(LayoutAxis::Vertical)
                         .distribution(StackViewDistribution::EqualSpacing)
                         .spacing(12)
                         .backgroundColor(kRed)
                         .viewAs<StackView>();
    ASSERT_EQ(stack->arrangedSubviews().size(), 3u);
    EXPECT_EQ(stack->arrangedSubviews()[0], first.view());
    EXPECT_EQ(stack->arrangedSubviews()[1], inner.view());
    EXPECT_EQ(stack->axis(), LayoutAxis::Vertical);
    EXPECT_EQ(stack->distribution(), StackViewDistribution::EqualSpacing);
    EXPECT_EQ(stack->spacing(), 12);
    EXPECT_EQ(stack->backgroundColor(), kRed);
}

// withView wraps an existing view, and customView runs at once with that view. customAction
// forwards its extra arguments along with the builder, so seen ends at 1 + 2 = 3. Even a null view
// given to withView yields a builder holding a view, and create<T> makes its view with a zero
// frame.
TEST(BuilderEdgeCaseTest, CustomViewAndCustomActionAndWithView) {
    auto existing = std::make_shared<Label>();
    int seen = 0;
    QZCreate b = QZCreate::withView(existing).customView([&](View& v) {
        EXPECT_EQ(&v, existing.get());
        ++seen;
    });
    b.customAction(
            [&](QZCreate& builder, int n, const std::string& text) {
                EXPECT_EQ(builder.view(), existing);
                seen += n;
                builder.text(text);
            },
            2, std::string("from the block"));
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(existing->text(), "from the block");
    EXPECT_NE(QZCreate::withView(nullptr).view(), nullptr) << "a builder always holds a view";
    auto field = QZCreate::create<VistleTextField>().viewAs<VistleTextField>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->frame(), Rect()) << "created with a zero frame";
}
