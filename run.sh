#!/usr/bin/env bash
# Installs what the program needs, builds it, starts the local service on
# loopback and launches the client against it. One line per stage; what the
# build, the service and the program print goes to their logs in build/run/.
# A second ./run.sh while one runs uses the same service, and the last one to
# end stops it.
set -euo pipefail
cd "$(dirname "$0")"
logs=build/run
say() { echo "run.sh: $*"; }
# The last lines of a log that failed, then the way out.
failed() {
  tail -n 30 "$2" >&2 || true
  say "$1 failed; the whole log: $2" >&2
  exit 1
}

mkdir -p "$logs"
say "installing the packages that the program and the local service need, if missing (log: $logs/install.log)"
tools/install-deps.sh --list program >"$logs/install.log" 2>&1 || failed "installing" "$logs/install.log"
say "building the program (log: $logs/build.log)"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# One build at a time in the folder: a second ./run.sh waits for the first's.
{ flock -x 7 && cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j "$(nproc)" --target vemba_program; } 7>"$logs/build.lock" >"$logs/build.log" 2>&1 ||
  failed "the build" "$logs/build.log"

if [ -x service/start.sh ]; then
  service=build/service
  mkdir -p "$service"
  # Each ./run.sh holds "users" shared while it runs; starting or stopping
  # the service is decided holding run.lock alone.
  users=$service/users
  : >>"$users"
  exec 9>"$service/run.lock"
  flock -x 9
  if ! flock -n -x "$users" true && [ -s "$service/client-config.json" ]; then
    say "the local service is already running for another ./run.sh: this one uses it too"
    program_log=$logs/vemba.$$.log
  else
    say "starting the local service (log: $logs/service.log)"
    service/start.sh >"$logs/service.log" 2>&1 || failed "starting the service" "$logs/service.log"
  fi
  exec 8<"$users"
  flock -s 8
  flock -u 9
  stop_service() {
    flock -x 9
    flock -u 8
    if flock -n -x "$users" true; then
      say "stopping the local service"
      service/stop.sh >>"$logs/service.log" 2>&1 || true
    else
      say "the local service goes on for the other ./run.sh"
    fi
  }
  trap stop_service EXIT
  export VEMBA_CONFIG=${VEMBA_CONFIG:-$PWD/$service/client-config.json}
  # The SMS the service sends with a verification code stands out here (it
  # is also kept in sms.log) for as long as this script runs.
  bold=$(tput bold 2>/dev/null || true) plain=$(tput sgr0 2>/dev/null || true)
  tail -n0 -F --pid=$$ "$service/prosody/vemba/sms.log" 2>/dev/null 8<&- 9>&- |
    sed -u -n "s/.* number=\([^ ]*\) code=\([0-9]*\).*/\n${bold}>>> SMS to \1: your code is \2 <<<${plain}\n/p" &
fi
# Without a camera the client sees the synthetic one: a one-second clip looped
# (VEMBA_SYNTHETIC_CAMERA=pattern:640x480 shows the numbered test picture).
if [ -z "${VEMBA_SYNTHETIC_CAMERA:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
  clip=build/synthetic-camera-640x480.bgr
  [ -s "$clip" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 \
    -frames:v 30 -f rawvideo -pix_fmt bgr24 "$clip"
  export VEMBA_SYNTHETIC_CAMERA="$PWD/$clip:640x480"
fi
program_log=${program_log:-$logs/vemba.log}
say "starting Vemba (its log: $program_log); quitting it ends this script"
status=0
# The program does not hold the locks: they end with this script.
build/client_app/desktop/vemba "$@" >>"$program_log" 2>&1 8<&- 9>&- || status=$?
[ "$status" -eq 0 ] || say "Vemba ended with status $status; see $program_log"
exit "$status"
