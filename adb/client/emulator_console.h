#pragma once

// "emu": one command line to an emulator's text console on the loopback
// interface, with the emulator's auth token, and the console's answer printed
// to the process's real standard output.

#include <string>

// argv[0] is the command word; serial is the selected device's (may be null).
// 0, or 1 when the console could not be reached or written.
int emulator_command(int argc, const char** argv, const char* serial);

// The console port: the number in "emulator-%d", or with no serial the one
// emulator the server lists. -1 otherwise, with a message when none or
// several are listed or when the number is no TCP port (1 to 65535).
int emulator_console_port(const char* serial);

// A connected descriptor, or -1.
int connect_emulator_console(const char* serial);

// "auth <token>\n" from ~/.emulator_console_auth_token, or "" when it cannot
// be read or is empty.
std::string console_auth_command();
