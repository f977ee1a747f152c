#!/usr/bin/env bash
# Stops the connection manager started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
"$(dirname "$0")/../stop_owned.sh" "$dir/conmanager.pid" "conmanager.py $dir"
rm -f "$dir/port" "$dir/port.tmp" "$dir/control_port" "$dir/control_port.tmp"
