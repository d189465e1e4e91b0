// vistle-client: the mirroring client on its own; its exit code is the
// client's.
#include "client/inc_server_command.h"
#include "quit_signals.h"
#include "vistle.h"

int main(int argc, char** argv) {
    // An incremental install's block server: this program started again.
    run_inc_server_if_asked(argc, argv);
    // Ctrl+C ends the run as closing its window does.
    vl_quit_on_signals();
    return client_main(argc, argv);
}
