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

wait_udp() {  # address port
    for _ in $(seq 1 100); do
        if ss -Hlun "src $1:$2" | grep -q .; then return 0; fi
        sleep 0.05
    done
    echo "loopback_servers: nothing listens on $1:$2" >&2
    return 1
}

start() {
    stop
    mkdir -p "$dir"
    read -r stund_port stund_port2 coturn_port coturn_port2 < <(free_ports 4)
    stund -h 127.0.0.1 -a 127.0.0.2 -p "$stund_port" -o "$stund_port2" >"$dir/stund.log" 2>&1 &
    echo $! >"$dir/stund.pid"
    turnserver -n -L 127.0.0.1 -L 127.0.0.2 -p "$coturn_port" --alt-listening-port "$coturn_port2" \
        --no-tcp --no-tls --no-dtls --no-tcp-relay --no-cli --stun-only --no-software-attribute \
        -r nat-loopback --simple-log --log-file stdout --pidfile "$dir/coturn.own" \
        --db "$dir/turndb" >"$dir/coturn.log" 2>&1 &
    echo $! >"$dir/coturn.pid"
    wait_udp 127.0.0.2 "$stund_port2"
    wait_udp 127.0.0.1 "$coturn_port2"
    printf 'STUND_PORT=%s\nSTUND_PORT2=%s\nCOTURN_PORT=%s\nCOTURN_PORT2=%s\n' \
        "$stund_port" "$stund_port2" "$coturn_port" "$coturn_port2" >"$dir/ports.env"
}

case $cmd in
start) start ;;
stop) stop ;;
*) exit 2 ;;
esac
