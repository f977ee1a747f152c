#!/usr/bin/env bash
# Stops the prosody instance started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
pidfile=$dir/prosody.pid
[ -s "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
# Only the process we started: it must still be prosody with our config.
if kill -0 "$pid" 2>/dev/null && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$dir/prosody.cfg.lua"; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
fi
rm -f "$pidfile" "$dir/port"
