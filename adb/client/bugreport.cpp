/*
 * Takes a zipped bug report from the device. Bugreport::Run asks bugreportz for its version over
 * the shell service, then chooses a plain-text fallback, a streamed run, or a "bugreportz -p" run
 * whose output feeds BugreportStandardStreamsCallback. The callback splits stdout into lines,
 * records the device path from BEGIN or OK lines, notes FAIL and unknown lines, and turns PROGRESS
 * lines into a status line through its owner. When the command completes it pulls the report to
 * the destination through the owner's PullFile. RunShellCommand, PullFile and ShowProgress are the
 * owner's hooks for that I/O.
 */
#include "client/bugreport.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <android-base/file.h>
#include <android-base/parseint.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "adb_trace.h"
#include "adb_utils.h"
#include "client/compression_type.h"
#include "client/file_sync_client.h"
#include "client/service_streams.h"

using android::base::StringPrintf;

namespace {

constexpr char kBeginPrefix[] = "BEGIN:";
constexpr char kOkPrefix[] = "OK:";
constexpr char kFailPrefix[] = "FAIL:";
constexpr char kProgressPrefix[] = "PROGRESS:";

// Sets rest only on a match; for example "OK:/data/br.zip" with "OK:" gives "/data/br.zip".
bool take_prefix(const std::string& line, const char* prefix, std::string* rest) {
    if (!android::base::StartsWith(line, prefix)) return false;
    *rest = line.substr(strlen(prefix));
    return true;
}

// What follows the last "/" of a device path: the name the report would get.
std::string last_component(const std::string& path) {
    // For example "/bugreports/a.zip" gives "a.zip", and "/bugreports/" gives "", which
    // OnCompletion refuses.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

BugreportStandardStreamsCallback::BugreportStandardStreamsCallback(const std::string& target_dir,
                                                                   const std::string& target_name,
                                                                   bool progress_enabled,
                                                                   Bugreport* owner)
    : owner(owner),
      target_dir(target_dir),
      target_name(target_name),
      progress_enabled(progress_enabled) {
    // The status names the requested file until a device path arrives.
    SetLineMessage("generating");
}

// Bytes build up in pending_line across calls, so a line split between chunks is processed whole,
// without its newline.
void BugreportStandardStreamsCallback::OnOutput(const char* data, int length) {
    for (int i = 0; i < length; ++i) {
        if (data[i] == '\n') {
            ProcessLine(pending_line);
            pending_line.clear();
        } else {
            pending_line += data[i];
        }
    }
}

void BugreportStandardStreamsCallback::OnErrorOutput(const char* data, int length) {
    OnStream(nullptr, stderr, data, length);
}

int BugreportStandardStreamsCallback::OnCompletion(int) {
    // A last line that has no closing newline is handled here; an empty one is ignored by
    // ProcessLine.
    ProcessLine(pending_line);
    pending_line.clear();

    if (!unknown_lines.empty()) {
        fprintf(stderr,
                "WARNING: bugreportz generated %zu line(s) with unknown commands, device might "
                "not support zipped bugreports:\n",
                unknown_lines.size());
        for (const std::string& line : unknown_lines) fprintf(stderr, "\t%s\n", line.c_str());
        fprintf(stderr,
                "If the zipped bugreport was not generated, try 'adb bugreport' instead.\n");
    }
    // A FAIL line has set result to -1, so no pull is tried, but only after the unknown-line
    // warning.
    if (result != 0) return result;

    // Still empty when neither a BEGIN nor an OK line came.
    if (device_path.empty()) {
        fprintf(stderr, "bugreportz did not return a '%s' or '%s' line\n", kOkPrefix,
                kFailPrefix);
        return -1;
    }
    // A path that names no file would pull a folder, or put the report
    // outside the destination folder.
    std::string name = last_component(device_path);
    if (name.empty() || name == "." || name == "..") {
        fprintf(stderr, "adb: bugreportz returned a path without a file name: '%s'\n",
                device_path.c_str());
        return -1;
    }

    // With a folder, target_name has become the device file's base name, so folder "/tmp" and
    // device path "/data/br.zip" give "/tmp/br.zip"; without one, the name from Run is used as it
    // stands.
    std::string destination =
            target_dir.empty() ? target_name
                               : StringPrintf("%s%c%s", target_dir.c_str(), '/', target_name.c_str());
    // The status becomes "pulling <name>" and is passed to the pull as its label.
    SetLineMessage("pulling");
    if (owner->PullFile({device_path.c_str()}, destination.c_str(), false, status_text.c_str())) {
        result = 0;
        printf("Bug report copied to %s\n", destination.c_str());
    } else {
        result = 1;
        fprintf(stderr,
                "Bug report finished but could not be copied to '%s'.\n"
                "Try to run 'adb pull %s <directory>'\n"
                "to copy it to a directory that can be written.\n",
                destination.c_str(), device_path.c_str());
    }
    return result;
}

void BugreportStandardStreamsCallback::ProcessLine(const std::string& line) {
    if (line.empty()) return;
    std::string rest;
    // BEGIN and OK both set the device path, so the later line wins.
    if (take_prefix(line, kBeginPrefix, &rest) || take_prefix(line, kOkPrefix, &rest)) {
        SetSrcFile(rest);
    } else if (take_prefix(line, kFailPrefix, &rest)) {
        fprintf(stderr, "adb: device failed to take a zipped bugreport: %s\n", rest.c_str());
        result = -1;
    } else if (progress_enabled && android::base::StartsWith(line, kProgressPrefix)) {
        ProcessProgress(line);
    } else {
        unknown_lines.push_back(line);
    }
}

// "PROGRESS:current/total". A line whose numbers cannot be read is ignored.
void BugreportStandardStreamsCallback::ProcessProgress(const std::string& line) {
    // The numbers start after the last "PROGRESS:"; a slash before that point means the number
    // part has none. For example "PROGRESS:30/120" gives current 30, total 120, and 30*100/120 =
    // 25 percent.
    size_t start = line.rfind(kProgressPrefix) + strlen(kProgressPrefix);
    size_t slash = line.rfind('/');
    if (slash == std::string::npos || slash < start) return;
    // Bounded so that the percentage is computed without overflow.
    constexpr int64_t kLimit = INT32_MAX;
    int64_t current;
    int64_t total;
    if (!android::base::ParseInt(line.substr(start, slash - start), &current, -kLimit, kLimit) ||
        !android::base::ParseInt(line.substr(slash + 1), &total, -kLimit, kLimit)) {
        return;
    }
    // A total of 0 shows 0 percent rather than dividing by zero.
    int percent = total == 0 ? 0 : static_cast<int>(std::clamp<int64_t>(
                                           current * 100 / total, INT32_MIN, INT32_MAX));
    // Only a rise is shown, so repeated or lower percentages are skipped, while 0 always passes.
    if (percent != 0 && percent <= last_percent) return;
    last_percent = percent;
    owner->ShowProgress(status_text, percent);
}

void BugreportStandardStreamsCallback::SetSrcFile(const std::string& path) {
    device_path = path;
    // With a destination folder the report keeps the device file's name; an explicit file target
    // keeps the user's name.
    if (!target_dir.empty()) {
        target_name = android::base::Basename(path);
        SetLineMessage("generating");
    }
}

void BugreportStandardStreamsCallback::SetLineMessage(const std::string& action) {
    status_text = action + " " + android::base::Basename(target_name);
}

int Bugreport::Run(int argc, const char** argv) {
    // argc 1 means no argument; 2 means a path or "--stream".
    if (argc > 2) terminate_with_message("usage: adb bugreport [[PATH] | [--stream]]");

    std::string version_output;
    std::string version_error;
    DefaultStandardStreamsCallback version_callback(&version_output, &version_error);
    // bugreportz -v prints its version on stderr, so the version is read from version_error.
    int status = RunShellCommand("bugreportz -v", false, &version_callback);
    std::string version = android::base::Trim(version_error);
    std::string output = android::base::Trim(version_output);
    D_TRACE(ADB) << StringPrintf("'bugreportz' -v results: status=%d, stdout='%s', stderr='%s'",
                                 status, output.c_str(), version.c_str());

    // Without an argument the code falls back to a plain-text report on stdout; with one it stops
    // with an error.
    if (status != 0 || version.empty()) {
        if (argc == 1) {
            fprintf(stderr,
                    "Failed to get bugreportz version, which is only available on devices "
                    "running Android 7.0 or later.\nTrying a plain-text bug report instead.\n");
            return RunShellCommand("bugreport", false, &kDefaultStreamCallback);
        }
        fprintf(stderr,
                "Failed to get bugreportz version: 'bugreportz -v' returned '%s' (code %d).\n"
                "If the device does not run Android 7.0 or above, try this instead:\n"
                "\tadb bugreport > bugreport.txt\n",
                output.c_str(), status);
        // The status can be 0 with no version printed; -1 is returned then.
        return status != 0 ? status : -1;
    }

    int major = 0;
    int minor = 0;
    // Parts that sscanf can't read stay 0; for example "1.1" gives major 1 and minor 1.
    sscanf(version.c_str(), "%d.%d", &major, &minor);

    std::string dest_dir;
    std::string dest_file;
    if (argc == 1) {
        if (!current_directory(&dest_dir)) {
            fprintf(stderr, "adb: getcwd failed: %s\n", strerror(errno));
            return 1;
        }
    } else if (strcmp(argv[1], "--stream") == 0) {
        // Version 1.2 or later (or any major other than 1) streams; for example "1.1" prints the
        // error and continues to a zipped report named bugreport.zip.
        if (major != 1 || minor >= 2) {
            return RunShellCommand("bugreportz -s", false, &kDefaultStreamCallback);
        }
        fprintf(stderr, "Failed to stream bugreport: bugreportz does not support stream.\n");
    } else if (is_directory(argv[1])) {
        dest_dir = argv[1];
    } else {
        dest_file = argv[1];
    }

    // ".zip" is checked without regard to case: "report" becomes "report.zip", while "a.ZIP" is
    // kept.
    if (dest_file.empty()) {
        dest_file = "bugreport.zip";
    } else if (!android::base::EndsWithIgnoreCase(dest_file, ".zip")) {
        dest_file += ".zip";
    }

    std::string command = "bugreportz -p";
    bool progress = true;
    // Version 1.0 has no progress option, so it runs plain bugreportz, and progress handling is
    // turned off.
    if (version == "1.0") {
        fprintf(stderr,
                "Bugreport is in progress and it could take minutes to complete.\n"
                "Please be patient and do not cancel or disconnect your device until it "
                "completes.\n");
        progress = false;
        command = "bugreportz";
    }
    // this is the owner, so its PullFile and ShowProgress serve the callback.
    BugreportStandardStreamsCallback callback(dest_dir, dest_file, progress, this);
    return RunShellCommand(command, false, &callback);
}

int Bugreport::RunShellCommand(const std::string& command, bool disable_shell_protocol,
                               StandardStreamsCallbackInterface* callback) {
    return run_shell_service(command, disable_shell_protocol, callback);
}

bool Bugreport::PullFile(const std::vector<const char*>& device_paths, const char* destination,
                         bool copy_attributes, const char* name) {
    return pull_from_device(device_paths, destination, copy_attributes, CompressionType::None,
                            name);
}

void Bugreport::ShowProgress(const std::string& status, int percent) {
    // For example, 7 percent with "generating br.zip" prints "[  7%] generating br.zip".
    line_printer_.PrintLine(StringPrintf("[%3d%%] %s", percent, status.c_str()), LineKind::Status);
}
