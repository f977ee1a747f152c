#!/usr/bin/env bash
# Starts the local statistics server (a UDP listener) as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: listener.pid, listener.err, "port"
# (picked free by the listener) and stats.log (one line per datagram received
# since this start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
python=/usr/bin/python3
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
rm -f "$dir/stats.log"

setsid "$python" "$here/stats_listener.py" "$dir" </dev/null >"$dir/listener.err" 2>&1 &
pid=$!
echo "$pid" > "$dir/listener.pid"
for _ in $(seq 1 100); do
  if [ -s "$dir/port" ]; then
    echo "statistics listener on $address:$(cat "$dir/port") (pid $pid, folder $dir)"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "statistics listener did not start" >&2
cat "$dir/listener.err" >&2 || true
"$here/stop.sh" "$dir"
exit 1
