#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Each topic lists its packages in tools/deps/<topic>.txt (one or more per line,
# "#" starts a comment).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(sed 's/#.*//' tools/deps/*.txt | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# Servers whose packages enable a system service at boot (coturn; stund's
# init script too): the tests start their own instances, so the system's
# must never run.
disable_boot_services() {
  command -v systemctl >/dev/null || return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  for unit in coturn stun; do
    if systemctl is-enabled --quiet "$unit" 2>/dev/null; then
      "${as_root[@]}" systemctl --no-reload disable --quiet "$unit" 2>/dev/null || true
    fi
  done
}
disable_boot_services
((${#missing[@]})) || exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Packages that ship system services (prosody, coturn, nginx) must not start them:
# the tests start their own instances on loopback.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  made_policy=1
fi
trap '[ $made_policy -eq 0 ] || "${sudo_cmd[@]}" rm -f "$policy"' EXIT
# Another install may hold the package lists' lock: retry for a while.
for attempt in $(seq 1 60); do
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq && break
  [ "$attempt" -lt 60 ] || exit 1
  sleep 10
done
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
disable_boot_services
