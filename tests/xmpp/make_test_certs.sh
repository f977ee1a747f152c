#!/bin/sh
# Test certificates for the TLS tests: a private CA, a good server
# certificate for xmpp.test, one for another name, an expired one for
# xmpp.test, and one that names xmpp.test only in its subject's CN (no
# subjectAltName). Usage: make_test_certs.sh <dir>
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
# Tests run in parallel: one makes the certificates, the others wait.
exec 9>lock
flock 9
# A folder made before the CN-only certificate existed is made again.
[ -f done ] && [ -f cn-only.pem ] && exit 0
rm -rf ca-db && mkdir ca-db && : > ca-db/index.txt && echo 1000 > ca-db/serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = ca-db
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
certificate = ca.pem
private_key = ca-key.pem
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
[v3_ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 3650 \
  -subj "/CN=Vemba Test CA" -config ca.cnf -extensions v3_ca 2>/dev/null
# name, host name, start, end[, "cn-only": the name in the CN alone]
make() {
  ext="subjectAltName=DNS:$2"
  [ "${5:-}" = cn-only ] && ext="basicConstraints=critical,CA:FALSE"
  openssl req -newkey rsa:2048 -nodes -keyout "$1-key.pem" -out "$1.csr" -subj "/CN=$2" \
    -addext "$ext" 2>/dev/null
  openssl ca -batch -config ca.cnf -in "$1.csr" -out "$1.pem" -notext \
    -startdate "$3" -enddate "$4" 2>/dev/null
}
make good xmpp.test 20240101000000Z 20991231000000Z
make other other.test 20240101000000Z 20991231000000Z
make expired xmpp.test 20200101000000Z 20200102000000Z
make cn-only xmpp.test 20240101000000Z 20991231000000Z cn-only
touch done
