#pragma once

#include <string>

// Starts the adb server on a thread of this process, listening at `spec`,
// and waits for its acknowledgement (about 3 s unless ADB_USB is "0").
// 0 when it acknowledged, -1 when it could not start.
int launch_server(const std::string& spec);

// Body of the server thread: resets what an earlier server in this process
// left behind, then runs adb_server_main.
void launch_server_main(int ack_reply_fd, const char* spec);

// Start-up sequence and event loop on the calling thread. Returns 0 only if
// the event loop ends by itself. A negative ack_reply_fd means no one waits.
int adb_server_main(int is_daemon, const std::string& socket_spec, int ack_reply_fd);

// Body of the acknowledgement thread: after the device scan, writes "OK\n"
// and lets the smart-socket listeners accept.
void server_ready_notifier(int ack_reply_fd);

// Device-scan bookkeeping: the acknowledgement waits (at most 3 s) until the
// scan is complete and no USB transport is still coming up.
void mark_device_scan_complete();
void wait_for_device_scan();
void update_transport_status_real();

// After every transport change, on the event-loop thread: recomputes the
// scan state and reports every transport's state to the app.
void update_transport_status();

// Printed when a start was not acknowledged.
void server_start_failure_report(int pid);

// One read(2), repeated while it fails with EINTR.
ssize_t read_retrying(int fd, void* buf, size_t len);

// The at-exit clean-up of a started server.
void server_exit_cleanup();

// There is no USB here: the backend is never enabled and its operations do nothing.
bool libusb_backend_enabled();
void start_libusb_backend();
void start_native_usb_backend();
void stop_usb_backend();
