#include "client/adb_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_status_hook.h"
#include "adb_trace.h"
#include "adb_utils.h"
#include "adb_version.h"
#include "client/adb_wifi.h"
#include "client/auth.h"
#include "client/daemon_log_file.h"
#include "local_transports.h"
#include "fdevent/fdevent.h"
#include "host_requests.h"
#include "listeners.h"
#include "packet_path.h"
#include "socket.h"
#include "thread_exit.h"
#include "transport.h"
#include "transport_select.h"

using namespace std::chrono_literals;

namespace {

// Hand-over from launch_server to the server thread.
int ack_pipe_write_fd = -1;
char* launch_spec = nullptr;

bool server_started_once = false;

std::mutex& init_mutex = *new std::mutex();
std::condition_variable& init_condition = *new std::condition_variable();
bool device_scan_complete = false;
bool transports_ready = false;

// The server thread's kernel id while it starts up, so that launch_server can
// tell a start that died before it acknowledged.
std::atomic<pid_t> starting_server_tid{0};
// The thread running the event loop of the latest start.
std::atomic<pid_t> event_loop_tid{0};
// Set once the acknowledgement thread owns the pipe's write end.
std::atomic<bool> ack_fd_handed_over{false};

bool thread_is_alive(pid_t tid) {
    return !adb_thread_has_ended(tid);
}

void launch_server_thread_body() {
    adb_forget_ended_thread_record();
    starting_server_tid = static_cast<pid_t>(syscall(SYS_gettid));
    launch_server_main(ack_pipe_write_fd, launch_spec);
}

// A SIGINT only wakes the event loop; the loop then ends itself, since a
// signal handler may neither lock nor allocate.
void interrupt_signal_handler(int /*signal*/) {
    fdevent_wake_from_signal_handler();
}

void on_interrupt_in_loop() {
    adb_end_calling_thread(0);
}

void install_smart_socket_listener(const std::string& spec) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::string error;
        if (add_listener(spec, kSmartSocketTarget, nullptr, kListenerDisabled, nullptr, &error) ==
            INSTALL_STATUS_OK) {
            return;
        }
        if (std::chrono::steady_clock::now() - start > 500ms) {
            LOG(FATAL) << "could not install *smartsocket* listener: " << error;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// Into the log file when it is this user's own (see daemon_log_file.h);
// otherwise the log stays on standard error, which says why.
void setup_daemon_logging() {
    const std::string log_path = adb_log_file_path();
    std::string why_not;
    int fd = open_own_log_file(log_path, O_WRONLY | O_CREAT | O_APPEND, &why_not);
    if (fd == -1) {
        fprintf(stderr, "not logging to %s (%s); logging to standard error\n", log_path.c_str(),
                why_not.c_str());
    } else {
        if (dup2(fd, STDOUT_FILENO) == -1) {
            PLOG(FATAL) << "cannot redirect stdout";
        }
        if (dup2(fd, STDERR_FILENO) == -1) {
            PLOG(FATAL) << "cannot redirect stderr";
        }
        close(fd);
    }
    fprintf(stderr, "--- adb starting (pid %d) ---\n", getpid());
    LOG(INFO) << adb_version_text();
}

bool report_transport_status(const atransport* t) {
    std::string serial = t->serial;
    std::string state = connection_state_text(t->connection_state());
    printf("adb connect status changed: %s -> %s\n", serial.c_str(), state.c_str());
    fflush(stdout);
    ios_adb_status_changed(serial.c_str(), state.c_str());
    return true;
}

}  // namespace

ssize_t read_retrying(int fd, void* buf, size_t len) {
    ssize_t r;
    do {
        r = read(fd, buf, len);
    } while (r == -1 && errno == EINTR);
    return r;
}

bool libusb_backend_enabled() {
    return false;
}
void start_libusb_backend() {}
void start_native_usb_backend() {}
void stop_usb_backend() {}

int launch_server(const std::string& spec) {
    printf("socket %s\n", spec.c_str());
    free(launch_spec);
    launch_spec = strdup(spec.c_str());

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fprintf(stderr, "pipe failed in launch_server, errno: %d\n", errno);
        return -1;
    }
    android::base::unique_fd read_end(fds[0]);
    ack_pipe_write_fd = fds[1];
    starting_server_tid = 0;
    ack_fd_handed_over = false;

    std::thread(launch_server_thread_body).detach();
    printf("launch_server pipe_write: %d\n", fds[1]);
    printf("launch_server pipe_read: %d\n", fds[0]);
    fflush(stdout);

    // Wait for the acknowledgement, but notice a server thread that ended
    // before it could give one (a failed start-up ends only that thread, and
    // would otherwise leave us waiting for ever).
    char buf[3] = {};
    ssize_t count;
    for (;;) {
        pollfd pfd = {read_end.get(), POLLIN, 0};
        int ready = poll(&pfd, 1, 100);
        if (ready > 0) {
            count = read_retrying(read_end.get(), buf, sizeof(buf));
            break;
        }
        if (ready < 0 && errno != EINTR) {
            count = -1;
            break;
        }
        pid_t tid = starting_server_tid.load();
        if (tid != 0 && !ack_fd_handed_over && !thread_is_alive(tid)) {
            // Nobody will write or close the write end now: it is ours.
            close(ack_pipe_write_fd);
            ack_pipe_write_fd = -1;
            count = 0;
            break;
        }
    }

