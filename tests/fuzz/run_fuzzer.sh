#!/bin/bash
# One fuzz target for a fixed number of runs, starting from its seed corpus:
#   run_fuzzer.sh FUZZER SEED_DIR RUNS [more libFuzzer flags...]
# New inputs go to a temporary folder, never into the seed corpus; a crash
# leaves its input in the current folder (crash-*, leak-*, timeout-*).
set -euo pipefail
fuzzer="$1"
seeds="$2"
runs="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Threads that end through the raw thread-exit call leave their stacks
# behind on purpose; the leak checker would report those.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$fuzzer" -runs="$runs" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -detect_leaks=0 -close_fd_mask=3 -print_final_stats=1 "$@" "$work" "$seeds"
