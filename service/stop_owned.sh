#!/usr/bin/env bash
# Stops the process whose pid a helper of the local service wrote, only while
# it is still that helper (its command line holds <pattern>), then removes the
# pid file: TERM, five seconds' grace, then KILL.
#   stop_owned.sh <pidfile> <pattern>
set -euo pipefail
pidfile=$1
pattern=$2
# Running: present and not a zombie waiting for its reaper.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
if [ -s "$pidfile" ]; then
  pid=$(cat "$pidfile")
  if running "$pid" &&
     tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$pattern"; then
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
rm -f "$pidfile"
