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
set -eu
exec unshare --mount --net --pid --fork --kill-child --mount-proc -- /bin/sh -c '
set -eu
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs -o mode=755 nat-lab /run/netns
mount -t tmpfs -o mode=1777 private-tmp /tmp
ip link set lo up
exec "$@"' private_run "$@"
