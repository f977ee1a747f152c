#!/usr/bin/env bash
# Starts ejabberd for the local service as the current user (root included),
# with everything in one folder and without its system service.
#   start.sh <dir> [domain]
# <dir> holds everything of this instance: certs/, database/, ejabberd.yml,
# ejabberd.log, ejabberd.pid, "port" (the client port) and "epmd-port", both
# picked free at each start so that several instances never clash.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$1"
dir=$(cd "$1" && pwd)
domain=${2:-vemba.test}

ejabberd_app=$(ls -d /usr/lib/*/ejabberd-[0-9]* 2>/dev/null | head -n 1)
command -v erl >/dev/null && [ -n "$ejabberd_app" ] ||
  { echo "ejabberd is not installed (tools/install-deps.sh)" >&2; exit 1; }
ejabberd_libs=$(dirname "$ejabberd_app")

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"

"$here/../make-certs.sh" "$dir/certs" "$domain"
mkdir -p "$dir/database" "$dir/home"

# Two free ports at once (a Python start is the slowest step on a busy
# machine): the client port and a private port mapper port.
free_ports() {
  python3 -c 'import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])'
}

# The port is free when picked but may be taken before ejabberd binds it:
# try a few times.
for attempt in 1 2 3 4 5; do
  read -r port epmd_port < <(free_ports)
  # The node runs without Erlang distribution, so it needs no port mapper
  # (epmd); should anything still start one, it listens on this private
  # port and stop.sh ends it.
  echo "$epmd_port" > "$dir/epmd-port"
  "$here/write-config.sh" "$dir" "$domain" "$port"
  : > "$dir/ejabberd.log"
  (
    cd "$dir/home"
    export HOME="$dir/home"
    export EJABBERD_CONFIG_PATH="$dir/ejabberd.yml"
    export EJABBERD_LOG_PATH="$dir/ejabberd.log"
    export CONTRIB_MODULES_PATH="$dir/home/modules"
    export ERL_LIBS="$ejabberd_libs"
    export ERL_EPMD_PORT="$epmd_port"
    export ERL_CRASH_DUMP="$dir/erl_crash.dump"
    export ERL_CRASH_DUMP_BYTES=0
    exec setsid erl -noinput -noshell -mnesia dir "\"$dir/database\"" -s ejabberd \
      </dev/null >>"$dir/ejabberd.out" 2>&1
  ) &
  pid=$!
  echo "$pid" > "$dir/ejabberd.pid"
  for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    if grep -q "Start accepting TCP connections at 127.0.0.1:$port " "$dir/ejabberd.log"; then
      echo "$port" > "$dir/port"
      echo "ejabberd: $domain on 127.0.0.1:$port (pid $pid, folder $dir)"
      exit 0
    fi
    if grep -q -i "failed to open socket\|eaddrinuse" "$dir/ejabberd.log"; then
      break
    fi
    sleep 0.2
  done
  "$here/stop.sh" "$dir"
  echo "ejabberd: start attempt $attempt on port $port failed" >&2
  tail -n 20 "$dir/ejabberd.log" "$dir/ejabberd.out" >&2 || true
done
exit 1
