#!/usr/bin/env bash
# Stops what service/start.sh started in the same folder.
#   service/stop.sh [dir]    (dir defaults to build/service)
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
here=$(cd "$(dirname "$0")" && pwd)
# Absolute, as start.sh made it: each helper is told apart by the folder in
# its command line.
dir=$(cd "${1:-$here/../build/service}" 2>/dev/null && pwd) || exit 0
for server in prosody ejabberd; do
  [ ! -d "$dir/$server" ] || "$here/$server/stop.sh" "$dir/$server"
done
[ ! -d "$dir/smtp" ] || "$here/smtp/stop.sh" "$dir/smtp"
[ ! -d "$dir/coturn" ] || "$here/coturn/stop.sh" "$dir/coturn"
[ ! -d "$dir/stats" ] || "$here/stats/stop.sh" "$dir/stats"
[ ! -d "$dir/conmanager" ] || "$here/conmanager/stop.sh" "$dir/conmanager"
[ ! -d "$dir/videomail" ] || "$here/videomail/stop.sh" "$dir/videomail"
[ ! -d "$dir/update" ] || "$here/update/stop.sh" "$dir/update"
rm -f "$dir/client-config.json"
