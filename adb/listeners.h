#pragma once

#include <string>

struct atransport;

// Result of add_listener and remove_listener.
enum InstallStatus {
    INSTALL_STATUS_OK = 0,
    INSTALL_STATUS_INTERNAL_ERROR = -1,  // "cannot repurpose smartsocket"
    INSTALL_STATUS_CANNOT_BIND = -2,     // the listen failed
    INSTALL_STATUS_CANNOT_REBIND = -3,   // "cannot rebind"
    INSTALL_STATUS_LISTENER_NOT_FOUND = -4,
};

// Flags of add_listener.
constexpr int kListenerNoRebind = 1;  // leave an existing listener of that name alone
constexpr int kListenerDisabled = 2;  // listen, but accept nothing until enabled

// The target that marks the listener accepting adb clients.
constexpr char kSmartSocketTarget[] = "*smartsocket*";

// Installs a listener on `local_name` whose accepted connections go to
// `connect_to` on `transport` (a forward), or to a smart socket when the
// target is "*smartsocket*" (no transport). An existing forward of the same
// name is retargeted unless kListenerNoRebind is given.
InstallStatus add_listener(const std::string& local_name, const char* connect_to,
                           atransport* transport, int flags, int* resolved_tcp_port,
                           std::string* error);

// Removes the forward listening on `local_name`. The server's own
// smart-socket listener is never removed this way: a client could otherwise
// cut every client off (reported as not found).
InstallStatus remove_listener(const char* local_name, atransport* transport);

// Removes every forward listener; smart-socket listeners stay.
void remove_forward_listeners();

// Removes the smart-socket listeners (server exit).
void remove_smartsocket_listeners();

// Starts accepting on the smart-socket listeners. Event-loop thread.
void enable_smartsocket_listeners();

// Destroys every listener, closing its socket. Only for a server restart,
// while no event loop runs.
void clear_all_listeners();

// One "serial local-name target\n" line per forward listener, in order of
// installation; "(reverse)" stands for an empty serial.
std::string format_listeners();
