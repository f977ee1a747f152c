#!/usr/bin/env bash
# Starts the local statistics server (a UDP listener) as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: listener.pid, listener.err, "port"
# (picked free by the listener) and stats.log (one line per datagram received
# since this start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$1"
dir=$(cd "$1" && pwd)
python=/usr/bin/python3
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
rm -f "$dir/stats.log"

. "$here/../launch.sh"
launch "statistics listener" "$dir/listener.pid" "$dir/listener.err" "$dir/port" \
  "$python" "$here/stats_listener.py" "$dir"
echo "statistics listener on $address:$(cat "$dir/port") (pid $pid, folder $dir)"
