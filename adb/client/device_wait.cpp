/*
 * Turns a wait-for word into a server request and blocks until the server answers. wait_request
 * fills in the transport part from the selected transport when the word lacks one. wait_for_state
 * then runs the request without a bound or, given a deadline, through run_timed_wait. There, a
 * helper thread shuts the socket down if the deadline passes before the status arrives, and the
 * DeadlineWatch the two threads share records which side came first.
 */
#include "client/device_wait.h"

#include <stdio.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_io.h"
#include "client/adb_client.h"
#include "client/captured_output.h"

namespace {

// The request for the word, or none when the word cannot be read.
std::optional<std::string> wait_request(const std::string& word) {
    // Example: "wait-for-device" splits into wait, for and device; device is no transport, so with
    // a USB transport selected the request becomes "wait-for-usb-device". A word with fewer than
    // three parts, such as "wait-for", cannot be read.
    std::vector<std::string> parts = android::base::Split(word, "-");
    if (parts.size() < 3) return std::nullopt;
    if (parts[2] != "usb" && parts[2] != "local" && parts[2] != "any") {
        TransportType type;
        adb_selected_transport(&type, nullptr, nullptr);
        // Any selected transport type other than USB and local maps to any.
        const char* kind = type == kUsbTransport     ? "usb"
                           : type == kLocalTransport ? "local"
                                                     : "any";
        parts.insert(parts.begin() + 2, kind);
    }
    return adb_host_service(android::base::Join(parts, "-"));
}

// Shared by a timed wait and its deadline thread: whichever comes first wins.
struct DeadlineWatch {
    std::mutex mutex;
    std::condition_variable changed;
    bool wait_ended = false;
    bool expired = false;
};

// The server answers the request at once and again when the state is
// reached; a deadline that passes first cuts the connection short.
bool run_timed_wait(const std::string& request, std::chrono::milliseconds deadline,
                    bool* timed_out) {
    std::string error;
    int fd = adb_connect(request, &error);
    if (fd < 0) {
        fprintf(stderr, "error: %s\n", error.c_str());
        return false;
    }
    android::base::unique_fd connection(fd);

    auto watch = std::make_shared<DeadlineWatch>();
    // The thread holds fd only by number; connection stays open until after the join, so the
    // shutdown never lands on a closed descriptor.
    std::thread deadline_thread([watch, fd, deadline] {
        std::unique_lock<std::mutex> lock(watch->mutex);
        // wait_for with a predicate returns false only when the deadline passed with wait_ended
        // still false; the shutdown then makes the blocked status read below return with a
        // failure.
        if (!watch->changed.wait_for(lock, deadline, [&] { return watch->wait_ended; })) {
            watch->expired = true;
            shutdown(fd, SHUT_RDWR);
        }
    });

    bool reached = adb_read_status(connection, &error);
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->wait_ended = true;
    }
    watch->changed.notify_all();
    // After the join, expired can no longer change, and it is checked before reached: a deadline
    // that fired first wins even over a status read that succeeded.
    deadline_thread.join();

    if (watch->expired) {
        *timed_out = true;
        adb_output_printf("timeout expired while waiting for device\n");
        return false;
    }
    if (!reached) {
        fprintf(stderr, "error: %s\n", error.c_str());
        return false;
    }
    await_orderly_close(connection);
    return true;
}

}  // namespace

bool wait_for_state(const std::string& word, std::optional<std::chrono::milliseconds> deadline,
                    bool* timed_out) {
    bool expired = false;
    // Pointing at a local flag lets the code below write *timed_out without checking for null.
    if (timed_out == nullptr) timed_out = &expired;
    *timed_out = false;
    std::optional<std::string> request = wait_request(word);
    if (!request) {
        adb_output_printf("adb: couldn't parse 'wait-for' command: %s\n", word.c_str());
        return false;
    }
    if (deadline) return run_timed_wait(*request, *deadline, timed_out);
    // Without a deadline the wait has no bound and is run through adb_run_service.
    return adb_run_service(*request);
}
