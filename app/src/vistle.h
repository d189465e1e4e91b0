#ifndef VL_VISTLE_H
#define VL_VISTLE_H

// Exit codes of a mirroring run.
enum vl_exit_code {
    VL_EXIT_NORMAL = 0,
    VL_EXIT_FAILURE = 1,      // start or option failure, stream error
    VL_EXIT_DISCONNECTED = 2, // device disconnected while running
};

// The mirroring client's entry: parses the argument vector (the first word
// is the program name), answers --help and --version, or performs one
// mirroring run. Returns a vl_exit_code. May be called again for every run
// in the same process.
int client_main(int argc, char* argv[]);

#endif
