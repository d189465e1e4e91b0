#pragma once

// The command line's client of the adb server: one connection per request,
// the device selection sent ahead of device services, the server check that
// starts a server inside this process when none answers, and the small
// request helpers the commands share.
//
// Connections are returned as plain descriptors owned by the caller.

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include <android-base/unique_fd.h>

#include "transport.h"

// The device selection that every later request of this process uses (the
// most recent command line's selection applies to all). serial may be null.
void adb_select_transport(TransportType type, const char* serial, uint64_t transport_id);
// Copies the selection to each pointer that is not null.
void adb_selected_transport(TransportType* type, std::optional<std::string>* serial,
                            uint64_t* transport_id);

// The server's socket address: only the first call of the process
// takes effect.
void adb_set_server_spec(const std::string& spec);
// The stored address ("tcp:5037" when none was set yet).
std::string adb_server_spec();

// Reads "OKAY" (true) or "FAIL" and its message (false, *error = message).
bool adb_read_status(android::base::borrowed_fd fd, std::string* error);

// Sends the selection request on a fresh server connection and reads the
// answer: the transport id, or none with *error set.
std::optional<uint64_t> adb_switch_transport(android::base::borrowed_fd fd, std::string* error);

// Opens a server connection, selects the device (for services that do not
// start with "host", or always with force_switch), sends the service and
// reads its status. Returns the connection, -1 when the server refused or
// failed, -2 when no server could be reached.
int _adb_connect(std::string_view service, uint64_t* transport, std::string* error,
                 bool force_switch = false);

// The server check, then _adb_connect. "host:start-server" only runs the
// check and gives 0.
int adb_connect(uint64_t* transport, std::string_view service, std::string* error,
                bool force_switch = false);
int adb_connect(std::string_view service, std::string* error);

// Checks the server once per process (starting one when none answers); every
// later call returns the first result and error text.
bool adb_check_server_once(std::string* error);
// The per-command-line check: skipped on the process's first call, then a
// full check (version request, restart of a missing or mismatched server).
bool adb_recheck_server_version(std::string* error);
// Asks the server's version; starts a server in this process when none
// answers, or replaces one of another version.
bool adb_verify_server(std::string* error);

// Asks the server to end. True also when no server answers.
bool adb_kill_server();

// For services that answer with a second status when done.
bool adb_run_service(std::string_view service);

// For services that answer with one length-prefixed text.
bool adb_query(std::string_view service, std::string* result, std::string* error,
               bool force_switch = false);

// The server-side name of a per-device host command for the current
// selection ("host-serial:<serial>:<command>", "host:<command>", ...).
std::string adb_host_service(std::string_view command);

// The selected device's feature list, fetched once per device and kept for
// the process; none (with *error set when error is not null) when it could
// not be had.
std::optional<FeatureList> adb_server_features(std::string* error);
