#!/usr/bin/env bash
# Stops the video-mail service started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
"$(dirname "$0")/../stop_owned.sh" "$dir/server.pid" "videomail_server.py $dir"
rm -f "$dir/port" "$dir/port.tmp" "$dir/url" "$dir/url.tmp"
