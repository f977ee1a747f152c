#!/usr/bin/env bash
# A call between two clients on this machine, by hand: starts the local
# service (or uses the one a ./run.sh started) and two programs, each with its
# own account (configured, in the other's contacts), folders, PulseAudio (a
# test tone as its microphone, its speaker recorded to a file) and synthetic
# camera. With a $DISPLAY both windows open there; without one each gets a
# display of its own (the script names them). Ctrl-C ends it all; the last of
# the runs sharing the service (./run.sh or this) stops it.
# Needs a build (./run.sh or cmake --build build).
#   tools/two-clients.sh [build]
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" 2>/dev/null && pwd) || build=
[ -n "$build" ] && [ -x "$build/client_app/desktop/vemba" ] ||
  { echo "build the program first: ./run.sh or cmake --build build" >&2; exit 1; }
logs=$build/run
run_name=two-clients.sh
. tools/run-messages.sh
. tools/shared-service.sh
service/private_folder.sh "$logs" || exit 1
# The EXIT trap runs on INT and TERM; a closed terminal (HUP) needs one too.
trap 'exit 129' HUP
join_local_service "$build"
args=(--hold)
[ -n "${DISPLAY:-}" ] && args+=(--on-this-display)
# The programs do not hold the locks: they end with this script.
/usr/bin/python3 tests/e2e/configured_call/configured_call_test.py "$build/client_app/desktop/vemba" \
  "$service" "$build/two-clients" "${args[@]}" 8<&- 9>&-
