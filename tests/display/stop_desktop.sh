#!/usr/bin/env bash
# Stops what start_desktop.sh DIR started.
#   stop_desktop.sh DIR
set -uo pipefail
dir=$1
for file in wm.pid dbus.pid; do
  [ -f "$dir/$file" ] || continue
  pid=$(cat "$dir/$file")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/$file"
done
rm -f "$dir/dbus_address"
"$(dirname "$0")/stop.sh" "$dir"
