// vistle-client: the mirroring client on its own; its exit code is the
// client's.
#include "vistle.h"

int main(int argc, char** argv) {
    return client_main(argc, argv);
}
