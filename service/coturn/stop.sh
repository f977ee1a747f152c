#!/usr/bin/env bash
# Stops the TURN server that start.sh started in DIR, and waits for it to end
# (a restart takes the same port again).
set -euo pipefail
dir=${1:?dir}
"$(dirname "$0")/../stop_owned.sh" "$dir/turnserver.pid" "turnserver -c $dir/turnserver.conf"
