#!/bin/bash
# The libFuzzer targets of tests/fuzz, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder (build-fuzz).
#   scripts/fuzz.sh smoke                 each target for a fixed number of runs (CI)
#   scripts/fuzz.sh run [SECONDS] [NAME...]  each (or each named) target for
#                                         SECONDS (default 600); new inputs are
#                                         kept in build-fuzz/corpus/NAME
#   scripts/fuzz.sh list                  the target names
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-fuzz
mode="${1:-smoke}"
shift || true

build() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  local generator=()
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" "${generator[@]}" "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
      -DVISTLE_SANITIZE=address,undefined -DVISTLE_FUZZ=ON -DVISTLE_TEST_AREAS=fuzz >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target vistle_fuzzers -j "$(nproc)"
}

targets() {
  sed -n 's/^vistle_add_fuzzer(\([a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt
}

case "$mode" in
  smoke)
    build
    ctest --test-dir "$BUILD_DIR" -L fuzz -j "$(nproc)" --output-on-failure
    ;;
  run)
    seconds="${1:-600}"
    shift || true
    names=("$@")
    if [ ${#names[@]} -eq 0 ]; then mapfile -t names < <(targets); fi
    build
    # Fork mode: each target runs in a series of child processes, so that
    # what runs ended by a protocol fault leave behind (such a run skips its
    # destructors, as the program's command thread does) never adds up.
    for name in "${names[@]}"; do
      corpus="$BUILD_DIR/corpus/$name"
      mkdir -p "$corpus" "$BUILD_DIR/findings/$name"
      echo "=== $name for ${seconds}s ==="
      (cd "$BUILD_DIR/findings/$name" &&
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "../../bin/${name}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
          -rss_limit_mb=4096 -detect_leaks=0 -close_fd_mask=3 -print_final_stats=1 -fork=1 \
          "../../corpus/$name" "../../../tests/fuzz/corpus/$name")
    done
    ;;
  list)
    targets
    ;;
  *)
    echo "usage: scripts/fuzz.sh smoke | run [SECONDS] [NAME...] | list" >&2
    exit 2
    ;;
esac
