/*
 * A document picker screen: the user types one or more paths into a field, and Done, either the
 * button or the field's return key, splits them on ':' and hands them to pick. pick checks the
 * paths against the mode, copies the files when exporting or checks that they exist when
 * importing, and turns them into absolute file URLs. It then dismisses the picker and tells the
 * delegate. Errors stay on screen in a label, and Cancel dismisses and tells the delegate instead.
 */
#include "UIKit/DocumentPicker.h"

#include <filesystem>

#include "Foundation/Log.h"
#include "UIKit/Button.h"
#include "UIKit/InsetTextField.h"
#include "UIKit/Label.h"
#include "UIKit/StackView.h"

namespace uikit {

// The return key in the path field presses Done.
class DocumentPickerViewController::PathReturn : public TextFieldDelegate {
  public:
    // Holds the picker weakly because the picker owns this object through path_return_.
    explicit PathReturn(std::weak_ptr<ViewController> picker) : picker_(std::move(picker)) {}
    bool textFieldShouldReturn(TextField& field) override {
        (void)field;
        // The static cast assumes the controller it was given is a DocumentPickerViewController.
        if (auto picker = std::static_pointer_cast<DocumentPickerViewController>(picker_.lock())) {
            picker->done();
        }
        return true;
    }

  private:
    std::weak_ptr<ViewController> picker_;
};

std::optional<foundation::URL> fileURL(const std::string& path) {
    foundation::URLComponents parts;
    parts.scheme = "file";
    parts.host = "";
    parts.path = path;
    // Yields nullopt when the components form no URL; callers then skip that path.
    return parts.url();
}

std::string filePath(const foundation::URL& url) {
    // Any URL that is not a file URL gives an empty path.
    return url.scheme() == "file" ? url.path() : "";
}

std::shared_ptr<DocumentPickerViewController> DocumentPickerViewController::forExporting(
        std::vector<foundation::URL> urls) {
    auto picker = std::make_shared<DocumentPickerViewController>();
    picker->mode_ = DocumentPickerMode::ExportToService;
    picker->urls_ = std::move(urls);
    return picker;
}

std::shared_ptr<DocumentPickerViewController> DocumentPickerViewController::forImporting(
        std::vector<std::string> documentTypes, DocumentPickerMode mode) {
    auto picker = std::make_shared<DocumentPickerViewController>();
    picker->mode_ = mode;
    picker->types_ = std::move(documentTypes);
    return picker;
}

bool DocumentPickerViewController::pick(const std::vector<std::string>& paths, std::string* error) {
    namespace fs = std::filesystem;
    std::vector<foundation::URL> picked;
    std::error_code ec;
    // The export and move modes both copy each file into the chosen folder and report the copies'
    // URLs.
    if (mode_ == DocumentPickerMode::ExportToService || mode_ == DocumentPickerMode::MoveToService) {
        if (paths.size() != 1 || !fs::is_directory(paths[0], ec)) {
            *error = "choose one existing folder";
            return false;
        }
        for (const auto& url : urls_) {
            fs::path source = filePath(url);
            fs::path target = fs::path(paths[0]) / source.filename();
            // Copies overwrite files of the same name in the folder, and the first failure
            // returns, leaving any earlier copies in place.
            if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) {
                *error = "cannot copy " + source.string() + ": " + ec.message();
                return false;
            }
            if (auto u = fileURL(fs::absolute(target).string())) {
                picked.push_back(*u);
            }
        }
    } else {
        // Import needs at least one path, and more than one only when multiple_ is set.
        if (paths.empty() || (paths.size() > 1 && !multiple_)) {
            *error = multiple_ ? "choose at least one file" : "choose one file";
            return false;
        }
        for (const auto& path : paths) {
            // If the existence check itself fails, that path is also reported as missing.
            if (!fs::exists(path, ec)) {
                *error = "no such file: " + path;
                return false;
            }
            // Relative paths are made absolute against the process's current directory.
            if (auto u = fileURL(fs::absolute(path).string())) {
                picked.push_back(*u);
            }
        }
    }
    // Dismissing may drop the last other owner, so this reference keeps the picker alive through
    // the delegate call that follows.
    std::shared_ptr<ViewController> keep = sharedController();
    dismiss(true);
    if (auto d = delegate()) {
        d->documentPickerDidPickDocumentsAtURLs(*this, picked);
    }
    return true;
}

