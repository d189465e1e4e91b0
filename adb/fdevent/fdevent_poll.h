#pragma once

// The poll(2) backend of the event loop.

#include <poll.h>

#include <vector>

#include "fdevent/fdevent_context.h"

class fdevent_context_poll final : public fdevent_context {
  public:
    fdevent_context_poll();
    ~fdevent_context_poll() override;

    void OnWatch(fdevent*) override {}
    void OnUnwatch(fdevent*) override {}
    void SetEvents(fdevent* fde, unsigned events) override;
    void Run() override;
    size_t WatchCount() override;  // every record but the wake record
    void Wake() override;

  private:
    // Write end of a socket pair whose read end is the context's first record.
    android::base::unique_fd wake_fd_;

    // Reused by every pass, so that a pass allocates nothing once they have grown.
    std::vector<pollfd> pollfds_;
    std::vector<fdevent_event> events_;
};
