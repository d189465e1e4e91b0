// The view tree, coordinates, hit testing and the constraint resolver for the
// shapes the screens make.
#include <gtest/gtest.h>

#include "UIKit/Button.h"
#include "UIKit/Label.h"
#include "UIKit/ScrollView.h"
#include "UIKit/StackView.h"
#include "UIKit/Switch.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

std::shared_ptr<Window> visibleWindow() {
    auto window = Window::create();
    window->setRootViewController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
    return window;
}

std::shared_ptr<View> viewAt(double x, double y, double w, double h) {
    return std::make_shared<View>(Rect(x, y, w, h));
}

}  // namespace

TEST(ViewTreeTest, ChildrenAreOwnedAndBackReferencesKeepNothingAlive) {
    auto parent = viewAt(0, 0, 100, 100);
    std::weak_ptr<View> weak_child;
    {
        auto child = viewAt(10, 10, 20, 20);
        weak_child = child;
        parent->addSubview(child);
    }
    ASSERT_FALSE(weak_child.expired()) << "the superview owns its subviews";
    EXPECT_EQ(weak_child.lock()->superview(), parent.get());

    auto controller = std::make_shared<ViewController>();
    std::shared_ptr<View> root = controller->view();
    EXPECT_EQ(root->viewController(), controller.get());
    controller.reset();
    EXPECT_EQ(root->viewController(), nullptr) << "a view holds its controller weakly";

    weak_child.lock()->removeFromSuperview();
    EXPECT_TRUE(weak_child.expired());
    EXPECT_TRUE(parent->subviews().empty());
}

TEST(ViewTreeTest, MovingAViewKeepsItOnceAndTagsFindDescendants) {
    auto a = viewAt(0, 0, 10, 10);
    auto b = viewAt(0, 0, 10, 10);
    auto child = viewAt(0, 0, 1, 1);
    child->setTag(42);
    a->addSubview(child);
    b->addSubview(child);
    EXPECT_TRUE(a->subviews().empty());
    ASSERT_EQ(b->subviews().size(), 1u);
    EXPECT_EQ(b->viewWithTag(42), child.get());
    EXPECT_EQ(a->viewWithTag(42), nullptr);
    b->addSubview(b);  // a view never becomes its own subview
    child->addSubview(b);  // nor its ancestor's parent
    EXPECT_EQ(b->superview(), nullptr);
}

TEST(ViewTreeTest, ConvertsRectsThroughFramesAndScrollOffsets) {
    auto window = visibleWindow();
    auto scroll = std::make_shared<ScrollView>();
    scroll->setFrame(Rect(0, 100, 390, 400));
    window->addSubview(scroll);
    auto field = viewAt(15, 300, 360, 40);
    scroll->addSubview(field);
    EXPECT_EQ(field->convertRect(field->bounds(), window.get()), Rect(15, 400, 360, 40));
    EXPECT_EQ(field->convertRect(field->bounds(), scroll.get()), Rect(15, 300, 360, 40));
    scroll->setContentOffset({0, 120});
    EXPECT_EQ(field->convertRect(field->bounds(), nullptr), Rect(15, 280, 360, 40));
    EXPECT_EQ(field->convertRect(field->bounds(), scroll.get()), Rect(15, 300, 360, 40))
            << "within the scroll view the content keeps its place";
    EXPECT_EQ(window->convertPointFrom(Point{0, 0}, field.get()), (Point{15, 280}));
    EXPECT_EQ(toString(Rect(0, 544, 390, 300)), "{{0, 544}, {390, 300}}");
}

TEST(ViewTreeTest, HitTestSkipsHiddenTransparentAndNonInteractiveViews) {
    auto root = viewAt(0, 0, 100, 100);
    auto under = viewAt(0, 0, 100, 100);
    auto over = viewAt(0, 0, 50, 50);
    root->addSubview(under);
    root->addSubview(over);
    EXPECT_EQ(root->hitTest({10, 10}), over.get()) << "the later subview is on top";
    EXPECT_EQ(root->hitTest({60, 60}), under.get());
    over->setHidden(true);
    EXPECT_EQ(root->hitTest({10, 10}), under.get());
    over->setHidden(false);
    over->setAlpha(0);
    EXPECT_EQ(root->hitTest({10, 10}), under.get());
    over->setAlpha(1);
    auto label = std::make_shared<Label>();
    label->setFrame(Rect(0, 0, 50, 50));
    over->addSubview(label);
    EXPECT_EQ(root->hitTest({10, 10}), over.get()) << "labels take no touches by default";
    EXPECT_EQ(root->hitTest({100, 10}), nullptr) << "outside the bounds";
}

TEST(LayoutTest, FormStackInAScrollViewIsCentredTopAlignedAndThirtyNarrower) {
    auto window = visibleWindow();
    auto scroll = std::make_shared<ScrollView>();
    window->rootViewController()->view()->addSubview(scroll);
    scroll->setFrame(window->bounds());

    auto field = std::make_shared<TextField>();
    field->heightAnchor().constraintEqualToConstant(40)->setActive(true);
    auto label = std::make_shared<Label>();
    label->setText("Stay Awake:");
    label->setFont(Font::systemFont(16));
    auto toggle = std::make_shared<Switch>();
    auto row = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{label, toggle});
    row->setSpacing(10);
    auto spacer = std::make_shared<View>();
    auto stack = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{spacer, field, row});
    stack->setAxis(LayoutAxis::Vertical);
    stack->setSpacing(12);
    scroll->addSubview(stack);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->centerXAnchor().constraintEqualTo(scroll->centerXAnchor())->setActive(true);
    stack->topAnchor().constraintEqualTo(scroll->topAnchor())->setActive(true);
    stack->widthAnchor().constraintEqualTo(scroll->widthAnchor(), -30)->setActive(true);
    // Tied to the bottom too: in a scroll view the content keeps its height.
    stack->bottomAnchor().constraintEqualTo(scroll->bottomAnchor())->setActive(true);
    window->layoutIfNeeded();

    EXPECT_EQ(stack->frame(), Rect(15, 0, 360, 0 + 12 + 40 + 12 + 31));
    EXPECT_EQ(field->frame(), Rect(0, 12, 360, 40)) << "fill alignment: full width, constant height";
    EXPECT_EQ(row->frame().height(), 31) << "a row is as tall as its tallest view";
    EXPECT_EQ(toggle->frame().size, (Size{51, 31}));
    EXPECT_EQ(toggle->frame().maxX(), 360) << "the switch hugs its size; the label takes the rest";
    EXPECT_EQ(label->frame().width(), 360 - 10 - 51);
}

