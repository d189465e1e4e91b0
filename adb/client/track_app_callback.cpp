/*
 * Frames the track-app stream into reports. OnOutput keeps the unfinished tail in pending_, cuts
 * off each complete report by its four-hex-digit length, and hands it to PrintReport. PrintReport
 * decodes the report and prints its process count and text form to standard output.
 */
#include "client/track_app_callback.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <android-base/stringprintf.h>
#include <google/protobuf/text_format.h>

#include "adb/proto/app_processes.pb.h"
#include "adb/smart_socket.h"

namespace {

constexpr size_t kLengthPrefixSize = 4;

}  // namespace

void TrackAppStreamsCallback::OnOutput(const char* data, int length) {
    // Once the stream is marked malformed, all later output is dropped, since framing cannot
    // resume.
    if (malformed_ || length <= 0) return;
    pending_.append(data, static_cast<size_t>(length));

    size_t used = 0;
    // used marks how far the complete reports reach; erasing once after the loop avoids shifting
    // the buffer for each report.
    while (pending_.size() - used >= kLengthPrefixSize) {
        size_t report_length;
        if (!parse_hex_length(std::string_view(pending_).substr(used), &report_length)) {
            // Without a length nothing after it can be framed again.
            const char* message = "adb: error: malformed track-app report\n";
            OnStream(nullptr, stderr, message, static_cast<int>(strlen(message)));
            malformed_ = true;
            pending_.clear();
            return;
        }
        // Example: prefix "000a" with 6 bytes after it waits for more; once 10 bytes follow, the
        // report is printed.
        if (pending_.size() - used - kLengthPrefixSize < report_length) break;
        PrintReport(pending_.substr(used + kLengthPrefixSize, report_length));
        used += kLengthPrefixSize + report_length;
    }
    pending_.erase(0, used);
}

void TrackAppStreamsCallback::PrintReport(const std::string& report) {
    adb::proto::AppProcesses processes;
    // A report that does not parse prints what could be read of it.
    processes.ParseFromString(report);

    std::string text =
            android::base::StringPrintf("Process count: %d\n", processes.process_size());
    std::string form;
    google::protobuf::TextFormat::PrintToString(processes, &form);
    text += form;
    OnStream(nullptr, stdout, text.data(), static_cast<int>(text.size()));
}
