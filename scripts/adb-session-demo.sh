#!/bin/bash
# A short adb session with the vistle-adb driver against the simulated
# device: a foreground server shared by every vistle-adb call, then connect,
# list devices, run a shell command, and stop everything again.
# Usage: scripts/adb-session-demo.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/bin}

work=$(mktemp -d)
export HOME=$work ADB_USB=0 ADB_EMU=0
export ANDROID_ADB_SERVER_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
device_pid=
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$BIN/vistle-devsim" >"$work/device.log" 2>&1 &
device_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/device.log" && break; sleep 0.05; done
device=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/device.log" | head -n1)

"$BIN/vistle-adb" server nodaemon >"$work/server.log" 2>&1 &
server_pid=$!
# Every later call must find this server, or it would start a short-lived
# one of its own.
for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$ANDROID_ADB_SERVER_PORT") 2>/dev/null && break
    sleep 0.05
done

run() {
    echo "\$ vistle-adb $*"
    "$BIN/vistle-adb" "$@" 2>/dev/null && status=0 || status=$?
    echo "[exit $status]"
}
run start-server
run connect "$device"
run devices -l
run shell 'echo hi; exit 3'
run kill-server
wait "$server_pid" || true
server_pid=
