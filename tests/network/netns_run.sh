#!/bin/sh
# Runs a test program in private mount, network and PID namespaces: only a
# loopback interface, and an /etc/resolv.conf that points at 127.0.0.1, where
# the test starts its own DNS server. Whatever the program starts dies with it.
set -eu
exec unshare --mount --net --pid --fork --kill-child -- /bin/sh -c '
set -eu
ip link set lo up
conf=$(mktemp)
printf "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n" > "$conf"
chmod 644 "$conf"
mount --bind "$conf" /etc/resolv.conf
rm -f "$conf"
exec "$@"' netns_run "$@"
