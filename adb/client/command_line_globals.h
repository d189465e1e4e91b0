#pragma once

// Process-wide settings that the command line makes before it starts or
// talks to a server.

// 0 at start; the global option "-a" sets it to 1 and nothing clears it.
// With 1, a port-only "tcp:" listener started afterwards binds every network
// interface instead of the loopback address. The smart-socket server does not
// authenticate its clients, so the app and the mirroring client never pass "-a".
extern int listen_all_interfaces;

// Sets SIGPIPE to be ignored for the whole process, so that a write to a
// closed peer fails with EPIPE instead of ending the process. Idempotent;
// called before any server is started or spoken to.
void adb_ignore_sigpipe();
