#!/usr/bin/env bash
# The part of ./run.sh after the build: starts the local service on loopback
# (or uses the one another run of this script started) and the program built
# in <build>, and ends when the program ends. The last run to end stops the
# service; Ctrl-C, a closed terminal or a TERM end the run in the same way.
#   tools/run-program.sh <build> [program arguments]
# The service lives in <build>/service, the logs in <build>/run.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
logs=$build/run
. tools/run-messages.sh
mkdir -p "$logs"
# The EXIT trap runs on INT and TERM; a closed terminal (HUP) needs one too.
trap 'exit 129' HUP

if [ -x service/start.sh ]; then
  service=$build/service
  mkdir -p "$service"
  # Each run holds "users" shared while it runs; starting or stopping the
  # service is decided holding run.lock alone. What this script starts gets
  # neither lock's descriptor: a daemon holding run.lock would keep it locked
  # after this script ends, and every later start and stop would wait for it.
  users=$service/users
  : >>"$users"
  joined=
  stop_service() {
    # Ctrl-C while leaving would leave a service that nobody uses running.
    trap '' INT TERM HUP
    flock -x 9
    [ -z "${joined:-}" ] || flock -u 8
    if flock -n -x "$users" true 8<&- 9>&-; then
      say "stopping the local service"
      service/stop.sh "$service" >>"$logs/service.log" 2>&1 8<&- 9>&- || true
    else
      say "the local service goes on for the other ./run.sh"
    fi
    flock -u 9
  }
  exec 9>"$service/run.lock"
  flock -x 9
  # From here on an interrupted start is stopped again.
  trap stop_service EXIT
  if ! flock -n -x "$users" true 9>&- && [ -s "$service/client-config.json" ]; then
    say "the local service is already running for another ./run.sh: this one uses it too"
    program_log=$logs/vemba.$$.log
  else
    say "starting the local service (log: $logs/service.log)"
    service/start.sh "$service" >"$logs/service.log" 2>&1 9>&- ||
      failed "starting the service" "$logs/service.log"
  fi
  exec 8<"$users"
  flock -s 8
  joined=1
  flock -u 9
  export VEMBA_CONFIG=${VEMBA_CONFIG:-$service/client-config.json}
  # The SMS the service sends with a verification code stands out here (it
  # is also kept in sms.log) for as long as this script runs.
  bold=$(tput bold 2>/dev/null || true) plain=$(tput sgr0 2>/dev/null || true)
  {
    tail -n0 -F --pid=$$ "$service/prosody/vemba/sms.log" 2>/dev/null |
      sed -u -n "s/.* number=\([^ ]*\) code=\([0-9]*\).*/\n${bold}>>> SMS to \1: your code is \2 <<<${plain}\n/p"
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
say "starting Vemba (its log: $program_log); quitting it ends this script"
status=0
# The program does not hold the locks: they end with this script.
"$build/client_app/desktop/vemba" "$@" >>"$program_log" 2>&1 8<&- 9>&- || status=$?
[ "$status" -eq 0 ] || say "Vemba ended with status $status; see $program_log"
exit "$status"
