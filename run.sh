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
  # The SMS the service sends with a verification code is printed here (and
  # kept in sms.log) for as long as this script runs.
  tail -n0 -F --pid=$$ build/service/prosody/vemba/sms.log 2>/dev/null |
    sed -u -n 's/.* number=\([^ ]*\) code=\([0-9]*\).*/SMS to \1: your code is \2/p' &
fi
# Without a camera the client sees the synthetic one: a one-second clip looped
# (VEMBA_SYNTHETIC_CAMERA=pattern:640x480 shows the numbered test picture).
if [ -z "${VEMBA_SYNTHETIC_CAMERA:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
  clip=build/synthetic-camera-640x480.bgr
  [ -s "$clip" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 \
    -frames:v 30 -f rawvideo -pix_fmt bgr24 "$clip"
  export VEMBA_SYNTHETIC_CAMERA="$PWD/$clip:640x480"
fi
build/client_app/desktop/vemba "$@"
