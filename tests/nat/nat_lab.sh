#!/bin/bash
# A NAT laboratory of network namespaces joined by veth links, all inside
# 198.18.0.0/15:
#
#   LAB-cli 198.19.0.2 --- 198.19.0.1 LAB-nat 198.18.1.254 --- 198.18.1.1 LAB-srv
#                                                              198.18.1.2
#
# LAB-srv runs stund (198.18.1.1/198.18.1.2, ports 3478/3479), coturn as a
# STUN server (the same addresses, ports 51000 and 51002), coturn as the
# service's TURN server (198.18.1.1:3480, user "vemba-lab", password
# "lab-password", the service's configuration), a UDP echo peer
# (198.18.1.2:7000) and the service's stand-in UDP-over-TCP relay
# (198.18.1.2:4000, TCP). LAB-nat is the router, made a
# NAT of KIND by nftables:
#   open            plain routing
#   firewall        routing; only answers to what the client sent get in
#   full-cone       masquerade, and every outside packet to a mapped port goes in
#   restricted      masquerade; packets from addresses the client sent to go in
#   port-restricted masquerade
#   symmetric       masquerade with a random port per destination
#   sequential      a new port per destination, the next of 40000..40099 each
#                   time (UDP; port prediction works), masquerade for the rest
#   blocked         no UDP passes
# The NAT drops unsolicited input, so no stray packet makes conntrack entries
# that would move a port mapping.
#
#   nat_lab.sh up LAB KIND     build it (fails loudly when it cannot)
#   nat_lab.sh down LAB        stop the servers and delete the namespaces
#   nat_lab.sh rules KIND [ADDR]  print the router's nftables rules (inside n1,
#                              outside n0 with ADDR, by default 198.18.1.254),
#                              for other laboratories
# Run it as root, best inside private namespaces (private_run.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cmd=${1:?usage: nat_lab.sh up LAB KIND | down LAB | rules KIND}
lab=${2:?lab name or kind}
state=/tmp/nat_lab.$lab
srv=$lab-srv nat=$lab-nat cli=$lab-cli

