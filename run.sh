#!/usr/bin/env bash
# Installs what is missing, builds, starts the local service on loopback and
# launches the client against it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -x service/start.sh ]; then
  service/start.sh
  trap 'service/stop.sh || true' EXIT
  export VEMBA_CONFIG=${VEMBA_CONFIG:-$PWD/build/service/client-config.json}
fi
build/client_app/desktop/vemba "$@"