void DocumentPickerViewController::cancel() {
    std::shared_ptr<ViewController> keep = sharedController();
    dismiss(true);
    if (auto d = delegate()) {
        d->documentPickerWasCancelled(*this);
    }
}

void DocumentPickerViewController::done() {
    std::vector<std::string> paths;
    std::string text = path_field_->text();
    size_t start = 0;
    // Empty pieces are dropped: "a.txt::b.txt:" gives ["a.txt", "b.txt"]. An empty field gives no
    // paths, which pick rejects with an error.
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            paths.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::string error;
    if (!pick(paths, &error)) {
        // The label keeps the message and the picker stays open; a later successful pick dismisses
        // it.
        error_label_->setText(error);
    }
}

void DocumentPickerViewController::loadView() {
    bool exporting = mode_ == DocumentPickerMode::ExportToService || mode_ == DocumentPickerMode::MoveToService;
    auto root = std::make_shared<View>();
    root->setBackgroundColor(Color::systemBackground());
    setView(root);

    auto heading = std::make_shared<Label>();
    heading->setFont(Font::boldSystemFont(17));
    heading->setText(exporting ? "Export " + std::to_string(urls_.size()) + " file(s) to a folder"
                               : std::string(multiple_ ? "Choose files" : "Choose a file"));
    path_field_ = std::make_shared<InsetTextField>();
    path_field_->setPlaceholder(exporting ? "Destination folder" : "File path (several separated by \":\")");
    path_field_->layer().setBorderWidth(1);
    path_field_->layer().setBorderColor(Color::gray().cgColor());
    path_field_->setAccessibilityIdentifier("document-picker-path");
    // Kept as a member because the field holds its delegate only weakly, so without this the
    // delegate would vanish.
    path_return_ = std::make_shared<PathReturn>(sharedController());
    path_field_->setDelegate(path_return_);
    error_label_ = std::make_shared<Label>();
    error_label_->setTextColor(Color::withRGBA(1, 59 / 255.0, 48 / 255.0, 1));
    error_label_->setNumberOfLines(0);

    // The button actions capture the picker weakly, since the picker indirectly owns the buttons
    // and their actions.
    std::weak_ptr<ViewController> weak = sharedController();
    auto cancel = Button::buttonWithType(ButtonType::System);
    cancel->setTitle(std::string("Cancel"), ControlState::Normal);
    cancel->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        if (auto self = std::static_pointer_cast<DocumentPickerViewController>(weak.lock())) {
            self->cancel();
        }
    });
    auto done = Button::buttonWithType(ButtonType::System);
    done->setTitle(std::string("Done"), ControlState::Normal);
    done->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        if (auto self = std::static_pointer_cast<DocumentPickerViewController>(weak.lock())) {
            self->done();
        }
    });
    auto buttons = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{cancel, done});
    buttons->setDistribution(StackViewDistribution::FillEqually);
    auto column = std::make_shared<StackView>(
            std::vector<std::shared_ptr<View>>{heading, path_field_, error_label_, buttons});
    column->setAxis(LayoutAxis::Vertical);
    column->setSpacing(12);
    root->addSubview(column);
    // The column hangs 60 points below the top with 16-point side margins, and only the field gets
    // a fixed height of 40.
    column->topAnchor().constraintEqualTo(root->topAnchor(), 60)->setActive(true);
    column->leftAnchor().constraintEqualTo(root->leftAnchor(), 16)->setActive(true);
    column->rightAnchor().constraintEqualTo(root->rightAnchor(), -16)->setActive(true);
    path_field_->heightAnchor().constraintEqualToConstant(40)->setActive(true);
    column->setTranslatesAutoresizingMaskIntoConstraints(false);
}

}  // namespace uikit
