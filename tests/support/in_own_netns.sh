#!/bin/sh
# Runs a command in a network namespace of its own with loopback up, so that
# tests binding the fixed ports of the reverse-tunnel range never meet other
# test runs on this machine.
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
