#!/usr/bin/env bash
# Creates a private CA and a server certificate for the local XMPP service.
#   make-certs.sh <dir> <domain>
# Writes <dir>/ca.pem, ca.key, server.pem, server.key. Existing files that
# are still valid for the domain are kept, so clients configured with the CA
# keep working across restarts.
set -euo pipefail
dir=$1
domain=$2
mkdir -p "$dir"
cd "$dir"

if [ -s ca.pem ] && [ -s server.pem ] && [ -s server.key ] &&
   openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1 &&
   openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 &&
   openssl x509 -in server.pem -noout -ext subjectAltName 2>/dev/null | grep -q "DNS:$domain\b"; then
  exit 0
fi

umask 077
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout ca.key -out ca.pem -subj "/CN=Vemba local test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -sha256 \
  -keyout server.key -out server.csr -subj "/CN=$domain" 2>/dev/null
cat > server.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:$domain,DNS:*.$domain,IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -sha256 -days 825 -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
