#!/usr/bin/env bash
# Stops the update server started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
"$(dirname "$0")/../stop_owned.sh" "$dir/server.pid" "update_server.py $dir"
rm -f "$dir/port" "$dir/port.tmp" "$dir/url" "$dir/url.tmp"
