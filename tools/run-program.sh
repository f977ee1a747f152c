#!/usr/bin/env bash
# The part of ./run.sh after the build: starts the local service on loopback
# (or uses the one another run of this script or tools/two-clients.sh
# started) and the program built in <build>, and ends when the program ends.
# The last run to end stops the service; Ctrl-C, a closed terminal or a TERM
# end the run in the same way (tools/shared-service.sh).
#   tools/run-program.sh <build> [program arguments]
# The service lives in <build>/service, the logs in <build>/run, both the
# user's alone.
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
cd "$(dirname "$0")/.."
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
logs=$build/run
. tools/run-messages.sh
. tools/shared-service.sh
service/private_folder.sh "$logs" || exit 1
# The EXIT trap runs on INT and TERM; a closed terminal (HUP) needs one too.
trap 'exit 129' HUP

# The XMPP account of this run's program, in lower case as the service names
# it: the one the program made up at its first start, kept in its data folder
# (the user's, with this HOME and XDG_DATA_HOME).
program_account() {
  local data=${XDG_DATA_HOME:-}
  [ "${data:0:1}" = / ] || data=${HOME:-}/.local/share
  sed -n 's:.*<username>\([^<]*\)</username>.*:\1:p' "$data/Vemba/userinfo.xml" 2>/dev/null |
    head -n 1 | tr '[:upper:]' '[:lower:]'
}

if [ -x service/start.sh ]; then
  join_local_service "$build"
  [ -z "$service_was_running" ] || program_log=$logs/vemba.$$.log
  export VEMBA_CONFIG=${VEMBA_CONFIG:-$service/client-config.json}
  # The SMS that the service sends this run's program with a verification
  # code stands out here for as long as this script runs; the codes of the
  # other runs' users show in theirs (sms.log keeps them all).
  bold=$(tput bold 2>/dev/null || true) plain=$(tput sgr0 2>/dev/null || true)
  {
    tail -n0 -F --pid=$$ "$service/prosody/vemba/sms.log" 2>/dev/null |
      while IFS= read -r line; do
        [[ $line =~ account=([^ ]+)\ number=([^ ]+)\ code=([0-9]+) ]] || continue
        [ "${BASH_REMATCH[1],,}" = "$(program_account)" ] || continue
        printf '\n%s>>> SMS to %s: your code is %s <<<%s\n\n' "$bold" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}" "$plain"
      done
  } 8<&- 9>&- &
fi
# Without a camera the client sees the synthetic one: a one-second clip looped
# (VEMBA_SYNTHETIC_CAMERA=pattern:640x480 shows the numbered test picture).
if [ -z "${VEMBA_SYNTHETIC_CAMERA:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
  clip=$build/synthetic-camera-640x480.bgr
  [ -s "$clip" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 \
    -frames:v 30 -f rawvideo -pix_fmt bgr24 "$clip" 8<&- 9>&-
  export VEMBA_SYNTHETIC_CAMERA="$clip:640x480"
fi
program_log=${program_log:-$logs/vemba.log}
(umask 077 && : >>"$program_log")
say "starting Vemba (its log: $program_log); quitting it ends this script"
status=0
# The program does not hold the locks: they end with this script.
"$build/client_app/desktop/vemba" "$@" >>"$program_log" 2>&1 8<&- 9>&- || status=$?
[ "$status" -eq 0 ] || say "Vemba ended with status $status; see $program_log"
exit "$status"