TEST(LayoutTest, EdgesTiedToAnotherViewsEdgesWithConstants) {
    auto window = visibleWindow();
    auto root = window->rootViewController()->view();
    auto strip = std::make_shared<View>();
    root->addSubview(strip);
    strip->setTranslatesAutoresizingMaskIntoConstraints(false);
    strip->topAnchor().constraintEqualTo(root->bottomAnchor(), -60)->setActive(true);
    strip->bottomAnchor().constraintEqualTo(root->bottomAnchor())->setActive(true);
    strip->leftAnchor().constraintEqualTo(root->leftAnchor())->setActive(true);
    strip->rightAnchor().constraintEqualTo(root->rightAnchor())->setActive(true);
    auto badge = std::make_shared<Button>();
    badge->setTitle(std::string("x"), ControlState::Normal);
    root->addSubview(badge);
    badge->setTranslatesAutoresizingMaskIntoConstraints(false);
    badge->rightAnchor().constraintEqualTo(root->rightAnchor(), -20)->setActive(true);
    badge->topAnchor().constraintEqualTo(root->topAnchor(), 60)->setActive(true);
    badge->widthAnchor().constraintEqualToConstant(30)->setActive(true);
    badge->heightAnchor().constraintEqualToConstant(30)->setActive(true);
    window->layoutIfNeeded();
    Rect b = root->bounds();
    EXPECT_EQ(strip->frame(), Rect(0, b.height() - 60, b.width(), 60));
    EXPECT_EQ(badge->frame(), Rect(b.width() - 50, 60, 30, 30));
}

TEST(LayoutTest, StackDistributions) {
    struct Case {
        StackViewDistribution distribution;
        std::vector<double> expected_x;
        const char* why;
    };
    const Case cases[] = {
            {StackViewDistribution::Fill, {0, 60}, "fixed sizes from the start, no spacing"},
            {StackViewDistribution::FillEqually, {0, 150}, "each half of 300"},
            {StackViewDistribution::EqualSpacing, {0, 200}, "the rest between them"},
            {StackViewDistribution::EqualCentering, {0, 200}, "centres spread from end to end"},
    };
    for (const Case& c : cases) {
        auto a = std::make_shared<View>();
        a->widthAnchor().constraintEqualToConstant(60)->setActive(true);
        auto b = std::make_shared<View>();
        b->widthAnchor().constraintEqualToConstant(100)->setActive(true);
        auto stack = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{a, b});
        stack->setDistribution(c.distribution);
        auto frames = stack->arrange(Rect(0, 0, 300, 80));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].second.minX(), c.expected_x[0]) << c.why;
        EXPECT_EQ(frames[1].second.minX(), c.expected_x[1]) << c.why;
        EXPECT_EQ(frames[1].second.height(), 80) << "fill alignment across the axis";
    }
}

TEST(LayoutTest, HiddenArrangedViewsTakeNoRoomAndLabelsWrapToTheirWidth) {
    auto a = std::make_shared<View>();
    a->heightAnchor().constraintEqualToConstant(10)->setActive(true);
    auto b = std::make_shared<View>();
    b->heightAnchor().constraintEqualToConstant(20)->setActive(true);
    auto label = std::make_shared<Label>();
    label->setFont(Font::systemFont(10));
    label->setNumberOfLines(0);
    label->setText("one two three four five six seven eight nine ten");
    auto stack = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{a, b, label});
    stack->setAxis(LayoutAxis::Vertical);
    stack->setSpacing(5);
    // One line of the label, with room for its descenders.
    double one_line = label->heightForWidth(1000);
    EXPECT_GE(one_line, Font::systemFont(10).lineHeight());
    double wide = stack->heightForWidth(1000);
    EXPECT_EQ(wide, 10 + 5 + 20 + 5 + one_line);
    EXPECT_GT(stack->heightForWidth(60), wide) << "a narrow label takes more lines";
    b->setHidden(true);
    EXPECT_EQ(stack->heightForWidth(1000), 10 + 5 + one_line);
    label->setNumberOfLines(2);
    EXPECT_EQ(label->heightForWidth(30), one_line + Font::systemFont(10).lineHeight()) << "capped at the line count";
}

TEST(LayoutTest, ControllersGetTheirLayoutCallsAroundTheirView) {
    struct Recording : ViewController {
        std::vector<std::string>* log;
        void viewWillLayoutSubviews() override { log->push_back("will " + toString(view()->frame())); }
        void viewDidLayoutSubviews() override { log->push_back("did"); }
    };
    std::vector<std::string> log;
    auto controller = std::make_shared<Recording>();
    controller->log = &log;
    auto window = Window::create();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "will " + toString(window->bounds()));
    EXPECT_EQ(log[1], "did");
}
