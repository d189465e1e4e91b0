/*
 * Holds the process-wide listen setting and ignores SIGPIPE for the whole process.
 */
#include "adb/client/command_line_globals.h"

#include <signal.h>

int listen_all_interfaces = 0;

void adb_ignore_sigpipe() {
    signal(SIGPIPE, SIG_IGN);
}
