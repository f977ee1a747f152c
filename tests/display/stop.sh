#!/usr/bin/env bash
# Stops the test display that start.sh DIR started.
#   stop.sh DIR
set -uo pipefail
dir=$1
[ -f "$dir/pid" ] || exit 0
pid=$(cat "$dir/pid")
if kill "$pid" 2>/dev/null; then
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
fi
rm -f "$dir/pid" "$dir/display"
exit 0
