/*
 * Serves a package file to a device through a numbered service. sideload_package opens
 * "sideload-host" or "rescue-install" with the file size and block size in the name. It then
 * answers each eight-byte block request by seeking, reading and writing that block, until the
 * device sends DONEDONE or FAILFAIL. When that connection cannot open and the mode allows it,
 * legacy_sideload streams the file start to end over "sideload:<size>" and waits for a status.
 * rescue_wipe_userdata uses the same eight-byte answers.
 */
#include "client/sideload.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>

#include "adb_io.h"
#include "client/adb_client.h"
#include "client/captured_output.h"
#include "client/descriptor_utils.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

constexpr char kDone[] = "DONEDONE";
constexpr char kFail[] = "FAILFAIL";
// Every device message is read as exactly this many bytes; each buffer adds one zero byte so
// strcmp and strtoll stop there.
constexpr size_t kRequestLength = 8;

// Asks for a send buffer of one block so a whole block can be queued at once; the setsockopt
// result is ignored, so a refusal only leaves the system default.
void set_send_buffer(int fd) {
    int size = kSideloadBlockSize;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

}  // namespace

int sideload_package(const char* path, bool rescue_mode) {
    struct stat st;
    // The size from stat goes into the service name and bounds every block request that follows.
    if (stat(path, &st) == -1) {
        adb_output_printf("adb: failed to stat file %s: %s\n", path, strerror(errno));
        return -1;
    }
    unique_fd package(open_cloexec(path, O_RDONLY));
    if (package < 0) {
        adb_output_printf("adb: failed to open file %s: %s\n", path, strerror(errno));
        return -1;
    }
    const int64_t size = st.st_size;

    // Example: a 200000-byte file in normal mode gives "sideload-host:200000:65536".
    std::string service = StringPrintf("%s:%lld:%d", rescue_mode ? "rescue-install" : "sideload-host",
                                       static_cast<long long>(size), kSideloadBlockSize);
    std::string error;
    unique_fd device(adb_connect(service, &error));
    if (device < 0) {
        adb_output_printf("adb: sideload connection failed: %s\n", error.c_str());
        // The legacy stream takes its size as an int, so rescue mode and files over INT_MAX bytes
        // give up instead of falling back.
        if (rescue_mode || size > INT_MAX) return -1;
        adb_output_printf("adb: trying pre-KitKat sideload method...\n");
        // Nothing has been read from package yet, so the legacy stream starts at the file's first
        // byte.
        return legacy_sideload(path, package.get(), static_cast<int>(size));
    }
    set_send_buffer(device.get());

    std::vector<char> block(kSideloadBlockSize);
    int64_t transferred = 0;
    int last_percent = -1;
    // divisor keeps the closing ratio and the percentage defined for an empty file.
    const int64_t divisor = size == 0 ? 1 : size;
    // Whole blocks only: a request is refused unless its block starts inside the file.
    const int64_t block_count = (size + kSideloadBlockSize - 1) / kSideloadBlockSize;
    // Each pass answers one request; the loop ends only by returning.
    for (;;) {
        // Zero-filled with one spare byte so the eight bytes read form a terminated string.
        char request[kRequestLength + 1] = {};
        if (!readx(device.get(), request, kRequestLength)) {
            adb_output_printf("adb: failed to read command: %s\n", strerror(errno));
            return -1;
        }
        // On either closing answer the ratio of bytes sent to file size is printed, with trailing
        // spaces to cover the longer progress line.
        if (strcmp(request, kDone) == 0 || strcmp(request, kFail) == 0) {
            adb_output_printf("\rTotal xfer: %.2fx%*s\n",
                              static_cast<double>(transferred) / static_cast<double>(divisor),
                              static_cast<int>(strlen(path)) + 10, "");
            // FAILFAIL gives 1 and DONEDONE gives 0, as the header promises.
            return strcmp(request, kFail) == 0 ? 1 : 0;
        }

        // strtoll reads leading digits only, so a request with none parses as block 0. Example:
        // "00000003" is block 3 at offset 196608.
        int64_t block_number = strtoll(request, nullptr, 10);
        int64_t offset = block_number * kSideloadBlockSize;
        // Example: a 200000-byte file has block_count 4 (blocks 0 to 3), so a request for block 4
        // is refused.
        if (block_number < 0 || block_number >= block_count) {
            adb_output_printf("adb: failed to read block %lld at offset %lld, past end %lld\n",
                              static_cast<long long>(block_number),
                              static_cast<long long>(offset), static_cast<long long>(size));
            return -1;
        }
        // The last block is short: block 3 of a 200000-byte file is 200000 - 196608 = 3392 bytes.
        size_t length = static_cast<size_t>(std::min<int64_t>(kSideloadBlockSize, size - offset));
        // Seeking on every request lets the device ask for blocks in any order and more than once.
        if (lseek(package.get(), offset, SEEK_SET) != offset) {
            adb_output_printf("adb: failed to seek to package block: %s\n", strerror(errno));
            return -1;
        }
        if (!readx(package.get(), block.data(), length)) {
            adb_output_printf("adb: failed to read package block: %s\n", strerror(errno));
            return -1;
        }
        // After a failed write the device may have sent a status explaining it, so that status is
        // read and printed.
        if (!writex(device.get(), block.data(), length)) {
            std::string status;
            adb_read_status(device.get(), &status);
            adb_output_printf("adb: failed to write data '%s' *\n", status.c_str());
            return -1;
        }

        // Repeated requests count again, so the closing ratio can exceed 1.
        transferred += static_cast<int64_t>(length);
        int percent = static_cast<int>(transferred * 47 / divisor);
        // The progress line is rewritten only when the percentage changes, not for every block.
        if (percent != last_percent) {
            adb_output_printf("\rserving: '%s'  (~%d%%)    ", path, percent);
            fflush(stdout);
            last_percent = percent;
        }
    }
}

