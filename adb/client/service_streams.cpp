/*
 * Runs device services over connections from adb_connect and moves their bytes to local output.
 * read_and_dump is the shared reader. In shell-protocol mode it splits packets into standard
 * output, error output and exit code; otherwise every byte is standard output. Both modes end with
 * the callback's OnCompletion. run_service_command and run_shell_service open a service and feed
 * it to that reader, the latter retrying after waiting for the device. run_service_bidirectional
 * copies both directions on two threads, and copy_to_file copies one descriptor into another or
 * into the captured standard output.
 */
#include "client/service_streams.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>

#include "adb_io.h"
#include "adb_trace.h"
#include "adb_utils.h"
#include "client/adb_client.h"
#include "client/captured_output.h"
#include "client/device_wait.h"
#include "client/shell_command.h"
#include "client/terminal_mode.h"
#include "shell_protocol.h"
#include "transport.h"

using android::base::unique_fd;

namespace {

// Per-read buffer of the plain-stream reader; each OnOutput call gets at most this many bytes.
constexpr size_t kPlainReadSize = 1024;
// copy_to_file holds this in a vector, so the 64 KiB block is not on the stack.
constexpr size_t kCopyBufferSize = 64 * 1024;
// Stack buffer of each raw-copy thread.
constexpr size_t kBidirectionalChunkSize = 4096;

// Retries only on EINTR; any other failure returns -1 with errno set, and 0 still means end of
// stream.
ssize_t read_retrying_eintr(int fd, void* buffer, size_t length) {
    ssize_t count;
    do {
        count = read(fd, buffer, length);
    } while (count == -1 && errno == EINTR);
    return count;
}

// Loops because write may accept fewer bytes than asked. For example, 10000 bytes written as 8192
// and then 1808 advance data by 8192 before the second call. Returns false at the first non-EINTR
// error, dropping the unwritten rest.
bool write_all_retrying_eintr(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// One direction of "raw". The end of the device's stream ends the command's
// wait for this thread; the end of local input half-closes the connection.
void copy_stream_one_way(int source, int sink, bool ends_at_input_end) {
    char buffer[kBidirectionalChunkSize];
    for (;;) {
        ssize_t count = read_retrying_eintr(source, buffer, sizeof(buffer));
        // Only the direction toward the device (ends_at_input_end false) half-closes the socket
        // with SHUT_WR at end of input, telling the device no more input comes while its output
        // may still arrive. The other direction just returns, leaving standard output open.
        if (count == 0) {
            if (!ends_at_input_end) shutdown(sink, SHUT_WR);
            return;
        }
        // A read or write error ends the whole process through terminate_with_errno, not just this
        // thread.
        if (count < 0) terminate_with_errno("read failed");
        if (!writex(sink, buffer, static_cast<size_t>(count))) terminate_with_errno("write failed");
    }
}

}  // namespace

int read_and_dump(int fd, bool use_shell_protocol, StandardStreamsCallbackInterface* callback) {
    // OnCompletion is not called in this case.
    if (fd < 0) return 0;
    int exit_code = 0;

    if (use_shell_protocol) {
        auto protocol = std::make_unique<ShellProtocol>(fd);
        // Stops when ReadPacket fails, which covers both a closed stream and a read error; the two
        // are not told apart here.
        while (protocol->ReadPacket()) {
            int length = static_cast<int>(protocol->data_length());
            switch (protocol->id()) {
                case ShellProtocol::kStdoutData:
                    callback->OnOutput(protocol->data(), length);
                    break;
                case ShellProtocol::kStderrData:
                    callback->OnErrorOutput(protocol->data(), length);
                    break;
                // The first payload byte is read as unsigned, so 0xFF gives 255, not -1; a later
                // exit packet overwrites an earlier one.
                case ShellProtocol::kExitCode:
                    // An empty exit packet carries no code: keep the one we have.
                    if (length >= 1) exit_code = static_cast<unsigned char>(protocol->data()[0]);
                    break;
                // Packets with other ids are skipped.
                default:
                    break;
            }
        }
    } else {
        char buffer[kPlainReadSize];
        for (;;) {
            D_TRACE(ADB) << "read_and_dump(): pre adb_read(fd=" << fd << ")";
            ssize_t count = read_retrying_eintr(fd, buffer, sizeof(buffer));
            D_TRACE(ADB) << "read_and_dump(): post adb_read(fd=" << fd << "): length=" << count;
            // End of stream and read errors both end the loop; in plain mode the exit code stays
            // 0.
            if (count <= 0) break;
            callback->OnOutput(buffer, static_cast<int>(count));
        }
    }
    // The callback turns the exit code into the value returned.
    return callback->OnCompletion(exit_code);
}

// The stream is always read as plain bytes, so everything reaches OnOutput. The completion result
// is discarded, and an opened service gives 0.
int run_service_command(std::string_view service, StandardStreamsCallbackInterface* callback) {
    std::string error;
    int fd = adb_connect(service, &error);
    if (fd < 0) {
        adb_output_fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    unique_fd connection(fd);
    read_and_dump(connection.get(), false, callback);
    return 0;
}

int run_shell_service(std::string_view command, bool disable_shell_protocol,
                      StandardStreamsCallbackInterface* callback) {
    bool use_shell_protocol = false;
    unique_fd connection;
    // Each round queries the server's features (unless the protocol is disabled), builds the
    // service and connects. A failure in either step prints the waiting message and blocks in
    // wait_for_state, and a failed wait returns 1. Without features no connect is tried.
    for (;;) {
        bool device_reachable = true;
        if (!disable_shell_protocol) {
            std::optional<FeatureList> features = adb_server_features(nullptr);
            if (features) {
                // use_shell_protocol keeps the last round's value for the reader below.
                use_shell_protocol = feature_usable(*features, "shell_v2");
            } else {
                device_reachable = false;
            }
        }
        if (device_reachable) {
            // With shell_v2 and TERM=xterm, "ls" becomes "shell,v2,TERM=xterm:ls"; without the
            // protocol it is "shell:ls".
            std::string service = build_shell_service(use_shell_protocol, "", std::string(command));
            std::string error;
            int fd = adb_connect(service, &error);
            if (fd >= 0) {
                connection.reset(fd);
                break;
            }
        }
        adb_output_fprintf(stderr, "- waiting for device -\n");
        if (!wait_for_state("wait-for-device")) return 1;
    }
    return read_and_dump(connection.get(), use_shell_protocol, callback);
}

int run_service_bidirectional(const std::string& service) {
    std::string error;
    int fd = adb_connect(service, &error);
    if (fd < 0) {
        adb_output_fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    unique_fd connection(fd);
    // Both threads use the same socket; the unique_fd closes it only after both joins.
    std::thread from_device(copy_stream_one_way, connection.get(), STDOUT_FILENO, true);
    std::thread to_device(copy_stream_one_way, STDIN_FILENO, connection.get(), false);
    from_device.join();
    to_device.join();
    // Always 0 after a successful connect; copy failures end the process inside the threads
    // instead.
    return 0;
}

bool copy_to_file(int input_fd, int output_fd) {
    D_TRACE(ADB) << android::base::StringPrintf("copy_to_file(%d -> %d)", input_fd, output_fd);
    std::vector<char> buffer(kCopyBufferSize);
    // Raw mode applies only when reading standard input. Every exit from the loop is a break, so
    // the restore after it always runs.
    if (input_fd == STDIN_FILENO) enter_raw_stdin();

    bool ok = true;
    unsigned long total = 0;
    for (;;) {
        ssize_t count = read_retrying_eintr(input_fd, buffer.data(), buffer.size());
        if (count == 0) {
            D_TRACE(ADB) << "copy_to_file() : read 0 bytes; exiting";
            break;
        }
        if (count < 0) {
            D_TRACE(ADB) << "copy_to_file(): read failed: " << strerror(errno);
            ok = false;
            break;
        }
        // Standard output goes through adb_output_fwrite so the captured output receives it,
        // flushed per block. Only writes to other descriptors can make the copy fail.
        if (output_fd == STDOUT_FILENO) {
            adb_output_fwrite(buffer.data(), 1, static_cast<size_t>(count), stdout);
            fflush(stdout);
        } else if (!write_all_retrying_eintr(output_fd, buffer.data(), static_cast<size_t>(count))) {
            ok = false;
            break;
        }
        // total feeds only the trace line below.
        total += static_cast<unsigned long>(count);
    }

    if (input_fd == STDIN_FILENO) restore_stdin_mode();
    D_TRACE(ADB) << android::base::StringPrintf("copy_to_file() finished with %s after %lu bytes",
                                                ok ? "success" : "failure", total);
    return ok;
}
