#!/bin/bash
# Installs what the project needs, builds everything and runs a short session
# of the in-process adb command line (through the vistle-adb driver) against
# the simulated Android device: start a server, connect, list devices, run
# shell commands, stop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build

BIN=build/bin
WORK=$(mktemp -d)
export HOME="$WORK"               # the adb keys land here, not in a real home
export ANDROID_ADB_SERVER_PORT="${ANDROID_ADB_SERVER_PORT:-15037}"
export ADB_USB=0                  # no USB here: skip the 3 s device-scan wait
export ADB_EMU=0                  # and no emulators to look for

cleanup() {
  [ -n "${DEVICE_PID:-}" ] && kill "$DEVICE_PID" 2>/dev/null || true
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BIN/vistle-devsim" --port 0 >"$WORK/device.log" 2>&1 &
DEVICE_PID=$!
for _ in $(seq 50); do grep -q 'listening on' "$WORK/device.log" && break; sleep 0.1; done
DEVICE=$(grep -o '127\.0\.0\.1:[0-9]*' "$WORK/device.log" | head -1)
echo "simulated device listening on $DEVICE"

"$BIN/vistle-adb" server nodaemon >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
# Every later call must find this server, or it would start a short-lived
# one of its own.
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$ANDROID_ADB_SERVER_PORT") 2>/dev/null && break
  sleep 0.05
done

run() { echo "\$ adb $*"; "$BIN/vistle-adb" "$@" || echo "(exit code $?)"; }
run version
run connect "$DEVICE"
run connect "$DEVICE"
run devices -l
run -s "$DEVICE" shell echo hello from the device
run -s "$DEVICE" shell 'echo hi; exit 3'
run -s "$DEVICE" get-state
run disconnect "$DEVICE"
run kill-server
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=
