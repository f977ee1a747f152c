#!/usr/bin/env bash
# Stops the TURN server that start.sh started in DIR.
set -euo pipefail
dir=${1:?dir}
if [ -s "$dir/turnserver.pid" ]; then
  kill "$(cat "$dir/turnserver.pid")" 2>/dev/null || true
  rm -f "$dir/turnserver.pid"
fi
