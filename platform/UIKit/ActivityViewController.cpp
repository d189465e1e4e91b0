#include "UIKit/ActivityViewController.h"

#include "Foundation/FileSystem.h"
#include "UIKit/Button.h"
#include "UIKit/InsetTextField.h"
#include "UIKit/Label.h"
#include "UIKit/StackView.h"
#include "UIKit/TextView.h"

namespace uikit {

ActivityViewController::ActivityViewController(std::vector<std::string> items) : items_(std::move(items)) {}

bool ActivityViewController::saveItemsTo(const std::string& path, std::string* error) {
    std::string all;
    for (const auto& item : items_) {
        all += item;
    }
    if (path.empty()) {
        *error = "no file given";
        return false;
    }
    if (!foundation::writeFileAtomically(path, all, 0600, error)) {
        return false;
    }
    finish(true);
    return true;
}

void ActivityViewController::close() {
    finish(false);
}

void ActivityViewController::finish(bool completed) {
    std::shared_ptr<ViewController> keep = sharedController();
    dismiss(true);
    if (completion_) {
        completion_(completed);
    }
}

void ActivityViewController::loadView() {
    auto root = std::make_shared<View>();
    root->setBackgroundColor(Color::systemBackground());
    setView(root);

    auto heading = std::make_shared<Label>();
    heading->setFont(Font::boldSystemFont(17));
    heading->setText("Share");
    auto preview = std::make_shared<TextView>();
    std::string text;
    for (const auto& item : items_) {
        text += item;
    }
    preview->setText(text);
    preview->setEditable(false);
    // Whole lines: a line cut off at the bottom would show only the tops of
    // its glyphs, as stray dots under the last whole line.
    const double lines_shown = 13;
    preview->heightAnchor()
            .constraintEqualToConstant(lines_shown * preview->font().lineHeight() + 2 * TextView::kVerticalInset)
            ->setActive(true);
    path_field_ = std::make_shared<InsetTextField>();
    path_field_->setPlaceholder("Save to file");
    path_field_->layer().setBorderWidth(1);
    path_field_->layer().setBorderColor(Color::gray().cgColor());
    path_field_->setAccessibilityIdentifier("activity-save-path");
    path_field_->heightAnchor().constraintEqualToConstant(40)->setActive(true);
    error_label_ = std::make_shared<Label>();
    error_label_->setTextColor(Color::withRGBA(1, 59 / 255.0, 48 / 255.0, 1));
    error_label_->setNumberOfLines(0);

    std::weak_ptr<ViewController> weak = sharedController();
    auto close = Button::buttonWithType(ButtonType::System);
    close->setTitle(std::string("Close"), ControlState::Normal);
    close->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        if (auto self = std::static_pointer_cast<ActivityViewController>(weak.lock())) {
            self->close();
        }
    });
    auto save = Button::buttonWithType(ButtonType::System);
    save->setTitle(std::string("Save"), ControlState::Normal);
    save->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        auto self = std::static_pointer_cast<ActivityViewController>(weak.lock());
        std::string error;
        if (self && !self->saveItemsTo(self->path_field_->text(), &error)) {
            self->error_label_->setText(error);
        }
    });
    auto buttons = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{close, save});
    buttons->setDistribution(StackViewDistribution::FillEqually);
    auto column = std::make_shared<StackView>(
            std::vector<std::shared_ptr<View>>{heading, preview, path_field_, error_label_, buttons});
    column->setAxis(LayoutAxis::Vertical);
    column->setSpacing(12);
    root->addSubview(column);
    column->setTranslatesAutoresizingMaskIntoConstraints(false);
    column->topAnchor().constraintEqualTo(root->topAnchor(), 60)->setActive(true);
    column->leftAnchor().constraintEqualTo(root->leftAnchor(), 16)->setActive(true);
    column->rightAnchor().constraintEqualTo(root->rightAnchor(), -16)->setActive(true);
}

}  // namespace uikit
