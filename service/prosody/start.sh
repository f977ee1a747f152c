#!/usr/bin/env bash
# Starts prosody for the local service as the current user.
#   start.sh <dir> [domain]
# <dir> holds everything of this instance: certs/, data/, prosody.cfg.lua,
# prosody.log, prosody.pid and "port" (the client port, picked free at each
# start so that several instances, e.g. parallel test runs, never clash).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$1"
dir=$(cd "$1" && pwd)
domain=${2:-vemba.test}
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}

command -v prosody >/dev/null || { echo "prosody is not installed (tools/install-deps.sh)" >&2; exit 1; }

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"

"$here/../make-certs.sh" "$dir/certs" "$domain"
mkdir -p "$dir/data"

# The port of the last start when it is free (programs configured with it
# sign in again after a restart), else a free one. It is free when picked but
# may be taken before prosody binds it: try a few times.
for attempt in 1 2 3 4 5; do
  port=$(/usr/bin/python3 "$here/../ports.py" free "$address" "$dir")
  "$here/write-config.sh" "$dir" "$domain" "$port" "$address"
  : > "$dir/prosody.log"
  setsid prosody --config "$dir/prosody.cfg.lua" -F </dev/null >>"$dir/prosody.out" 2>&1 &
  pid=$!
  echo "$pid" > "$dir/prosody.pid"
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    if grep -q "Activated service 'c2s' on \[$address\]:$port" "$dir/prosody.log"; then
      echo "$port" > "$dir/port"
      /usr/bin/python3 "$here/../ports.py" keep "$dir" "$port"
      echo "prosody: $domain on $address:$port (pid $pid, folder $dir)"
      exit 0
    fi
    if grep -q "Failed to open server port" "$dir/prosody.log"; then
      break
    fi
    sleep 0.2
  done
  "$here/stop.sh" "$dir"
  echo "prosody: start attempt $attempt on port $port failed" >&2
  tail -n 20 "$dir/prosody.log" "$dir/prosody.out" >&2 || true
done
exit 1
