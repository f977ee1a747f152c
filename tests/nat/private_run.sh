#!/bin/sh
# Runs a test program in private mount, network and PID namespaces with a
# private /run/netns: the namespaces, links and servers a test makes there die
# with it, whatever way it ends, and never meet another run's.
# /proc is the new PID namespace's own, so tools that read it (LeakSanitizer)
# find their threads.
set -eu
exec unshare --mount --net --pid --fork --kill-child --mount-proc -- /bin/sh -c '
set -eu
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs -o mode=755 nat-lab /run/netns
ip link set lo up
exec "$@"' private_run "$@"
