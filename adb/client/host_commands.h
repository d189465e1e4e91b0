#pragma once

// The commands that only talk to the adb server. Each takes the words from
// the command word on and returns the exit code; usage errors are fatal.

int devices_command(int argc, const char** argv);
int transport_id_command(int argc, const char** argv);
int connect_command(int argc, const char** argv);
int disconnect_command(int argc, const char** argv);
int pair_command(int argc, const char** argv);
int kill_server_command(int argc, const char** argv);
int start_server_command(int argc, const char** argv);
// "forward" and "reverse".
int forward_command(int argc, const char** argv);
int mdns_command(int argc, const char** argv);
// "get-state", "get-serialno", "get-devpath".
int device_query_command(int argc, const char** argv);
int keygen_command_line(int argc, const char** argv);
int pubkey_command_line(int argc, const char** argv);
int track_devices_command(int argc, const char** argv);
int version_command(int argc, const char** argv);
int features_command(int argc, const char** argv);
int host_features_command(int argc, const char** argv);
int reconnect_command(int argc, const char** argv);
// "attach" and "detach".
int attach_command(int argc, const char** argv);
