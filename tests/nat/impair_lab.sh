#!/bin/bash
# Two namespaces joined through an impairment router (impair_router.py), one
# router process per direction, and a third for a service both reach:
#   LAB-a 198.19.1.2 - 198.19.1.1 LAB-r 198.19.2.1 - 198.19.2.2 LAB-b
#                                       198.19.3.1 - 198.19.3.2 LAB-s
#                                                    198.19.3.3
# In LAB-r the packets from LAB-a (to LAB-b or LAB-s) are routed into the TUN
# device "ab", those from LAB-b into "ba"; each router writes them back late
# or never, and the kernel forwards them on. What LAB-s sends goes straight
# back: between the two clients each direction is impaired once.
# Addresses stay inside the test's own namespaces.
#
#   impair_lab.sh up LAB "A_TO_B_OPTIONS" "B_TO_A_OPTIONS"
#                                    build it (fails loudly when it cannot);
#                                    options as impair_router.py takes them
#   impair_lab.sh down LAB           stop the routers, delete the namespaces
# Run it as root, best inside private namespaces (private_run.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cmd=${1:?usage: impair_lab.sh up LAB A_TO_B B_TO_A | down LAB}
lab=${2:?lab name}
state=/tmp/impair_lab.$lab

down() {
    if [ -d "$state" ]; then
        for pidfile in "$state"/*.pid; do
            [ -e "$pidfile" ] || continue
            kill "$(cat "$pidfile")" 2>/dev/null || true
        done
        rm -rf "$state"
    fi
    for ns in a b r s; do
        ip netns del "$lab-$ns" 2>/dev/null || true
    done
}

up() {
    local a_to_b=${1:-} b_to_a=${2:-}
    mkdir -p "$state"
    trap 'echo "impair_lab: building $lab failed" >&2; cat "$state"/*.log >&2 2>/dev/null; down' ERR
    for ns in a b r s; do
        ip netns add "$lab-$ns"
        ip -n "$lab-$ns" link set lo up
    done
    ip -n "$lab-r" link add ra type veth peer name c0 netns "$lab-a"
    ip -n "$lab-r" link add rb type veth peer name c0 netns "$lab-b"
    ip -n "$lab-r" link add rs type veth peer name c0 netns "$lab-s"
    ip -n "$lab-r" addr add 198.19.1.1/24 dev ra
    ip -n "$lab-r" addr add 198.19.2.1/24 dev rb
    ip -n "$lab-r" addr add 198.19.3.1/24 dev rs
    ip -n "$lab-a" addr add 198.19.1.2/24 dev c0
    ip -n "$lab-b" addr add 198.19.2.2/24 dev c0
    ip -n "$lab-s" addr add 198.19.3.2/24 dev c0
    ip -n "$lab-s" addr add 198.19.3.3/24 dev c0
    for ns in a b s; do
        ip -n "$lab-$ns" link set c0 up
    done
    ip -n "$lab-a" route add default via 198.19.1.1
    ip -n "$lab-b" route add default via 198.19.2.1
    ip -n "$lab-s" route add default via 198.19.3.1
    for dev in ra rb rs; do
        ip -n "$lab-r" link set "$dev" up
    done
    ip netns exec "$lab-r" sysctl -qw net.ipv4.ip_forward=1
    # Packets written back into a TUN device arrive there with a source that
    # routes elsewhere: no reverse-path filter.
    for conf in all default ra rb rs; do
        ip netns exec "$lab-r" sysctl -qw "net.ipv4.conf.$conf.rp_filter=0"
    done
    for dir in ab ba; do
        ip -n "$lab-r" tuntap add mode tun name "$dir"
        ip -n "$lab-r" link set "$dir" up
        ip netns exec "$lab-r" sysctl -qw "net.ipv4.conf.$dir.rp_filter=0"
    done
    ip -n "$lab-r" rule add iif ra lookup 100
    ip -n "$lab-r" route add 198.19.2.0/24 dev ab table 100
    ip -n "$lab-r" route add 198.19.3.0/24 dev ab table 100
    ip -n "$lab-r" rule add iif rb lookup 101
    ip -n "$lab-r" route add 198.19.1.0/24 dev ba table 101
    ip -n "$lab-r" route add 198.19.3.0/24 dev ba table 101
    # shellcheck disable=SC2086  # the options are words
    ip netns exec "$lab-r" python3 "$here/impair_router.py" --tun ab $a_to_b \
        >"$state/ab.log" 2>&1 &
    echo $! >"$state/ab.pid"
    # shellcheck disable=SC2086
    ip netns exec "$lab-r" python3 "$here/impair_router.py" --tun ba $b_to_a \
        >"$state/ba.log" 2>&1 &
    echo $! >"$state/ba.pid"
    for dir in ab ba; do
        for _ in $(seq 1 400); do
            grep -q ready "$state/$dir.log" && break
            kill -0 "$(cat "$state/$dir.pid")" 2>/dev/null || break
            sleep 0.05
        done
        grep -q ready "$state/$dir.log" || {
            echo "impair_lab: the router of $dir did not start" >&2
            cat "$state/$dir.log" >&2
            false
        }
    done
    for ns in a b s; do
        for _ in $(seq 1 400); do
            ip -n "$lab-$ns" link show dev c0 | grep -q "state UP" && break
            sleep 0.05
        done
    done
    trap - ERR
}

case $cmd in
up) up "${3:-}" "${4:-}" ;;
down) down ;;
*)
    echo "usage: impair_lab.sh up LAB A_TO_B B_TO_A | down LAB" >&2
    exit 2
    ;;
esac
