/*
 * Runs the client once: it parses the arguments and answers help or version. Otherwise it sets up
 * networking and logging and hands the options to the mirroring run. It may then wait for Enter
 * before returning the exit code.
 */
#include "vistle.h"

#include <stdio.h>

#include "cli.h"
#include "mirroring.h"
#include "usage.h"
#include "util/log.h"
#include "util/net.h"
#include "version.h"

#ifndef VL_HOME_PAGE
#define VL_HOME_PAGE "https://vistle.quillomark.com"
#endif

static bool should_pause(enum vl_pause_on_exit pause_on_exit, int result) {
    return pause_on_exit == VL_PAUSE_ON_EXIT_TRUE ||
           (pause_on_exit == VL_PAUSE_ON_EXIT_IF_ERROR && result != VL_EXIT_NORMAL);
}

int client_main(int argc, char* argv[]) {
    printf("vistle 2.4 <" VL_HOME_PAGE ">\n");

    struct vl_cli_args args = vl_cli_args_default();
    // Every early jump that does not set result reports failure. On a parse failure, the pause
    // setting read at the end may still be the default.
    int result = VL_EXIT_FAILURE;

    if (!vl_parse_args(&args, argc, argv)) {
        goto end;
    }

    vl_log_set_level(args.opts.log_level);

    if (args.help) {
        vl_print_usage(argv[0]);
        result = VL_EXIT_NORMAL;
        goto end;
    }

    if (args.version) {
        vl_print_version();
        result = VL_EXIT_NORMAL;
        goto end;
    }

    if (!vl_net_init()) {
        goto end;
    }

    vl_log_configure();

    result = vl_mirroring_run(&args.opts);

end:
    if (should_pause(args.pause_on_exit, result)) {
        printf("Press Enter to continue...\n");
        fflush(stdout);
        getchar();
    }
    return result;
}
