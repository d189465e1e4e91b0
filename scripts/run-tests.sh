#!/bin/bash
# Installs what the project needs, builds it and runs every test.
#   scripts/run-tests.sh [build-folder] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${1:-build}"
bash scripts/build.sh "$@"
# Most tests wait on sockets and timers rather than the CPU: run more of them
# at once than there are cores.
ctest --test-dir "$BUILD_DIR" -j "$(( $(nproc) * 3 ))" --output-on-failure ${CTEST_ARGS:-}
