#pragma once

#include <memory>

#include "UIKit/TextView.h"
#include "UIKit/ViewController.h"

// Shows the tail of the app's log file, refreshes it and shares it.
class LogsViewController : public uikit::ViewController {
  public:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    void setupViews();
    void refreshLogs();
    void shareLogs();
    // Leaves the screen.
    void done();

    std::shared_ptr<uikit::TextView> logsView() const { return logs_view_.lock(); }

  private:
    void scrollToTail();

    std::weak_ptr<uikit::TextView> logs_view_;
    // The text shown begins inside a line of the log (the tail's cut).
    bool shown_starts_mid_line_ = false;
    // The width and offset of the text view when the screen last scrolled
    // itself to the newest lines.
    double tail_width_ = 0;
    double tail_offset_ = 0;
};
