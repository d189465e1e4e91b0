#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Foundation/URL.h"

namespace uikit {

// The general pasteboard. It keeps its text itself and, once SDL's video is
// up (during a mirroring run), shares it with SDL's clipboard both ways, so
// that the run's clipboard synchronisation sees what the app copied and the
// app sees what came from the device. Call it on the main thread while SDL
// video runs (SDL's clipboard wants that); otherwise any thread.
class Pasteboard {
  public:
    static Pasteboard& general();

    std::optional<std::string> string();
    void setString(const std::string& text);
    // The text when it reads as a URL.
    std::optional<foundation::URL> url();
    void setURL(const foundation::URL& url);

  private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace uikit
