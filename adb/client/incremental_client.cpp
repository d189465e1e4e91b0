// Starting an incremental install: the device's install session, the block
// server child that serves it, and the watch for the device's verdict.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <android-base/file.h>
#include <android-base/macros.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "client/incremental.h"
#include "client/package_manager_client.h"

namespace incremental {

// Builds "package install-incremental", then the passthrough arguments, then one description per
// file whose INDEX is its position in files; the block server later gives each file that same
// position as its id. The returned connection is the one the block server serves on.
unique_fd open_install_session(const std::vector<std::string>& files,
                               const std::vector<std::string>& passthrough_args, bool silent) {
    std::vector<std::string> args = {"package", "install-incremental"};
    args.insert(args.end(), passthrough_args.begin(), passthrough_args.end());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        struct stat st;
        if (stat(file.c_str(), &st) != 0) {
            if (!silent) fprintf(stderr, "Failed to stat input file %s. Abort.\n", file.c_str());
            return {};
        }
        // A package with no signature file still goes in, with an empty signature field.
        auto [signature_fd, signature] = load_encoded_signature(st.st_size, file, silent);
        // A signature file that is there but unusable was reported already.
        if (signature_fd.ok() && signature.empty()) return {};
        args.push_back(android::base::StringPrintf(
                "%s:%lld:%d:%s:1", android::base::Basename(file).c_str(),
                static_cast<long long>(st.st_size), static_cast<int>(i), signature.c_str()));
    }

    std::string error;
    unique_fd connection = send_abb_exec_command(args, &error);
    if (!connection.ok()) {
        if (!silent) {
            fprintf(stderr, "Failed to run: %s, error: %s\n",
                    android::base::Join(args, ' ').c_str(), error.c_str());
        }
        return {};
    }
    return connection;
}

// Success wins when both words appear. Failure counts only once a ']' follows "Failure [" or 256
// bytes are held. Example: with 1 MiB held and 100 bytes arriving, only the last 9 bytes (the
// length of "Failure [") are kept before the append.
std::optional<IncrementalInstallResult> InstallResultWatch::Feed(const char* data, size_t size) {
    static constexpr std::string_view kSuccess = "Success";
    static constexpr std::string_view kFailure = "Failure [";
    static constexpr size_t kFailureComplete = 256;

    if (text_.size() + size > kMaxHeld) {
        // Everything was shown already; the tail is kept so that a word
        // split between two reads is still found.
        size_t keep = std::min(text_.size(), kFailure.size());
        text_.erase(0, text_.size() - keep);
    }
    text_.append(data, size);

    if (text_.find(kSuccess) != std::string::npos) return IncrementalInstallResult::Success;
    size_t failure = text_.find(kFailure);
    if (failure != std::string::npos) {
        if (text_.size() >= kFailureComplete) return IncrementalInstallResult::Failure;
        size_t bracket = text_.rfind(']');
        if (bracket != std::string::npos && bracket >= failure + kFailure.size()) {
            return IncrementalInstallResult::Failure;
        }
    }
    return std::nullopt;
}

// Each piece read is echoed to standard output before it is searched; a read error or end of
// stream gives None.
IncrementalInstallResult wait_for_install_result(borrowed_fd fd) {
    InstallResultWatch watch;
    std::vector<char> buffer(InstallResultWatch::kGrowth);
    for (;;) {
        ssize_t count = TEMP_FAILURE_RETRY(read(fd.get(), buffer.data(), buffer.size()));
        if (count <= 0) return IncrementalInstallResult::None;
        fwrite(buffer.data(), 1, static_cast<size_t>(count), stdout);
        fflush(stdout);
        if (auto result = watch.Feed(buffer.data(), static_cast<size_t>(count))) return *result;
    }
}

void reap_when_ended(Process server) {
    if (!server) return;
    // The thread captures the process handle by value, so the caller may drop its own.
    std::thread([server]() mutable { server.wait(); }).detach();
}

// Opens the session, makes a socket pair, and starts this executable as "inc-server" with the
// connection's number, the output end's number and the files. It then waits for the verdict the
// child forwards, and returns the running child only on Success.
std::optional<Process> start_install_with_server(const std::vector<std::string>& files,
                                                 const std::vector<std::string>& passthrough_args,
                                                 bool silent) {
    unique_fd connection = open_install_session(files, passthrough_args, silent);
    if (!connection.ok()) {
        if (!silent) fprintf(stderr, "adb: failed to initiate installation on device.\n");
        return std::nullopt;
    }
    const std::string executable = android::base::GetExecutablePath();
    const std::string connection_text = std::to_string(connection.get());

    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of started programs; the output end reaches the child
    // because it is named in the spawn's descriptor list.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        if (!silent) fprintf(stderr, "adb: failed to create socket pair for child to print to parent\n");
        return std::nullopt;
    }
    unique_fd read_end(ends[0]);
    unique_fd output_end(ends[1]);

    std::vector<std::string> args = {"inc-server", connection_text,
                                     std::to_string(output_end.get())};
    args.insert(args.end(), files.begin(), files.end());
    // What this process printed so far comes before anything the child prints.
    fflush(stdout);
    fflush(stderr);
    Process child = spawn_process(executable, args, {connection.get(), output_end.get()});
    if (!child) {
        if (!silent) fprintf(stderr, "adb: failed to fork: %s\n", strerror(errno));
        return std::nullopt;
    }
    // Only the child keeps the connection and the output end.
    output_end.reset();
    connection.reset();

    IncrementalInstallResult result = wait_for_install_result(read_end);
    read_end.reset();
    // On any other verdict the child is killed and then reaped in the background.
    if (result != IncrementalInstallResult::Success) {
        if (!silent) fprintf(stderr, "adb: install command failed");
        child.kill();
        reap_when_ended(child);
        return std::nullopt;
    }
    return child;
}

}  // namespace incremental
