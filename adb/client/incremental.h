#pragma once

// Incremental install: the device starts installing at once and fetches the
// package's blocks on demand from a block server, a second process of this
// program that outlives the command.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <android-base/unique_fd.h>

#include "sysdeps/process.h"

namespace incremental {

using android::base::borrowed_fd;
using android::base::unique_fd;

// Whether the files can be served incrementally at all (each has a size, and
// every ".apk" a signature file beside it). Sends nothing to the device.
bool signatures_present(const std::vector<std::string>& files);

// Opens the device's install session and starts the block server. The
// server process when the device reported success, none otherwise. With
// silent set no message is written to standard error.
std::optional<Process> start_install_with_server(const std::vector<std::string>& files,
                                                 const std::vector<std::string>& passthrough_args,
                                                 bool silent);

// Reaps the server process once it ends, without anyone waiting for it.
void reap_when_ended(Process server);

// The pieces of the above.

// The most signature bytes a file may have.
inline constexpr size_t kMaxSignatureSize = 8096;

// The signature file beside the package (path + ".idsig") opened, and its
// signature bytes. No descriptor when it cannot be opened; no bytes when its
// header is invalid, too long or its tree does not fit the file size.
std::pair<unique_fd, std::vector<char>> load_signature(int64_t file_size, const std::string& path,
                                                       bool silent);
// The same with the bytes in base64 (one line, "=" padding).
std::pair<unique_fd, std::string> load_encoded_signature(int64_t file_size,
                                                         const std::string& path, bool silent);

// "abb_exec:package install-incremental ARGS... DESCRIPTION..." with one
// "NAME:SIZE:INDEX:SIGNATURE:1" per file; invalid on failure.
unique_fd open_install_session(const std::vector<std::string>& files,
                               const std::vector<std::string>& passthrough_args, bool silent);

enum class IncrementalInstallResult { Success = 0, Failure = 1, None = 2 };

// Looks for the package manager's verdict in the text the block server
// forwards. The text is held for the search only up to kMaxHeld bytes;
// beyond that only its tail is kept, enough to find a word split between
// two reads.
class InstallResultWatch {
  public:
    static constexpr size_t kGrowth = 64 * 1024;
    static constexpr size_t kMaxHeld = 1024 * 1024;

    // Takes the next piece of text; the verdict once there is one.
    std::optional<IncrementalInstallResult> Feed(const char* data, size_t size);
    size_t held() const { return text_.size(); }

  private:
    std::string text_;
};

// Reads the forwarded text from fd, copies it to standard output and returns
// the verdict; None when the text ends without one.
IncrementalInstallResult wait_for_install_result(borrowed_fd fd);

}  // namespace incremental
