#!/usr/bin/env bash
# Starts the local connection manager for push as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: conmanager.pid, conmanager.err,
# "port" and "control_port" (picked free by the server), the message classes
# it compiled (pb/) and packets.log (one JSON line per packet or connection
# event since this start). See conmanager.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
python=/usr/bin/python3
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
rm -f "$dir/packets.log"

setsid "$python" "$here/conmanager.py" "$dir" </dev/null >"$dir/conmanager.err" 2>&1 &
pid=$!
echo "$pid" > "$dir/conmanager.pid"
for _ in $(seq 1 100); do
  if [ -s "$dir/port" ]; then
    echo "connection manager on $address:$(cat "$dir/port") (pid $pid, folder $dir)"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "connection manager did not start" >&2
cat "$dir/conmanager.err" >&2 || true
"$here/stop.sh" "$dir"
exit 1
