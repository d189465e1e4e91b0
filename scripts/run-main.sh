#!/bin/bash
# Installs what the project needs, builds everything and runs the app: the
# simulated Android device with its mirroring server, and `vistle` opening a
# "vistle2" URL for it, which connects through the in-process adb server and
# mirrors the device's screen into a window. Without a display the window
# lives on Xvfb; the app runs for a few seconds, and the last mirrored picture
# is saved (its path printed). With a display and a terminal, the app stays
# until you quit it (Ctrl+C); the picture is saved then.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build

BIN=$(pwd)/build/bin
WORK=$(mktemp -d)
SHOT_DIR=$(mktemp -d)
export HOME="$WORK"               # the adb keys land here, not in a real home
export ADB_USB=0                  # no USB here: skip the 3 s device-scan wait
export ADB_EMU=0                  # and no emulators to look for
export VISTLE_SNAPSHOT_PATH="$SHOT_DIR/vistle-screen.ppm"

cleanup() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "${DEVICE_PID:-}" ] && kill "$DEVICE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BIN/vistle-devsim" --port 0 --mirror >"$WORK/device.log" 2>&1 &
DEVICE_PID=$!
for _ in $(seq 50); do grep -q 'listening on' "$WORK/device.log" && break; sleep 0.1; done
DEVICE=$(grep -o '127\.0\.0\.1:[0-9]*' "$WORK/device.log" | head -1)
echo "simulated device listening on $DEVICE"
URL="vistle2://$DEVICE"
APP=("$BIN/vistle" --data-dir "$WORK/data" --url "$URL")

if [ -n "${DISPLAY:-}" ] && [ -t 0 ]; then
  echo "running: vistle --url $URL (quit with Ctrl+C)"
  "${APP[@]}" || true
else
  echo "running: vistle --url $URL on a virtual display"
  # The app's own process id, so that only it is asked to quit.
  xvfb-run -a env SDL_VIDEODRIVER=x11 sh -c 'echo $$ >"$0"; exec "$@"' "$WORK/app.pid" "${APP[@]}" \
    >"$WORK/app.log" 2>&1 &
  RUN_PID=$!
  for _ in $(seq 300); do
    grep -q 'Using hardware decoding' "$WORK/app.log" 2>/dev/null && break
    kill -0 "$RUN_PID" 2>/dev/null || break
    sleep 0.1
  done
  sleep 3  # let the mirrored screen move on a little
  APP_PID=$(cat "$WORK/app.pid" 2>/dev/null || true)
  [ -n "$APP_PID" ] && kill -TERM "$APP_PID" 2>/dev/null || true
  wait "$RUN_PID" 2>/dev/null || true
  APP_PID=
  grep -E 'Using hardware decoding|Device: |Snapshot|ERROR' "$WORK/app.log" || true
fi

if [ -s "$VISTLE_SNAPSHOT_PATH" ]; then
  echo "screenshot of the mirrored screen: $VISTLE_SNAPSHOT_PATH"
else
  echo "no screenshot was taken (the device's screen never reached the app)" >&2
  exit 1
fi
