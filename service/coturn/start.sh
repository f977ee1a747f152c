#!/usr/bin/env bash
# Starts the service's TURN server (coturn) on loopback (or
# $VEMBA_SERVICE_ADDRESS) at a free port:
#   start.sh DIR
# DIR holds turnserver.conf, "port", "credentials.json" (the client
# configuration's "stun" user name and password) and turnserver.pid.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?dir}
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$dir"
dir=$(cd "$dir" && pwd)
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}
"$here/stop.sh" "$dir"
# The port and credential of the last start when the port is free: the
# programs' configuration names them.
port=$(/usr/bin/python3 "$here/../ports.py" free "$address" "$dir" port udp)
user=vemba
password=
if [ "$port" = "$(cat "$dir/port.last" 2>/dev/null)" ] && [ -s "$dir/credentials.json" ]; then
  password=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["password"])' \
    "$dir/credentials.json" 2>/dev/null) || password=
fi
[ -n "$password" ] || password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
"$here/write-config.sh" "$dir" "$address" "$port" "$user" "$password"
turnserver -c "$dir/turnserver.conf" >"$dir/turnserver.log" 2>&1 &
echo $! >"$dir/turnserver.pid"
for _ in $(seq 1 100); do
  if ss -Hlun "src $address:$port" | grep -q .; then break; fi
  sleep 0.05
done
ss -Hlun "src $address:$port" | grep -q . || { echo "coturn did not start" >&2; exit 1; }
echo "$port" >"$dir/port"
/usr/bin/python3 "$here/../ports.py" keep "$dir" "$port"
printf '{"turn_port": %s, "username": "%s", "password": "%s"}\n' \
  "$port" "$user" "$password" >"$dir/credentials.json"
echo "TURN server on $address:$port (pid $(cat "$dir/turnserver.pid"), folder $dir)"
