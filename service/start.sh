#!/usr/bin/env bash
# Starts the local service (XMPP server, mail sink, TURN server, statistics listener, connection
# manager for push, video-mail service and update server) on loopback for
# ./run.sh and the test fixtures.
#   service/start.sh [--reset] [dir] [server]
# dir defaults to build/service; server is "prosody" (the default, with the
# service module) or "ejabberd" (a second XMPP server for the live tests).
# The service keeps its accounts (numbers, devices, address books, push
# registrations) in the folder across restarts and each server keeps its
# port while it is free; --reset forgets every account first.
# With VEMBA_SERVICE_ADDRESS set (prosody only), everything listens on that
# address instead of loopback: the service run inside a network namespace of
# its own, for clients in others (tests/e2e/netlab).
# Writes <dir>/client-config.json, which tells the client where the service
# is (see service/README.md).
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
here=$(cd "$(dirname "$0")" && pwd)
reset=
if [ "${1:-}" = --reset ]; then
  reset=1
  shift
fi
# Everything of the service is this user's alone: a folder of another user
# is refused.
umask 077
"$here/private_folder.sh" "${1:-$here/../build/service}"
dir=$(cd "${1:-$here/../build/service}" && pwd)
domain=vemba.test
server=${2:-prosody}
case "$server" in
  prosody | ejabberd) ;;
  *) echo "unknown server '$server' (prosody or ejabberd)" >&2; exit 2 ;;
esac
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}
if [ "$server" = ejabberd ] && [ "$address" != 127.0.0.1 ]; then
  echo "ejabberd runs on loopback only" >&2
  exit 2
fi

if [ -n "$reset" ]; then
  "$here/stop.sh" "$dir"
  # The servers' data: accounts, rosters and the service module's records.
  rm -rf "$dir/prosody/data" "$dir/prosody/vemba" "$dir/ejabberd/database"
  echo "service: every account in $dir forgotten"
fi
"$here/$server/start.sh" "$dir/$server" "$domain"
port=$(cat "$dir/$server/port")
"$here/smtp/start.sh" "$dir/smtp"
"$here/coturn/start.sh" "$dir/coturn"
"$here/stats/start.sh" "$dir/stats"
stats_port=$(cat "$dir/stats/port")
"$here/conmanager/start.sh" "$dir/conmanager"
conmanager_port=$(cat "$dir/conmanager/port")
"$here/videomail/start.sh" "$dir/videomail"
videomail_url=$(cat "$dir/videomail/url")
"$here/update/start.sh" "$dir/update"
update_url=$(cat "$dir/update/url")

tmp=$(mktemp "$dir/client-config.json.XXXXXX")
cat > "$tmp" <<JSON
{
  "xmpp_host": "$address",
  "xmpp_port": $port,
  "xmpp_domain": "$domain",
  "ca_file": "$dir/$server/certs/ca.pem",
  "jabber": {
    "server": "$address",
    "port": $port,
    "domain": "$domain",
    "ca_file": "$dir/$server/certs/ca.pem"
  },
  "reachability": { "server": "$address" },
  "stats_collector": { "server": "$address", "port": $stats_port },
  "conmanager": { "server": "$address", "port": $conmanager_port },
  "videomail": { "url": "$videomail_url" },
  "client_update_url": "$update_url",
  "tips_host": "${update_url#http://}",
  "log_mail": $(cat "$dir/smtp/log_mail.json"),
  "stun": $(cat "$dir/coturn/credentials.json")
}
JSON
sync "$tmp" 2>/dev/null || true
mv -f "$tmp" "$dir/client-config.json"
