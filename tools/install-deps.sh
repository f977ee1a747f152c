#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Each topic lists its packages in tools/deps/<topic>.txt (one or more per line,
# "#" starts a comment). Names must be real packages, not virtual ones that
# another package provides: dpkg never reports those as installed.
#   tools/install-deps.sh               install what is missing (needs root or sudo)
#   tools/install-deps.sh --check       only check that every listed package is installed
#   tools/install-deps.sh --list NAME   only the packages of tools/deps/NAME.txt (./run.sh
#                                       installs the program's list, program.txt)
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(tools/deps/*.txt)
if [ "${1-}" = --list ]; then
  lists=("tools/deps/${2:?--list needs a list name}.txt")
  [ -f "${lists[0]}" ] || { echo "install-deps: no list ${lists[0]}" >&2; exit 2; }
  shift 2
fi
mapfile -t wanted < <(sed 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

# One dpkg-query for all names: the names it reports as installed.
installed_of() {
  dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null | awk '$2 == "installed" { print $1 }'
}
missing_of() {
  comm -23 <(printf '%s\n' "$@" | sort -u) <(installed_of "$@" | sort -u)
}

mapfile -t missing < <(missing_of "${wanted[@]}")
((${#missing[@]})) || exit 0

if [ "${1-}" = --check ]; then
  echo "install-deps: listed but not installed: ${missing[*]}" >&2
  exit 1
fi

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

# Another install may hold the package lists' lock: wait for it (the lock
# timeout) rather than fail; a failed download fails at once.
if ! "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 -o APT::Update::Error-Mode=any update -qq; then
  echo "install-deps: cannot update the package lists (no network?); missing: ${missing[*]}" >&2
  exit 1
fi

# A name that only another package provides is refused with its provider.
for pkg in "${missing[@]}"; do
  # grep reads to the end: with -q it would stop at the first match, apt-cache
  # would die of SIGPIPE on a long record and pipefail would call it missing.
  if ! apt-cache show --no-all-versions "$pkg" 2>/dev/null | grep '^Package:' >/dev/null; then
    providers=$(apt-cache showpkg "$pkg" 2>/dev/null | sed -n '/^Reverse Provides:/,$p' | awk 'NR > 1 { print $1 }' | sort -u | tr '\n' ' ')
    if [ -n "$providers" ]; then
      echo "install-deps: \"$pkg\" is a virtual package; list its provider instead: $providers" >&2
    else
      echo "install-deps: no package \"$pkg\" in the package lists" >&2
    fi
    exit 1
  fi
done

if ! "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"; then
  echo "install-deps: installing failed; missing: ${missing[*]}" >&2
  exit 1
fi
mapfile -t still < <(missing_of "${wanted[@]}")
if ((${#still[@]})); then
  echo "install-deps: still not installed after apt-get: ${still[*]}" >&2
  exit 1
fi

# Servers whose packages enable a system service at boot (coturn, ejabberd; stund's
# init script too): the tests start their own instances, so the system's must
# never run.
if command -v systemctl >/dev/null; then
  for unit in coturn stun ejabberd; do
    if systemctl is-enabled --quiet "$unit" 2>/dev/null; then
      "${sudo_cmd[@]}" systemctl --no-reload disable --quiet "$unit" 2>/dev/null || true
    fi
  done
fi
