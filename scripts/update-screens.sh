#!/bin/bash
# Redraws the pictures of the ADB-mode screens in docs/screens: the vistle
# program driven at its prompt inside tmux draws them (the build folder must
# be built).
#   scripts/update-screens.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
VISTLE_SAVE_SCREENS="$PWD/docs/screens" \
  ctest --test-dir "$BUILD_DIR" -R '^(PromptSessionTest\.|MenubarTest\.TheBarShowsItsIcons)' --output-on-failure
ls -l docs/screens
