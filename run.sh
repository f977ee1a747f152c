#!/usr/bin/env bash
# Installs what the program needs, builds it, starts the local service on
# loopback and launches the client against it. One line per stage; what the
# build, the service and the program print goes to their logs in build/run/.
# A second ./run.sh (or tools/two-clients.sh) while one runs uses the same
# service, and the last one to end stops it.
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
cd "$(dirname "$0")"
logs=build/run
. tools/run-messages.sh
. tools/shared-service.sh

mkdir -p "$logs"
# The logs and the build lock are the user's alone.
service/private_folder.sh "$logs" || exit 1
say "installing the packages that the program and the local service need, if missing (log: $logs/install.log)"
tools/install-deps.sh --list program >"$logs/install.log" 2>&1 || failed "installing" "$logs/install.log"
say "building the program (log: $logs/build.log)"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# One build at a time in the folder: a second ./run.sh waits for the first's
# (VEMBA_BUILD_LOCK_WAIT seconds at most) and names who holds it.
own_lock_file "$logs/build.lock"
exec 7>"$logs/build.lock"
take_lock -x 7 "$logs/build.lock" "the build of another ./run.sh to end" "$build_lock_wait" || exit 1
{ cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j "$(nproc)" --target vemba_program; } >"$logs/build.log" 2>&1 7>&- ||
  failed "the build" "$logs/build.log"
exec 7>&-

# The service and the program; the script ends when the program ends.
exec tools/run-program.sh build "$@"
