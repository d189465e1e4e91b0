#!/bin/bash
# Installs what the project needs, builds everything and runs the app: the
# simulated Android device with its mirroring server, and `vistle` opening a
# "vistle2" URL for it, which connects through the in-process adb server and
# mirrors the device's screen into a window beside the app's main window.
# Without a display both live on Xvfb: the app is switched to ADB mode and
# handed the URL through its prompt, a screenshot of the display is taken
# with the ADB screen and another with the mirror (saved side by side), and
# the last mirrored picture is saved (paths printed). With a display and a
# terminal, the app stays until you quit it (Ctrl+C); the picture is saved
# then.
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
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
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
APP=("$BIN/vistle" --data-dir "$WORK/data")

if [ -n "${DISPLAY:-}" ] && [ -t 0 ]; then
  echo "running: vistle --url $URL (quit with Ctrl+C)"
  "${APP[@]}" --url "$URL" || true
else
  # A virtual display of our own; the app's main window and the mirror
  # window are real X windows on it.
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$WORK/display" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$WORK/display")" SDL_VIDEODRIVER=x11
  echo "running: vistle on the virtual display $DISPLAY, driven through its prompt"
  # The prompt reads a pipe that stays open while the script talks to it.
  mkfifo "$WORK/prompt"
  "${APP[@]}" --prompt <"$WORK/prompt" >"$WORK/prompt.out" 2>"$WORK/app.log" &
  APP_PID=$!
  exec 3>"$WORK/prompt"
  wait_for() {  # FILE-GLOB TEXT SECONDS
    for _ in $(seq $(($3 * 10))); do
      grep -qF "$2" $1 2>/dev/null && return 0
      kill -0 "$APP_PID" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  }
  # To ADB mode (the first launch is in VNC mode), answering the mode alert.
  wait_for "$WORK/prompt.out" 'vistle> ' 30
  echo "open-url vistle2://adb" >&3
  wait_for "$WORK/prompt.out" 'Switching to ADB Mode' 30
  echo "answer OK" >&3
  for _ in $(seq 300); do
    echo dump >&3
    sleep 0.2
    grep -q 'ADB Host (Both IPv4/IPv6' "$WORK/prompt.out" && break
  done
  sleep 1
  xwd -root -silent >"$WORK/adb-screen.xwd"
  # Then the device, as the system hands the running app a link.
  "${APP[@]}" --send-url "$URL"
  wait_for "$WORK/data/Documents/vistle@*.log" 'Using hardware decoding' 30 || true
  sleep 3  # let the mirrored screen move on a little
  xwd -root -silent >"$WORK/mirror.xwd"
  echo quit >&3
  exec 3>&-
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=
  grep -hE 'Using hardware decoding|Device: |Snapshot|ERROR' "$WORK"/data/Documents/vistle@*.log || true
  ffmpeg -loglevel error -y -i "$WORK/adb-screen.xwd" -i "$WORK/mirror.xwd" -filter_complex hstack \
    -frames:v 1 "$SHOT_DIR/vistle-windows.png" || true
  kill "$XVFB_PID" 2>/dev/null || true
  if [ -s "$SHOT_DIR/vistle-windows.png" ]; then
    echo "screenshot of the app's windows (the ADB screen, then the mirror): $SHOT_DIR/vistle-windows.png"
  fi
fi

if [ -s "$VISTLE_SNAPSHOT_PATH" ]; then
  echo "screenshot of the mirrored screen: $VISTLE_SNAPSHOT_PATH"
else
  echo "no screenshot was taken (the device's screen never reached the app)" >&2
  exit 1
fi
