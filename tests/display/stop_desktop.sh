#!/usr/bin/env bash
# Stops what start_desktop.sh DIR started.
#   stop_desktop.sh DIR
set -uo pipefail
dir=$1
# icewm holds its signals for a slow orderly exit; it has nothing to save here.
for entry in wm.pid:KILL dbus.pid:TERM; do
  file=${entry%%:*}
  [ -f "$dir/$file" ] || continue
  pid=$(cat "$dir/$file")
  if kill "-${entry##*:}" "$pid" 2>/dev/null; then
    # Gone, or a zombie waiting for whoever adopted it.
    for _ in $(seq 1 100); do
      state=$(ps -o stat= -p "$pid" 2>/dev/null) || break
      [[ $state == Z* ]] && break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/$file"
done
rm -f "$dir/dbus_address"
"$(dirname "$0")/stop.sh" "$dir"
