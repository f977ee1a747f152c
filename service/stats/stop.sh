#!/usr/bin/env bash
# Stops the statistics listener started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
"$(dirname "$0")/../stop_owned.sh" "$dir/listener.pid" "stats_listener.py $dir"
rm -f "$dir/port" "$dir/port.tmp"
