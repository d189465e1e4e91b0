#pragma once

// TCP device transports: connecting to a device by the address a user typed,
// giving a transport its connection (and a way to dial again), and the
// emulators reached as a pair of loopback ports.

#include <string>

#include <android-base/unique_fd.h>

#include "adb/connection.h"
#include "adb/transport.h"

// Connects to the address ("host", "host:port", "[v6]:port", a port alone,
// "localfilesystem:PATH", "vsock:..."), registers a transport for it and
// waits for the device; the outcome is only the response text. Blocks for up
// to the registration wait: call it on a service thread.
void connect_device(const std::string& address, std::string* response);

// Gives t its connection over fd and makes it a TCP transport; local is 1
// for an emulator (whose adb port is then entered in the emulator table).
// 0 on success, -1 on failure.
int create_socket_transport(atransport* t, android::base::unique_fd fd, int adb_port, int local);

// Registers an emulator reached at adb_port (ADBHOST, else the loopback):
// 0 when registered, -1 otherwise (error untouched when it already is).
int local_connect_arbitrary_ports(int console_port, int adb_port, std::string* error);
// The emulator whose console port is port - 1.
bool local_connect(int port);

atransport* find_emulator_transport_by_adb_port(int adb_port);
atransport* find_emulator_transport_by_console_port(int console_port);

// The highest emulator port; start_local_transports may replace it from the
// environment. Nothing else reads it.
extern int adb_local_transport_max_port;

// The connection of an emulator transport: closing it frees its adb port in
// the emulator table.
class EmulatorConnection : public FdConnection {
  public:
    EmulatorConnection(android::base::unique_fd fd, int local_port, atransport* owner);
    ~EmulatorConnection() override;

    void Close() override;

  private:
    // Removes the table entry when it still names this connection's transport.
    void ForgetPort();

    int local_port_;
    atransport* owner_;
};
