#!/bin/sh
# Runs a test program in private mount, network and PID namespaces with a
# private /run/netns and a private /tmp: the namespaces, links, servers and
# files a test makes there die with it, whatever way it ends, and never meet
# another run's.
# /proc is the new PID namespace's own, so tools that read it (LeakSanitizer)
# find their threads.
# /tmp is private because lock files that name a process id cannot be judged
# from another PID namespace: an X server started here would take the display
# number (and the socket file /tmp/.X11-unix/XN) of a live one outside.
# A checkout or build under /tmp stays reachable: the folders of /tmp that
# hold the working directory, this script or any argument are bound back into
# the private /tmp.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
exec unshare --mount --net --pid --fork --kill-child --mount-proc -- /bin/sh -c '
set -eu
here=$1
shift
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs -o mode=755 nat-lab /run/netns
# The first folder under /tmp of each path that lies there.
kept=""
for path in "$(pwd -P)" "$here" "$@"; do
  case $path in
    /tmp/?*) ;;
    *) continue ;;
  esac
  top=${path#/tmp/}
  top=${top%%/*}
  case $top in
    .X*|.ICE-unix|""|.|..) continue ;;
  esac
  [ -e "/tmp/$top" ] || continue
  case " $kept " in
    *" $top "*) ;;
    *) kept="$kept $top" ;;
  esac
done
# The shared /tmp stays reachable through descriptor 3 while the private one
# covers it.
exec 3</tmp
mount -t tmpfs -o mode=1777 private-tmp /tmp
for top in $kept; do
  if [ -d "/proc/self/fd/3/$top" ]; then mkdir "/tmp/$top"; else : >"/tmp/$top"; fi
  mount --no-canonicalize --bind "/proc/self/fd/3/$top" "/tmp/$top"
done
exec 3<&-
ip link set lo up
exec "$@"' private_run "$here" "$@"
