#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Foundation/URL.h"
#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"

namespace uikit {

class DocumentPickerViewController;

enum class DocumentPickerMode : int { Import = 0, Open = 1, ExportToService = 2, MoveToService = 3 };

class DocumentPickerDelegate : public virtual Delegate {
  public:
    virtual void documentPickerDidPickDocumentsAtURLs(DocumentPickerViewController& picker,
                                                      const std::vector<foundation::URL>& urls) {
        (void)picker;
        (void)urls;
    }
    virtual void documentPickerWasCancelled(DocumentPickerViewController& picker) { (void)picker; }
};

// The system's file picker, as a stand-in: a screen with a path field and
// "Cancel" and "Done" (the return key in the field presses Done). To
// import, the person names existing files (several separated by ":" when
// multiple selection is allowed); to export, a folder, into which the files
// are copied under their own names. Either way the picker dismisses itself,
// then tells its delegate the chosen (or new) file URLs. Cancelling tells
// the delegate only that.
class DocumentPickerViewController : public ViewController {
  public:
    static std::shared_ptr<DocumentPickerViewController> forExporting(std::vector<foundation::URL> urls);
    static std::shared_ptr<DocumentPickerViewController> forImporting(std::vector<std::string> documentTypes,
                                                                      DocumentPickerMode mode);

    DocumentPickerMode documentPickerMode() const { return mode_; }
    const std::vector<foundation::URL>& exportedURLs() const { return urls_; }
    const std::vector<std::string>& documentTypes() const { return types_; }
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool multiple) { multiple_ = multiple; }
    void setDelegate(const std::shared_ptr<DocumentPickerDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<DocumentPickerDelegate> delegate() const { return delegate_.lock(); }

    // What a person does with the picker (the buttons call these).
    bool pick(const std::vector<std::string>& paths, std::string* error);
    void cancel();

    void loadView() override;

  private:
    class PathReturn;
    void done();

    DocumentPickerMode mode_ = DocumentPickerMode::Import;
    std::vector<foundation::URL> urls_;
    std::vector<std::string> types_;
    bool multiple_ = false;
    std::weak_ptr<DocumentPickerDelegate> delegate_;
    std::shared_ptr<TextField> path_field_;
    std::shared_ptr<PathReturn> path_return_;  // the field holds its delegate weakly
    std::shared_ptr<class Label> error_label_;
};

// A file URL for an absolute path, and the path of a file URL ("" when it is
// not one).
std::optional<foundation::URL> fileURL(const std::string& path);
std::string filePath(const foundation::URL& url);

}  // namespace uikit
