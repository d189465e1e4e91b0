#pragma once

// Host services that need a stream of their own: device trackers, and the
// blocking services ("wait-for-", "connect:", "pair:") that run on a detached
// thread of their own and talk to the client only through a socket pair.

#include <poll.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>

#include <android-base/unique_fd.h>

#include "adb/socket.h"

// The stream end for a host service, or null when `service` names none (or
// its thread could not be started). `serial` may be empty; transport_id 0
// means none. Event-loop thread.
asocket* open_host_service(std::string_view service, std::string_view serial,
                           uint64_t transport_id);

using ServiceFunction = std::function<void(android::base::unique_fd)>;

// Starts a detached thread running `function` on one end of a new socket
// pair and returns the other end (-1 when the pair could not be made).
android::base::unique_fd start_service_thread(std::string_view name, ServiceFunction function);

// The body of a service thread: names the thread, runs the function; the
// descriptor is closed when the function returns.
void service_thread_main(const std::string& name, const ServiceFunction& function,
                         android::base::unique_fd fd);

// "%s svc %d" of the service name and descriptor, cut to the 15 characters
// a thread name may hold.
std::string service_thread_name(std::string_view name, int fd);

// Service bodies; each writes its answer to `fd`.
// `spec` is the text after "wait-for-": a transport word and state words.
void run_wait_for_service(android::base::unique_fd fd, const std::string& serial,
                          uint64_t transport_id, const std::string& spec);
// `address` is the text after "connect:".
void run_connect_service(android::base::unique_fd fd, const std::string& address);
// `spec` is the text after "emu:": "<console port>,<adb port>".
void connect_emulator_ports(std::string_view spec, std::string* response);
void run_pair_service(android::base::unique_fd fd, const std::string& address,
                      const std::string& code);

// poll(2), repeated while it fails with EINTR.
int poll_retrying(pollfd* fds, nfds_t count, int timeout_ms);
