#!/usr/bin/env bash
# Two vemba programs on this display, two users who know each other, against
# the local service: for trying a call between two clients by hand.
#   tools/two-clients.sh            (after ./run.sh has built everything once)
# Each program gets its own folders under build/two-clients/<a|b> (settings,
# logs, lock) and an account the service already knows as signed up; the
# service answers each account's address-book sync with the other user, so
# both see the other among their contacts and can call. Closing both windows
# (tray menu, Quit) ends the script and stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/client_app/desktop/vemba
[ -x "$program" ] || { echo "build the program first (./run.sh)" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY to show the two windows on" >&2; exit 1; }

service/start.sh
trap 'service/stop.sh || true' EXIT
service_dir=$PWD/build/service
config=$service_dir/client-config.json
replies=$service_dir/prosody/vemba/replies
turn_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["stun"]["turn_port"])' "$config")
turn_auth=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["stun"]; print(s["username"]+":"+s["password"])' "$config")

clip=build/synthetic-camera-640x480.bgr
[ -s "$clip" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 \
  -frames:v 30 -f rawvideo -pix_fmt bgr24 "$clip"

declare -A account=([a]=$(python3 -c 'import uuid; print(uuid.uuid4().hex)')
                    [b]=$(python3 -c 'import uuid; print(uuid.uuid4().hex)'))
declare -A name=([a]="Ada Lovelace" [b]="Bo Byron")
declare -A other=([a]=b [b]=a)
pids=()
for user in a b; do
  root=$PWD/build/two-clients/$user
  rm -rf "$root"
  mkdir -p "$root/run" "$root/data" "$root/config"
  chmod 700 "$root/run"
  python3 - "$config" "$root/config.json" "${account[$user]}" <<'PY'
import json, random, sys
with open(sys.argv[1]) as f:
    settings = json.load(f)
settings["device"] = {"username": sys.argv[3], "password": "Pw-%d" % random.randrange(10**12),
                      "registered": "true"}
settings["log"] = {"config": "win_ui=debug,jingle=debug"}
with open(sys.argv[2], "w") as f:
    json.dump(settings, f)
PY
  # What the service answers this account: signed in, the other user as its
  # one contact, the local TURN server for calls.
  mine=$replies/${account[$user]}
  mkdir -p "$mine"
  peer=${other[$user]}
  read -r first last <<<"${name[$peer]}"
  printf "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' timestamp='1765500000'/>" \
    >"$mine/vemba_validation"
  printf "result\n<address_book_sync xmlns='xmpp:iq:vemba:1' type='standalone' version='1'><contacts xmlns='xmpp:iq:vemba:1'><contact first_name='%s' last_name='%s' account_id='%s'/></contacts></address_book_sync>" \
    "$first" "$last" "${account[$peer]}" >"$mine/address_book_sync"
  printf "result\n<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver turnserver='127.0.0.1:%s,' turnauth='%s' port='%s'/><audio_config/></dynamic_cfg>" \
    "$turn_port" "$turn_auth" "$turn_port" >"$mine/dynamic_cfg"
  XDG_RUNTIME_DIR=$root/run XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config VEMBA_CONFIG=$root/config.json \
    VEMBA_SYNTHETIC_CAMERA=${VEMBA_SYNTHETIC_CAMERA:-$PWD/$clip:640x480} \
    "$program" >"$root/out.txt" 2>&1 &
  pids+=($!)
  echo "${name[$user]}: account ${account[$user]}, log $root/out.txt"
done
wait "${pids[@]}"
