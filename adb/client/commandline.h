#pragma once

// The in-process adb command line: the entry that the app and the mirroring
// client call with the words that would follow "adb", and the dispatcher
// behind it.

#ifdef __cplusplus
extern "C" {
#endif

// Runs one command line on the calling thread and returns its exit code;
// *output receives a heap copy (release with free) of what the command
// printed. -1 with the check's error text when a server check fails; a
// failing command that printed nothing gives "adb_commandline failed". A
// usage error ends the calling thread instead of returning; its message is
// then in adb_commandline_last_output.
int adb_commandline_with_output(int argc, const char* const* argv, char** output);

// A heap copy (release with free) of the most recent command line's text.
char* adb_commandline_last_output(void);

#ifdef __cplusplus
}

#include <string>

// The command line proper: global options, server and device selection,
// then one command. argv starts with the first option or the command word.
int adb_commandline(int argc, const char** argv);

// The version text, a blank line and the usage text.
void print_adb_help();

// A one-reply server request: prints the reply and a newline (0), or
// "error: ..." (1).
int adb_query_and_print(const std::string& service);
#endif
