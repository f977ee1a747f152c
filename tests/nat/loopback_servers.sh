#!/bin/bash
# The loopback STUN servers of the NAT tests (a CTest fixture): stund on
# 127.0.0.1/127.0.0.2 and coturn on the same two addresses, on free ports.
#   loopback_servers.sh start DIR   start them; DIR/ports.env gets
#                                   STUND_PORT STUND_PORT2 COTURN_PORT COTURN_PORT2
#   loopback_servers.sh stop DIR    stop them
set -euo pipefail
cmd=${1:?usage: loopback_servers.sh start|stop DIR}
dir=${2:?directory}

stop() {
    for pidfile in "$dir"/*.pid; do
        [ -e "$pidfile" ] || continue
        kill "$(cat "$pidfile")" 2>/dev/null || true
        rm -f "$pidfile"
    done
}

# Ports free for UDP on both addresses (a port and the next one up pair well
# with nothing, so each is picked on its own).
free_ports() {
    python3 - "$1" <<'PY'
import socket, sys
held, ports = [], []
while len(ports) < int(sys.argv[1]):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    try:
        t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        t.bind(("127.0.0.2", port))
        held.append(t)
        ports.append(port)
    except OSError:
        pass
    held.append(s)
print(" ".join(map(str, ports)))
PY
}

# Waits until something listens on ADDRESS:PORT for UDP, for at most 20 s (a
# busy machine starts coturn slowly); gives up at once when a server it
# waits for has exited. wait_udp ADDRESS PORT PIDFILE...
wait_udp() {
    local address=$1 port=$2 deadline=$((SECONDS + 20))
    shift 2
    while [ "$SECONDS" -lt "$deadline" ]; do
        if ss -Hlun "src $address:$port" | grep -q .; then return 0; fi
        for pidfile in "$@"; do
            if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
                echo "loopback_servers: $(basename "$pidfile" .pid) exited before $address:$port was open" >&2
                return 1
            fi
        done
        sleep 0.05
    done
    echo "loopback_servers: nothing listens on $address:$port" >&2
    return 1
}

# One try on fresh ports: the ports are free when picked but released before
# the servers bind them, so another program may take one in between.
start_once() {
    read -r stund_port stund_port2 coturn_port coturn_port2 < <(free_ports 4)
    stund -h 127.0.0.1 -a 127.0.0.2 -p "$stund_port" -o "$stund_port2" >"$dir/stund.log" 2>&1 &
    echo $! >"$dir/stund.pid"
    turnserver -n -L 127.0.0.1 -L 127.0.0.2 -p "$coturn_port" --alt-listening-port "$coturn_port2" \
        --no-tcp --no-tls --no-dtls --no-tcp-relay --no-cli --stun-only --no-software-attribute \
        -r nat-loopback --simple-log --log-file stdout --pidfile "$dir/coturn.own" \
        --db "$dir/turndb" >"$dir/coturn.log" 2>&1 &
    echo $! >"$dir/coturn.pid"
    # Every socket each server opens: stund answers from both addresses and
    # both ports (the classic NAT test's changed address and port).
    for address in 127.0.0.1 127.0.0.2; do
        wait_udp "$address" "$stund_port" "$dir/stund.pid" &&
            wait_udp "$address" "$stund_port2" "$dir/stund.pid" &&
            wait_udp "$address" "$coturn_port" "$dir/coturn.pid" &&
            wait_udp "$address" "$coturn_port2" "$dir/coturn.pid" || return 1
    done
    printf 'STUND_PORT=%s\nSTUND_PORT2=%s\nCOTURN_PORT=%s\nCOTURN_PORT2=%s\n' \
        "$stund_port" "$stund_port2" "$coturn_port" "$coturn_port2" >"$dir/ports.env"
}

start() {
    stop
    mkdir -p "$dir"
    for attempt in 1 2 3 4 5; do
        if start_once; then return 0; fi
        echo "loopback_servers: try $attempt failed; again on other ports" >&2
        tail -n 3 "$dir/stund.log" "$dir/coturn.log" >&2 || true
        stop
    done
    return 1
}

case $cmd in
start) start ;;
stop) stop ;;
*) exit 2 ;;
esac
