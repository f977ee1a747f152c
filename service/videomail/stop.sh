#!/usr/bin/env bash
# Stops the video-mail service started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
pidfile=$dir/server.pid
# Running: present and not a zombie waiting for its reaper.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
if [ -s "$pidfile" ]; then
  pid=$(cat "$pidfile")
  # Only the process we started: it must still be the server of this folder.
  if running "$pid" &&
     tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "videomail_server.py $dir"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
fi
rm -f "$pidfile" "$dir/port" "$dir/port.tmp" "$dir/url" "$dir/url.tmp"
