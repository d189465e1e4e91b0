#ifndef VL_CLI_H
#define VL_CLI_H

#include "options.h"

enum vl_pause_on_exit {
    VL_PAUSE_ON_EXIT_TRUE = 0,  // note: not the zero default
    VL_PAUSE_ON_EXIT_FALSE = 1,
    VL_PAUSE_ON_EXIT_IF_ERROR = 2,
};

// The parsed command line of the mirroring client.
struct vl_cli_args {
    struct vl_options opts;
    bool help;
    bool version;
    enum vl_pause_on_exit pause_on_exit;
};

// A record with every default set (never zero-initialise one).
struct vl_cli_args vl_cli_args_default(void);

// Fills `args` (which must hold the defaults) from the argument vector; the
// first word is the program name. On failure the reason has been logged, and
// `pause_on_exit`, if still the default, is guessed from the raw words so
// that the message can be read before a terminal closes.
bool vl_parse_args(struct vl_cli_args* args, int argc, char* argv[]);

#endif
