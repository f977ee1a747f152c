#!/usr/bin/env bash
# Starts the local update server (an HTTP server) as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: server.pid, server.err, requests.log, "port" and "url"
# (picked free by the server), files/ and modes/ (see update_server.py)
# The files, modes and requests of an earlier start are removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
python=/usr/bin/python3

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
rm -rf "$dir/files" "$dir/modes" "$dir/requests.log"

setsid "$python" "$here/update_server.py" "$dir" </dev/null >"$dir/server.err" 2>&1 &
pid=$!
echo "$pid" > "$dir/server.pid"
for _ in $(seq 1 100); do
  if [ -s "$dir/url" ]; then
    echo "update server at $(cat "$dir/url") (pid $pid, folder $dir)"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "update server did not start" >&2
cat "$dir/server.err" >&2 || true
"$here/stop.sh" "$dir"
exit 1
