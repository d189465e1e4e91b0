#pragma once

// One mirroring run: starts the device-side server, builds the media
// pipeline once it is connected, runs the SDL event loop on the calling
// thread until the run ends, and tears everything down in reverse order.

#include "options.h"

// Returns a vl_exit_code. Runs on the calling thread (the process's main
// thread); may be called again for every run in the same process.
int vl_mirroring_run(const struct vl_options* options);

// Waits on the main thread for the server bootstrap: true when it connected
// (`connected` true) or a quit came first (`connected` false); false when
// the connection failed or waiting failed.
bool vl_await_for_server(bool* connected);
