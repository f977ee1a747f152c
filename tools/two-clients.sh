#!/usr/bin/env bash
# A call between two clients on this machine, by hand: starts the local
# service and two programs, each with its own account (configured, in the
# other's contacts), folders, PulseAudio (a test tone as its microphone, its
# speaker recorded to a file) and synthetic camera. With a $DISPLAY both
# windows open there; without one each gets a display of its own (the script
# names them). Ctrl-C ends it all. Needs a build (./run.sh or cmake --build build).
#   tools/two-clients.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/client_app/desktop/vemba ] || { echo "build the program first: ./run.sh or cmake --build build" >&2; exit 1; }
service/start.sh "$PWD/build/service"
trap 'service/stop.sh "$PWD/build/service" || true' EXIT
args=(--hold)
[ -n "${DISPLAY:-}" ] && args+=(--on-this-display)
/usr/bin/python3 tests/e2e/configured_call/configured_call_test.py build/client_app/desktop/vemba \
  "$PWD/build/service" "$PWD/build/two-clients" "${args[@]}"
