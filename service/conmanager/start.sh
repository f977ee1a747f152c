#!/usr/bin/env bash
# Starts the local connection manager for push as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: conmanager.pid, conmanager.err,
# "port" and "control_port" (picked free by the server), the message classes
# it compiled (pb/) and packets.log (one JSON line per packet or connection
# event since this start). See conmanager.py.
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
rm -f "$dir/packets.log"

. "$here/../launch.sh"
launch "connection manager" "$dir/conmanager.pid" "$dir/conmanager.err" "$dir/port" \
  "$python" "$here/conmanager.py" "$dir"
echo "connection manager on $address:$(cat "$dir/port") (pid $pid, folder $dir)"
