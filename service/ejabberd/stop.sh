#!/usr/bin/env bash
# Stops the ejabberd instance started by start.sh in <dir>, if it runs, with
# every process it started.
#   stop.sh <dir>
set -euo pipefail
dir=$1
pidfile=$dir/ejabberd.pid

# Only the process we started: it must still be the Erlang node with our
# database folder. It leads its own process group (setsid), which holds the
# helpers it started too.
if [ -s "$pidfile" ]; then
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$dir/database"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
fi

# A port mapper on this instance's private port, should one have started.
if [ -s "$dir/epmd-port" ] && command -v epmd >/dev/null; then
  epmd -port "$(cat "$dir/epmd-port")" -kill >/dev/null 2>&1 || true
fi
rm -f "$pidfile" "$dir/port" "$dir/epmd-port"
