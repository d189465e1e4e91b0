#pragma once

// "inc-server CONNECTION_FD OUTPUT_FD FILE...": the block server of an
// incremental install, run in a second process of the program that started
// the install.

// The command line's handler; argv[0] is "inc-server". A command line never
// serves: it prints why and returns exit code 1, touching no descriptor.
int inc_server_command(int argc, const char** argv);

// For the main of every program that runs the command line, before anything
// else: when the first argument is "inc-server", runs the block server and
// ends the process with its exit code (1 when serving ended normally, 0 when
// the handshake failed; a usage error ends it with status 1 after a message
// on standard error). Returns otherwise.
void run_inc_server_if_asked(int argc, char** argv);
