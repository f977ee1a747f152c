#!/bin/bash
# A laboratory for two ICE agents, each in a network namespace of its own.
#
# KIND link: the two agents on one link, nothing else.
#   LAB-a 198.19.0.1 --- 198.19.0.2 LAB-b
#
# KIND port-restricted | symmetric | sequential [KIND_B]: each agent behind
# its own NAT router of that kind (nftables rules of nat_lab.sh; LAB-b's of
# KIND_B when given), the routers joined by LAB-srv,
# which runs coturn with the service's configuration (198.18.1.1:3480, user
# "vemba-lab", password "lab-password"; it also answers Binding requests) and
# the service's stand-in UDP-over-TCP relay (198.18.1.1:4000, TCP).
#   LAB-a 198.19.1.2 - 198.19.1.1 LAB-nata 198.18.1.254 - 198.18.1.1 LAB-srv
#   LAB-b 198.19.2.2 - 198.19.2.1 LAB-natb 198.18.2.254 - 198.18.2.1 LAB-srv
# Neither side can reach the other's private address.
#
# KIND two-addresses: LAB-a with two addresses on its link (198.19.0.1 and
# 198.19.0.3), LAB-b as for link.
#
#   ice_lab.sh up LAB KIND [KIND_B]  build it (fails loudly when it cannot)
#   ice_lab.sh down LAB        stop the server and delete the namespaces
# Run it as root, best inside private namespaces (private_run.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cmd=${1:?usage: ice_lab.sh up LAB KIND | down LAB}
lab=${2:?lab name}
state=/tmp/ice_lab.$lab

down() {
    if [ -d "$state" ]; then
        for pidfile in "$state"/*.pid; do
            [ -e "$pidfile" ] || continue
            kill "$(cat "$pidfile")" 2>/dev/null || true
        done
        rm -rf "$state"
    fi
    for ns in a b nata natb srv sink; do
        ip netns del "$lab-$ns" 2>/dev/null || true
    done
}

netns() {
    ip netns add "$lab-$1"
    ip -n "$lab-$1" link set lo up
}

link() {  # ns1 if1 addr1 ns2 if2 addr2
    ip -n "$lab-$1" link add "$2" type veth peer name "$5" netns "$lab-$4"
    ip -n "$lab-$1" addr add "$3" dev "$2"
    ip -n "$lab-$4" addr add "$6" dev "$5"
    ip -n "$lab-$1" link set "$2" up
    ip -n "$lab-$4" link set "$5" up
}

# Links report their carrier a moment after they are set up; libnice offers
# only interfaces that have it.
wait_carrier() {  # ns dev
    for _ in $(seq 1 400); do
        ip -n "$lab-$1" link show dev "$2" | grep -q "state UP" && return 0
        sleep 0.05
    done
    echo "ice_lab: $2 in $1 has no carrier" >&2
    return 1
}

up() {
    local kind=${1:?kind} kind_b=${2:-$1}
    case $kind in link | two-addresses | port-restricted | symmetric | sequential) ;; *)
        echo "ice_lab: unknown kind $kind" >&2
        return 1
        ;;
    esac
    case $kind_b in "$kind" | port-restricted | symmetric | sequential) ;; *)
        echo "ice_lab: unknown kind $kind_b" >&2
        return 1
        ;;
    esac
    mkdir -p "$state"
    trap 'echo "ice_lab: building $lab failed" >&2; down' ERR
    netns a
    netns b
    if [ "$kind" = link ] || [ "$kind" = two-addresses ]; then
        link a c0 198.19.0.1/24 b c0 198.19.0.2/24
        [ "$kind" = two-addresses ] && ip -n "$lab-a" addr add 198.19.0.3/24 dev c0
        wait_carrier a c0
        wait_carrier b c0
        trap - ERR
        return 0
    fi
    netns nata
    netns natb
    netns srv
    link nata n0 198.18.1.254/24 srv s0 198.18.1.1/24
    link natb n0 198.18.2.254/24 srv s1 198.18.2.1/24
    link nata n1 198.19.1.1/24 a c0 198.19.1.2/24
    link natb n1 198.19.2.1/24 b c0 198.19.2.2/24
    ip -n "$lab-a" route add default via 198.19.1.1
    ip -n "$lab-b" route add default via 198.19.2.1
    ip -n "$lab-nata" route add default via 198.18.1.1
    ip -n "$lab-natb" route add default via 198.18.2.1
    # As on the Internet, datagrams to the private addresses vanish (in a
    # namespace that does not forward); a send error instead would make
    # coturn close the relay socket.
    netns sink
    link srv v0 198.17.0.1/30 sink v1 198.17.0.2/30
    ip -n "$lab-srv" route add 198.19.0.0/16 via 198.17.0.2
    for ns in nata natb srv; do
        ip netns exec "$lab-$ns" sysctl -qw net.ipv4.ip_forward=1
    done
    "$here/nat_lab.sh" rules "$kind" 198.18.1.254 | ip netns exec "$lab-nata" nft -f -
    "$here/nat_lab.sh" rules "$kind_b" 198.18.2.254 | ip netns exec "$lab-natb" nft -f -
    "$here/../../service/coturn/write-config.sh" "$state/turn" 198.18.1.1 3480 vemba-lab lab-password
    ip netns exec "$lab-srv" turnserver -c "$state/turn/turnserver.conf" >"$state/turn.log" 2>&1 &
    echo $! >"$state/turn.pid"
    ip netns exec "$lab-srv" python3 "$here/../../service/udp_relay/udp_over_tcp_relay.py" \
        198.18.1.1 4000 >"$state/relay.log" 2>&1 &
    echo $! >"$state/relay.pid"
    for _ in $(seq 1 400); do
        ip netns exec "$lab-srv" ss -Hlun "src 198.18.1.1:3480" | grep -q . &&
            ip netns exec "$lab-srv" ss -Hltn "src 198.18.1.1:4000" | grep -q . && break
        sleep 0.05
    done
    wait_carrier a c0
    wait_carrier b c0
    ip netns exec "$lab-srv" ss -Hltn "src 198.18.1.1:4000" | grep -q . || {
        echo "ice_lab: the UDP-over-TCP relay does not listen" >&2
        cat "$state/relay.log" >&2
        false
    }
    ip netns exec "$lab-srv" ss -Hlun "src 198.18.1.1:3480" | grep -q . || {
        echo "ice_lab: coturn does not listen" >&2
        cat "$state/turn.log" >&2
        false
    }
    trap - ERR
}

case $cmd in
up) up "${3:-}" "${4:-}" ;;
down) down ;;
*)
    echo "usage: ice_lab.sh up LAB KIND [KIND_B] | down LAB" >&2
    exit 2
    ;;
esac