// Sends the file from fd's current position, in order, then reads the device's status.
int legacy_sideload(const char* path, int fd, int size) {
    std::string error;
    unique_fd device(adb_connect(StringPrintf("sideload:%d", size), &error));
    if (device < 0) {
        adb_output_printf("adb: pre-KitKat sideload connection failed: %s\n", error.c_str());
        return -1;
    }
    set_send_buffer(device.get());

    std::vector<char> buffer(kSideloadBlockSize);
    int64_t remaining = size;
    while (remaining > 0) {
        // Each chunk is capped at one block; the last chunk is whatever remains.
        size_t length = static_cast<size_t>(std::min<int64_t>(remaining, kSideloadBlockSize));
        if (!readx(fd, buffer.data(), length)) {
            adb_output_printf("adb: failed to read data from %s: %s\n", path, strerror(errno));
            return -1;
        }
        if (!writex(device.get(), buffer.data(), length)) {
            std::string status;
            adb_read_status(device.get(), &status);
            adb_output_printf("adb: failed to write data: %s\n", status.c_str());
            return -1;
        }
        remaining -= static_cast<int64_t>(length);
        // Example: size 100000 after a 65536-byte chunk leaves 34464, and 100 - 3446400 / 100000 =
        // 66%. The loop runs only while size is positive, so this never divides by zero.
        adb_output_printf("sending: '%s' %4d%%    \r", path,
                          static_cast<int>(100 - remaining * 100 / size));
        fflush(stdout);
    }
    adb_output_printf("\n");

    // Only after the whole stream does the device's status decide the result; on failure its
    // message is in error.
    if (!adb_read_status(device.get(), &error)) {
        adb_output_printf("adb: error response: %s\n", error.c_str());
        return -1;
    }
    return 0;
}

int rescue_wipe_userdata() {
    std::string error;
    // The service name carries the length of the expected answer, strlen("DONEDONE") = 8.
    unique_fd device(
            adb_connect(StringPrintf("rescue-wipe:userdata:%zu", strlen(kDone)), &error));
    if (device < 0) {
        adb_output_printf("adb: wipe device connection failed: %s\n", error.c_str());
        return 1;
    }
    char answer[kRequestLength + 1] = {};
    if (!readx(device.get(), answer, kRequestLength)) {
        adb_output_printf("adb: failed to read wipe result: %s\n", strerror(errno));
        return 1;
    }
    // Any answer other than the two known ones counts as failure and is printed.
    if (strcmp(answer, kDone) == 0) return 0;
    if (strcmp(answer, kFail) == 0) return 1;
    adb_output_printf("adb: got unexpected message from rescue wipe %s\n", answer);
    return 1;
}