    if (count < 0) {
        fprintf(stderr, "could not read ok from ADB Server, errno = %d\n", errno);
        return -1;
    }
    if (count == 3 && buf[0] == 'O' && buf[1] == 'K' && buf[2] == '\n') {
        return 0;
    }
    server_start_failure_report(0);
    return -1;
}

void launch_server_main(int ack_reply_fd, const char* spec) {
    printf("launch_server_main: %d\n", ack_reply_fd);
    fflush(stdout);
    if (server_started_once) {
        clear_all_listeners();
        reset_transport_lists();
        fdevent_rebuild_context();
        // The old server's local sockets belonged to the context just dropped.
        discard_local_sockets_of_old_server();
    }
    server_started_once = true;
    adb_server_main(0, spec, ack_reply_fd);
}

int adb_server_main(int is_daemon, const std::string& socket_spec, int ack_reply_fd) {
    fdevent_set_signal_task(on_interrupt_in_loop);
    signal(SIGINT, interrupt_signal_handler);

    if (const char* reject = getenv("ADB_REJECT_KILL_SERVER"); reject && strcmp(reject, "1") == 0) {
        set_reject_kill_server(true);
    }
    if (const char* leak = getenv("ADB_LEAK"); leak && strcmp(leak, "1") == 0) {
        void* leaked = malloc(1);
        LOG(INFO) << "leaking pointer " << leaked;
    }

    if (is_daemon) {
        redirect_stdin_to_null();
        setup_daemon_logging();
    }

    atexit(server_exit_cleanup);

    setup_transport_registration();
    start_reconnector_once();
    adb_wireless_init();

    const char* usb = getenv("ADB_USB");
    if (usb && strcmp(usb, "0") == 0) {
        mark_device_scan_complete();
    } else {
        start_native_usb_backend();
    }

    const char* emu = getenv("ADB_EMU");
    if (!emu || strcmp(emu, "0") != 0) {
        start_local_transports(android::base::StringPrintf("tcp:%d", 5555));
    }

    install_smart_socket_listener(socket_spec);
    adb_auth_init();

    if (is_daemon) {
        if (setsid() == -1 && errno != EPERM) {
            PLOG(FATAL) << "setsid() failed";
        }
    }

    // This thread runs the loop; record it before anyone can learn the server
    // is up, so the at-exit clean-up always finds it.
    event_loop_tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (ack_reply_fd >= 0) ack_fd_handed_over = true;
    std::thread(server_ready_notifier, ack_reply_fd).detach();

    D_TRACE(ADB) << "Event loop starting";
    fdevent_run_loop();
    return 0;
}

void server_ready_notifier(int ack_reply_fd) {
    wait_for_device_scan();
    if (ack_reply_fd >= 0) {
        if (!android::base::WriteFully(ack_reply_fd, "OK\n", 3)) {
            PLOG(FATAL) << "error writing ACK to fd " << ack_reply_fd;
        }
        close(ack_reply_fd);
    }
    fdevent_post_to_loop([] { enable_smartsocket_listeners(); });
}

void mark_device_scan_complete() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(init_mutex);
        if (!device_scan_complete) {
            device_scan_complete = true;
            changed = true;
        }
    }
    if (changed) update_transport_status_real();
}

void wait_for_device_scan() {
    std::unique_lock<std::mutex> lock(init_mutex);
    init_condition.wait_for(lock, 3s, [] { return device_scan_complete && transports_ready; });
}

void update_transport_status_real() {
    bool all_online = for_each_transport([](const atransport* t) {
        return !(t->type == kUsbTransport && !t->online);
    });
    bool ready;
    {
        std::lock_guard<std::mutex> lock(init_mutex);
        transports_ready = all_online;
        ready = transports_ready && device_scan_complete;
    }
    if (ready) init_condition.notify_all();
}

void update_transport_status() {
    update_transport_status_real();
    for_each_transport(report_transport_status);
}

void server_start_failure_report(int pid) {
    const std::string log_path = adb_log_file_path();
    fprintf(stderr, "ADB server didn't ACK\n");
    fprintf(stderr, "Full server startup log: %s\n", log_path.c_str());
    fprintf(stderr, "Server had pid: %d\n", pid);

    // Lines another user planted in a file of theirs are not this server's.
    std::string why_not;
    android::base::unique_fd fd(open_own_log_file(log_path, O_RDONLY, &why_not));
    if (fd == -1) return;

    // Only the tail matters; a short file makes the seek fail, and reading
    // then starts at the beginning.
    lseek(fd.get(), -128 * 1024, SEEK_END);
    std::string content;
    if (!android::base::ReadFdToString(fd.get(), &content)) return;

    const std::string header = android::base::StringPrintf("--- adb starting (pid %d) ---", pid);
    std::vector<std::string> lines = android::base::Split(content, "\n");
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i] == header) {
            for (size_t j = i; j < lines.size(); ++j) {
                fprintf(stderr, "%s\n", lines[j].c_str());
            }
            break;
        }
    }
}

void server_exit_cleanup() {
    // At process exit the event loop may still run on its own thread, and its
    // state may only be touched there: hand the clean-up over and wait a
    // little. When the loop has already ended there is nothing left to serve,
    // and the process's end closes every socket.
    pid_t loop_tid = event_loop_tid.load();
    if (loop_tid != 0 && thread_is_alive(loop_tid)) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        fdevent_post_to_loop([done] {
            remove_smartsocket_listeners();
            remove_forward_listeners();
            kick_all_transports();
            done->set_value();
        });
        finished.wait_for(1s);
    }
    stop_usb_backend();
}
