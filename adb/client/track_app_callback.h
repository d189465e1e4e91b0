#pragma once

// Decodes the "track-app" stream: reports of four hexadecimal digits of
// length followed by one serialized app-process list. Reports are framed by
// their length, whatever the chunks the stream arrives in.

#include <string>

#include "client/stream_callbacks.h"

class TrackAppStreamsCallback : public DefaultStandardStreamsCallback {
  public:
    TrackAppStreamsCallback() : DefaultStandardStreamsCallback(nullptr, nullptr) {}
    ~TrackAppStreamsCallback() = default;

    void OnOutput(const char* data, int length) override;

  private:
    void PrintReport(const std::string& report);

    std::string pending_;  // the start of a report not yet complete
    bool malformed_ = false;
};
