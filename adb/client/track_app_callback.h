#pragma once

// Decodes the "track-app" stream: every chunk is a 4-byte length followed by
// one serialized app-process report.

#include "client/stream_callbacks.h"

class TrackAppStreamsCallback : public DefaultStandardStreamsCallback {
  public:
    TrackAppStreamsCallback() : DefaultStandardStreamsCallback(nullptr, nullptr) {}
    ~TrackAppStreamsCallback() = default;

    void OnOutput(const char* data, int length) override;
};