down() {
    if [ -d "$state" ]; then
        # The laboratory's servers leave nothing worth a clean exit: their
        # folder goes next.
        for pidfile in "$state"/*.pid; do
            [ -e "$pidfile" ] || continue
            kill -9 "$(cat "$pidfile")" 2>/dev/null || true
        done
        rm -rf "$state"
    fi
    for ns in "$cli" "$nat" "$srv"; do
        ip netns del "$ns" 2>/dev/null || true
    done
}

nat_rules() {
    local kind=$1 outside=${2:-198.18.1.254}
    local common='
table inet lab {
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "n0" ct state established,related accept
    iifname "n0" drop
  }'
    case $kind in
    open)
        echo "$common
}"
        ;;
    firewall)
        echo "$common
  chain forward {
    type filter hook forward priority 0; policy drop;
    iifname \"n1\" accept
    iifname \"n0\" ct state established,related accept
  }
}"
        ;;
    blocked)
        echo "$common
  chain forward {
    type filter hook forward priority 0; policy accept;
    meta l4proto udp drop
  }
}"
        ;;
    full-cone | restricted | port-restricted | symmetric | sequential)
        local masquerade=masquerade inbound=""
        [ "$kind" = symmetric ] && masquerade="masquerade random"
        if [ "$kind" = sequential ]; then
            local ports
            ports=$(for i in $(seq 0 99); do printf '%d : %d, ' "$i" $((40000 + i)); done)
            masquerade="meta l4proto udp snat ip to $outside : numgen inc mod 100 map { ${ports%, } }
    oifname \"n0\" masquerade"
        fi
        [ "$kind" = full-cone ] && inbound='iifname "n0" ip daddr 198.18.1.254 udp dport 1024-65535 dnat ip to 198.19.0.2'
        [ "$kind" = restricted ] && inbound='iifname "n0" ip daddr 198.18.1.254 ip saddr @peers udp dport 1024-65535 dnat ip to 198.19.0.2'
        echo "$common
  set peers { type ipv4_addr; flags dynamic, timeout; timeout 5m; }
  chain forward {
    type filter hook forward priority 0; policy drop;
    iifname \"n1\" update @peers { ip daddr } accept
    iifname \"n0\" ct state established,related accept
    iifname \"n0\" ct status dnat accept
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    $inbound
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname \"n0\" $masquerade
  }
}"
        ;;
    *)
        echo "nat_lab: unknown kind $kind" >&2
        return 1
        ;;
    esac
}

# Up to 20 s: a loaded machine is slow to start a server.
wait_udp() {  # namespace address port
    for _ in $(seq 1 400); do
        if ip netns exec "$1" ss -Hlun "src $2:$3" | grep -q .; then return 0; fi
        sleep 0.05
    done
    echo "nat_lab: nothing listens on $2:$3 in $1" >&2
    return 1
}

up() {
    local kind=${1:?kind}
    nat_rules "$kind" >/dev/null  # refuse an unknown kind before building anything
    mkdir -p "$state"
    trap 'echo "nat_lab: building $lab failed" >&2; [ -n "${NAT_LAB_KEEP:-}" ] || down' ERR
    for ns in "$srv" "$nat" "$cli"; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    ip -n "$nat" link add n0 type veth peer name s0 netns "$srv"
    ip -n "$nat" link add n1 type veth peer name c0 netns "$cli"

    ip -n "$srv" addr add 198.18.1.1/24 dev s0
    ip -n "$srv" addr add 198.18.1.2/24 dev s0
    ip -n "$srv" link set s0 up
    ip -n "$nat" addr add 198.18.1.254/24 dev n0
    ip -n "$nat" addr add 198.19.0.1/24 dev n1
    ip -n "$nat" link set n0 up
    ip -n "$nat" link set n1 up
    ip -n "$cli" addr add 198.19.0.2/24 dev c0
    ip -n "$cli" link set c0 up
    ip -n "$cli" route add default via 198.19.0.1
    ip netns exec "$nat" sysctl -qw net.ipv4.ip_forward=1
    case $kind in
    open | firewall | blocked) ip -n "$srv" route add 198.19.0.0/24 via 198.18.1.254 ;;
    esac
    nat_rules "$kind" | ip netns exec "$nat" nft -f -

    ip netns exec "$srv" stund -h 198.18.1.1 -a 198.18.1.2 -p 3478 -o 3479 >"$state/stund.log" 2>&1 &
    echo $! >"$state/stund.pid"
    ip netns exec "$srv" turnserver -n -L 198.18.1.1 -L 198.18.1.2 -p 51000 \
        --alt-listening-port 51002 --no-tcp --no-tls --no-dtls --no-tcp-relay --no-cli \
        --stun-only --no-software-attribute -r nat-lab --simple-log --log-file stdout \
        --pidfile "$state/coturn.own.pid" --db "$state/turndb" >"$state/coturn.log" 2>&1 &
    echo $! >"$state/coturn.pid"
    "$here/../../service/coturn/write-config.sh" "$state/turn" 198.18.1.1 3480 vemba-lab lab-password
    ip netns exec "$srv" turnserver -c "$state/turn/turnserver.conf" >"$state/turn.log" 2>&1 &
    echo $! >"$state/turn.pid"
    ip netns exec "$srv" python3 "$here/udp_echo.py" 198.18.1.2 7000 >"$state/echo.log" 2>&1 &
    echo $! >"$state/echo.pid"
    ip netns exec "$srv" python3 "$here/../../service/udp_relay/udp_over_tcp_relay.py" 198.18.1.2 4000 \
        >"$state/relay.log" 2>&1 &
    echo $! >"$state/relay.pid"
    wait_udp "$srv" 198.18.1.2 3479
    wait_udp "$srv" 198.18.1.1 3480
    wait_udp "$srv" 198.18.1.2 7000
    for _ in $(seq 1 400); do
        ip netns exec "$srv" ss -Hltn "src 198.18.1.2:4000" | grep -q . && break
        sleep 0.05
    done
    wait_udp "$srv" 198.18.1.1 51002
    trap - ERR
}

case $cmd in
up) up "${3:-}" ;;
down) down ;;
rules) nat_rules "$lab" "${3:-}" ;;
*)
    echo "usage: nat_lab.sh up LAB KIND | down LAB" >&2
    exit 2
    ;;
esac
