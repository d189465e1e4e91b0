#!/bin/bash
# Installs what the project needs, builds everything and runs what exists of
# the system so far: the library smoke check and the thread-ending demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
build/bin/link_smoke_test
build/bin/thread_ending_test 2>/dev/null
