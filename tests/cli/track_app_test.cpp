// The "track-app" decoder: reports framed by their four-hex-digit length,
// however the stream is cut into chunks.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "adb/adb_io.h"
#include "adb/client/captured_output.h"
#include "adb/client/service_streams.h"
#include "adb/client/track_app_callback.h"
#include "adb/proto/app_processes.pb.h"

namespace {

// Builds one framed report: a body with `count` entries (pids `first_pid` upward, debuggable on
// even indexes only), prefixed by its byte size as at least four lowercase hex digits. For
// example, a 1100-byte body gets the prefix "044c", and `count` 0 serializes to an empty body, so
// the whole report is "0000".
std::string report(int first_pid, int count, const std::string& architecture) {
    adb::proto::AppProcesses processes;
    for (int i = 0; i < count; ++i) {
        adb::proto::ProcessEntry* entry = processes.add_process();
        entry->set_pid(first_pid + i);
        entry->set_debuggable(i % 2 == 0);
        entry->set_architecture(architecture);
    }
    std::string body = processes.SerializeAsString();
    return android::base::StringPrintf("%04zx", body.size()) + body;
}

// The text the callback is expected to print for the same arguments as `report`. The debuggable
// line appears only for even indexes, so a false field prints nothing.
std::string printed(int first_pid, int count, const std::string& architecture) {
    std::string text = android::base::StringPrintf("Process count: %d\n", count);
    for (int i = 0; i < count; ++i) {
        text += "process {\n";
        text += android::base::StringPrintf("  pid: %d\n", first_pid + i);
        if (i % 2 == 0) text += "  debuggable: true\n";
        text += "  architecture: \"" + architecture + "\"\n}\n";
    }
    return text;
}

// What the callback prints for the stream, fed in pieces of `piece` bytes.
std::string decode(const std::string& stream, size_t piece) {
    // Only output printed between `begin_command_line_output` and `end_command_line_output` is
    // captured, so the text is read before the capture ends.
    begin_command_line_output();
    std::shared_ptr<CapturedOutput> output = current_captured_output();
    TrackAppStreamsCallback callback;
    // `substr` clamps the last piece. A 10-byte stream with `piece` 3 is fed as 3, 3, 3 and 1
    // bytes.
    for (size_t at = 0; at < stream.size(); at += piece) {
        std::string chunk = stream.substr(at, piece);
        callback.OnOutput(chunk.data(), static_cast<int>(chunk.size()));
    }
    std::string text = output->Text();
    end_command_line_output();
    return text;
}

TEST(TrackApp, ReportsAreFramedByTheirLengthInAnyChunking) {
    const std::string stream =
            report(100, 2, "arm64") + report(200, 80, "x86_64") + report(300, 0, "");
    const std::string expected =
            printed(100, 2, "arm64") + printed(200, 80, "x86_64") + printed(300, 0, "");
    // The middle report must exceed 1024 bytes so that the 1024-byte pieces cut through a body.
    // Pieces of 1, 3 and 7 bytes also cut through the four-digit prefixes, and `stream.size()`
    // feeds the whole stream at once.
    ASSERT_GT(report(200, 80, "x86_64").size(), 1024u);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{1024}, stream.size()}) {
        EXPECT_EQ(expected, decode(stream, piece)) << piece;
    }
}

TEST(TrackApp, AnIncompleteReportAtTheEndPrintsNothing) {
    std::string stream = report(1, 1, "arm");
    // Only three of the four prefix digits arrive, so no length is known yet.
    EXPECT_EQ("", decode(stream.substr(0, 3), 3));
    // The length is known but the body is one byte short, so nothing may be printed.
    EXPECT_EQ("", decode(stream.substr(0, stream.size() - 1), 1024));
}

TEST(TrackApp, AMalformedLengthEndsTheDecodingWithAnError) {
    // "zz12" is not hex, so the expected output stops after the first report's text and the error
    // line, and the report after it is never printed.
    std::string stream = report(1, 1, "arm") + "zz12" + report(2, 1, "arm");
    EXPECT_EQ(printed(1, 1, "arm") + "adb: error: malformed track-app report\n",
              decode(stream, 1024));
}

// The stream as the command reads it: two reports arriving together and one
// longer than a read.
TEST(TrackApp, ThroughTheServiceStreamReader) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    android::base::unique_fd reader(fds[0]);
    android::base::unique_fd writer(fds[1]);
    const std::string stream = report(10, 1, "arm") + report(20, 3, "arm") + report(40, 90, "x86");
    // The writer closes its end after writing, so `read_and_dump` sees end of stream and returns.
    std::thread device([&] {
        EXPECT_TRUE(writex(writer.get(), stream));
        writer.reset();
    });
    begin_command_line_output();
    std::shared_ptr<CapturedOutput> output = current_captured_output();
    TrackAppStreamsCallback callback;
    read_and_dump(reader.get(), false, &callback);
    // The writer is joined before the output is checked, so its `writex` expectation has finished.
    device.join();
    EXPECT_EQ(printed(10, 1, "arm") + printed(20, 3, "arm") + printed(40, 90, "x86"),
              output->Text());
    end_command_line_output();
}

}  // namespace
