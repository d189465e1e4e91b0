#pragma once

#include <memory>

#include "UIKit/TextView.h"
#include "UIKit/ViewController.h"

// Shows the tail of the app's log file, refreshes it and shares it.
class LogsViewController : public uikit::ViewController {
  public:
    void viewDidLoad() override;

    void setupViews();
    void refreshLogs();
    void shareLogs();

    std::shared_ptr<uikit::TextView> logsView() const { return logs_view_.lock(); }

  private:
    std::weak_ptr<uikit::TextView> logs_view_;
};
