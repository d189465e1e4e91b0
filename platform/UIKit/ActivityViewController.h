#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/TextField.h"
#include "UIKit/ViewController.h"

namespace uikit {

// The system's share sheet, as a stand-in: it shows the shared texts and
// offers to save them to a file ("Save", with a path field) or to close.
class ActivityViewController : public ViewController {
  public:
    explicit ActivityViewController(std::vector<std::string> items);

    const std::vector<std::string>& activityItems() const { return items_; }
    // Writes the items, one after the other, to `path`, then closes.
    bool saveItemsTo(const std::string& path, std::string* error);
    void close();
    // Runs after the sheet closed: true when the items were saved.
    void setCompletion(std::function<void(bool completed)> completion) { completion_ = std::move(completion); }

    void loadView() override;

  private:
    void finish(bool completed);

    std::vector<std::string> items_;
    std::function<void(bool)> completion_;
    std::shared_ptr<TextField> path_field_;
    std::shared_ptr<class Label> error_label_;
};

}  // namespace uikit
