#include "client/track_app_callback.h"

#include <stdio.h>

#include <string>

#include <android-base/stringprintf.h>
#include <google/protobuf/text_format.h>

#include "adb/proto/app_processes.pb.h"

void TrackAppStreamsCallback::OnOutput(const char* data, int length) {
    constexpr int kLengthPrefixSize = 4;
    if (length < kLengthPrefixSize) return;

    adb::proto::AppProcesses processes;
    // A report that does not parse prints what could be read of it.
    processes.ParseFromString(std::string(data + kLengthPrefixSize, length - kLengthPrefixSize));

    std::string text =
            android::base::StringPrintf("Process count: %d\n", processes.process_size());
    std::string form;
    google::protobuf::TextFormat::PrintToString(processes, &form);
    text += form;
    OnStream(nullptr, stdout, text.data(), static_cast<int>(text.size()));
}
