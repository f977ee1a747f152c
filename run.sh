#!/usr/bin/env bash
# Installs what the program needs, builds it, starts the local service on
# loopback and launches the client against it. One line per stage; what the
# build, the service and the program print goes to their logs in build/run/.
# A second ./run.sh while one runs uses the same service, and the last one to
# end stops it.
set -euo pipefail
cd "$(dirname "$0")"
logs=build/run
. tools/run-messages.sh

mkdir -p "$logs"
say "installing the packages that the program and the local service need, if missing (log: $logs/install.log)"
tools/install-deps.sh --list program >"$logs/install.log" 2>&1 || failed "installing" "$logs/install.log"
say "building the program (log: $logs/build.log)"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# One build at a time in the folder: a second ./run.sh waits for the first's.
{ flock -x 7 && cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j "$(nproc)" --target vemba_program; } 7>"$logs/build.lock" >"$logs/build.log" 2>&1 ||
  failed "the build" "$logs/build.log"

# The service and the program; the script ends when the program ends.
exec tools/run-program.sh build "$@"
