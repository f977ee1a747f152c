#!/usr/bin/env bash
# Writes the TURN server's configuration (coturn) with one long-term
# credential:
#   write-config.sh DIR LISTEN_IP PORT USER PASSWORD [RELAY_IP]
# DIR/turnserver.conf gets it; the realm is fixed ("vemba.turn"). The server
# takes UDP and TCP on PORT (no TLS), relays UDP from RELAY_IP (LISTEN_IP by
# default) and accepts loopback peers, so that a peer on the same machine can
# be reached when the service runs on loopback.
set -euo pipefail
dir=${1:?dir} listen=${2:?listen ip} port=${3:?port} user=${4:?user} password=${5:?password}
relay=${6:-$listen}
mkdir -p "$dir"
cat >"$dir/turnserver.conf" <<CONF
listening-ip=$listen
listening-port=$port
relay-ip=$relay
min-port=49152
max-port=65535
realm=vemba.turn
lt-cred-mech
user=$user:$password
fingerprint
no-tls
no-dtls
no-cli
no-multicast-peers
allow-loopback-peers
userdb=$dir/turndb
pidfile=$dir/turnserver.own.pid
simple-log
log-file=stdout
CONF
